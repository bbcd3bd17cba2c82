#pragma once

#include <QString>

#include <optional>

namespace tv {

// "owner/name" of a model repository on the hub. Both parts follow the hub's own rule: 1 to 96
// letters, digits, "-", "_" or ".", neither starting nor ending with "-" or ".", and without
// "--" or "..". Anything else is refused before it reaches a URL or a folder name.
struct HubRepoId {
    QString owner;
    QString name;

    static std::optional<HubRepoId> parse(const QString& text);
    QString toString() const { return owner + QLatin1Char('/') + name; }
    // The repository's folder in the hub cache: "models--owner--name".
    QString cacheFolderName() const;

    friend bool operator==(const HubRepoId&, const HubRepoId&) = default;
};

namespace HubPaths {

// A revision (branch, tag or commit) usable as a folder name: parts of letters, digits, "-", "_"
// and "." joined by "/", none of them "." or "..".
bool isSafeRevision(const QString& revision);

// A file path inside a repository that stays inside the folder it is written to: relative,
// "/"-separated, no empty, "." or ".." part, no backslash or NUL.
bool isSafeRepoFilePath(const QString& path);

// fnmatch-style matching as the hub's snapshot filters use it: "*" matches any run of
// characters ("/" included), "?" one character, "[...]" a set ("[!...]" its complement).
bool matchesGlob(const QString& pattern, const QString& path);

}  // namespace HubPaths
}  // namespace tv
