/*
 * Builds small dictionaries by hand and compares the exact texts that the two formatters and the
 * dirty check make from them. Passing the dictionary in keeps those expectations independent of
 * how the test binary itself was built. The last test instead calls the overloads without
 * arguments, which report on the running build, so its result does depend on the build.
 */
#include "base/BuildInfo.h"

#include <gtest/gtest.h>

namespace BI = tv::BuildInfo;

namespace {
BI::InfoDictionary info(const QString& version, const QString& sha, const QString& dirty, const QString& time) {
    return {{BI::kVersionKey, version}, {BI::kGitShaKey, sha}, {BI::kGitDirtyKey, dirty}, {BI::kTimestampKey, time}};
}
}  // namespace

TEST(BuildInfo, MissingKeysReadAsFallbacks) {
    const BI::InfoDictionary none;
    EXPECT_EQ(BI::launchLogLine(none), QString::fromUtf8("Talvaron v0.0.0 · git dev · built unknown"));
    EXPECT_EQ(BI::menuBarLabel(none), QString::fromUtf8("v0.0.0 · dev · unknown"));

    // A key that is present with an empty value must fall back just as a missing key does.
    const auto empty = info("", "", "", "");
    EXPECT_EQ(BI::launchLogLine(empty), BI::launchLogLine(none));
}

TEST(BuildInfo, OnlyTheExactValueOneIsDirty) {
    struct Case {
        const char* value;
        bool dirty;
    };
    // The value is compared whole: " 1" is not trimmed and "true" is not read as a yes.
    for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"true", false}, Case{" 1", false},
                          Case{"yes", false}, Case{"", false}}) {
        const auto d = info("1.2.3", "abc1234", c.value, "2026-12-15T00:00:00Z");
        EXPECT_EQ(BI::isDirty(d), c.dirty) << c.value;
        EXPECT_EQ(BI::launchLogLine(d).contains(" (dirty)"), c.dirty) << c.value;
        EXPECT_EQ(BI::menuBarLabel(d).contains("*"), c.dirty) << c.value;
    }
    EXPECT_EQ(BI::launchLogLine(info("1.2.3", "abc1234", "1", "T")),
              QString::fromUtf8("Talvaron v1.2.3 · git abc1234 (dirty) · built T"));
    EXPECT_EQ(BI::menuBarLabel(info("1.2.3", "abc1234", "1", "T")), QString::fromUtf8("v1.2.3 · abc1234* · T"));
}

TEST(BuildInfo, ThisBuildHasAVersionAndATimestamp) {
    // Both values differ from the fallbacks of the first test, so a build that passes neither
    // version nor time fails here.
    EXPECT_NE(BI::semver(), "0.0.0");
    EXPECT_NE(BI::buildTimestamp(), "unknown");
    EXPECT_TRUE(BI::launchLogLine().startsWith("Talvaron v" + BI::semver()));
}
