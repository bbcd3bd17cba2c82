#include "base/BuildInfo.h"

#include "BuildStamp.h"

namespace tv::BuildInfo {
namespace {
const QString kSeparator = QStringLiteral(" \u00B7 ");
}

const InfoDictionary& mainInfo() {
    static const InfoDictionary info = [] {
        InfoDictionary d;
        d.insert(kVersionKey, QStringLiteral(TALVARON_VERSION));
        d.insert(kGitShaKey, QStringLiteral(TALVARON_GIT_SHA));
        d.insert(kGitDirtyKey, QStringLiteral(TALVARON_GIT_DIRTY));
        d.insert(kTimestampKey, QStringLiteral(TALVARON_BUILD_TIMESTAMP));
        return d;
    }();
    return info;
}

std::optional<QString> bundleString(const InfoDictionary& info, const QString& key) {
    const auto it = info.constFind(key);
    if (it == info.constEnd() || it->isEmpty()) return std::nullopt;
    return *it;
}

QString semver(const InfoDictionary& info) {
    return bundleString(info, kVersionKey).value_or(QStringLiteral("0.0.0"));
}

QString gitSha(const InfoDictionary& info) {
    return bundleString(info, kGitShaKey).value_or(QStringLiteral("dev"));
}

bool isDirty(const InfoDictionary& info) { return bundleString(info, kGitDirtyKey) == QStringLiteral("1"); }

QString buildTimestamp(const InfoDictionary& info) {
    return bundleString(info, kTimestampKey).value_or(QStringLiteral("unknown"));
}

QString launchLogLine(const InfoDictionary& info) {
    return QStringLiteral("Talvaron v") + semver(info) + kSeparator + QStringLiteral("git ") + gitSha(info) +
           (isDirty(info) ? QStringLiteral(" (dirty)") : QString()) + kSeparator + QStringLiteral("built ") +
           buildTimestamp(info);
}

QString menuBarLabel(const InfoDictionary& info) {
    return QStringLiteral("v") + semver(info) + kSeparator + gitSha(info) +
           (isDirty(info) ? QStringLiteral("*") : QString()) + kSeparator + buildTimestamp(info);
}

}  // namespace tv::BuildInfo
