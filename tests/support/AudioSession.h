#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

#include <gtest/gtest.h>

namespace tv::test {

// The headless session's null sink (play into it to feed the microphone) and virtual microphone.
QString testSink();
QString testMic();

// Runs a program of the session (pactl, paplay, espeak-ng) to its end; its standard output, or
// none when it failed or took longer than `timeoutMs`.
std::optional<QString> runTool(const QString& program, const QStringList& arguments, int timeoutMs = 20000);

}  // namespace tv::test

// Ends a test that needs the session's audio server when it runs outside scripts/test-session:
// a skip on a developer's machine, a failure under CI=true.
#define TV_REQUIRE_AUDIO_SESSION()                                                                   \
    do {                                                                                             \
        if (qEnvironmentVariableIsEmpty("TALVARON_TEST_SESSION")) {                                  \
            if (qgetenv("CI") == "true") FAIL() << "CI=true but not inside scripts/test-session";    \
            GTEST_SKIP()                                                                             \
                << "needs the audio server of the headless session: run under scripts/test-session"; \
        }                                                                                            \
    } while (0)
