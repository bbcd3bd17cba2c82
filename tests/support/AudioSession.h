#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

#include "support/SessionGuard.h"

#include <gtest/gtest.h>

namespace tv::test {

// The headless session's null sink (play into it to feed the microphone) and virtual microphone.
QString testSink();
QString testMic();

// Runs a program of the session (pactl, paplay, espeak-ng) to its end; its standard output, or
// none when it failed or took longer than `timeoutMs`.
std::optional<QString> runTool(const QString& program, const QStringList& arguments, int timeoutMs = 20000);

}  // namespace tv::test

