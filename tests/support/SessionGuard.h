#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

// Ends a test that needs the headless session (scripts/test-session) when it runs outside one:
// a skip on a developer's machine, a failure under CI=true, where these tests always run inside it.
#define TV_REQUIRE_SESSION()                                                                      \
    do {                                                                                          \
        if (qEnvironmentVariableIsEmpty("TALVARON_TEST_SESSION")) {                               \
            if (qgetenv("CI") == "true") FAIL() << "CI=true but not inside scripts/test-session"; \
            GTEST_SKIP() << "needs the headless session: run it under scripts/test-session";      \
        }                                                                                         \
    } while (0)
