#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <optional>

namespace tv::test {

// Folder of the shared test fixtures: $TALVARON_FIXTURES, else ../shared/fixtures beside the checkout.
QString fixturesDirectory();

// The fixture's path when it exists.
std::optional<QString> findFixture(const QString& name);

// True in CI, where a missing fixture is a failure rather than a skip.
bool missingFixtureFails();

}  // namespace tv::test

// Binds `var` to the fixture's path, or ends the test: a failure under CI=true, a skip elsewhere.
#define TV_REQUIRE_FIXTURE(var, name)                                                        \
    const auto var##_found = ::tv::test::findFixture(name);                                  \
    if (!var##_found) {                                                                      \
        if (::tv::test::missingFixtureFails())                                               \
            FAIL() << "fixture missing: " << qPrintable(::tv::test::fixturesDirectory()) << "/" \
                   << name;                                                                  \
        else                                                                                 \
            GTEST_SKIP() << "fixture missing (set TALVARON_FIXTURES): " << name;             \
    }                                                                                        \
    const QString var = *var##_found
