#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace tv {

// Version and build stamp of this binary. The values come from an information dictionary
// generated at configure time; keys that are absent or empty read as the fallbacks below.
namespace BuildInfo {

using InfoDictionary = QMap<QString, QString>;

inline constexpr const char* kVersionKey = "CFBundleShortVersionString";
inline constexpr const char* kGitShaKey = "TVBuildGitSha";
inline constexpr const char* kGitDirtyKey = "TVBuildGitDirty";
inline constexpr const char* kTimestampKey = "TVBuildTimestamp";

// The dictionary of this build.
const InfoDictionary& mainInfo();

std::optional<QString> bundleString(const InfoDictionary& info, const QString& key);

QString semver(const InfoDictionary& info = mainInfo());          // "0.0.0" when unknown
QString gitSha(const InfoDictionary& info = mainInfo());          // "dev" when unknown
bool isDirty(const InfoDictionary& info = mainInfo());            // only "1" is dirty
QString buildTimestamp(const InfoDictionary& info = mainInfo());  // "unknown" when unknown

// "Talvaron v1.2.3 · git abc (dirty) · built 2026-01-01T00:00:00Z"
QString launchLogLine(const InfoDictionary& info = mainInfo());
// "v1.2.3 · abc* · 2026-01-01T00:00:00Z"
QString menuBarLabel(const InfoDictionary& info = mainInfo());

}  // namespace BuildInfo
}  // namespace tv
