#pragma once

#include <QString>

#include <optional>

namespace tv {

// The frontmost application: its bundle identifier (desktop-file id, else the lower-cased
// WM_CLASS class) and display name.
struct AppContextSnapshot {
    std::optional<QString> bundleID;
    std::optional<QString> localizedName;
    bool operator==(const AppContextSnapshot&) const = default;
};

// insert: paste at the caret or over the selection; replaceField: select the whole field first.
enum class ReplaceMode { Insert, ReplaceField };
// selection: one Backspace removes it; wholeField: select all, then Backspace.
enum class ClearScope { Selection, WholeField };

// The case names written to logs.
inline QString replaceModeName(ReplaceMode mode) {
    return mode == ReplaceMode::Insert ? QStringLiteral("insert") : QStringLiteral("replaceField");
}
inline QString clearScopeName(ClearScope scope) {
    return scope == ClearScope::Selection ? QStringLiteral("selection") : QStringLiteral("wholeField");
}

}  // namespace tv
