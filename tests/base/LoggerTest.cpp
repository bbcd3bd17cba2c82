/*
 * Logs through the static logger and reads the result back from captured stdout and from the log
 * capture. The first test compares the text byte for byte, the second checks that lines from
 * several threads stay whole. Stdout capture has to begin before the first message and end before
 * the comparison.
 */
#include "base/Logger.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

TEST(Logger, PercentSignsAreLoggedUnchanged) {
    tv::test::LogCapture capture;
    testing::internal::CaptureStdout();
    tv::Logger::info("100% done %s %n %@");
    tv::Logger::error("bad %d");
    const std::string out = testing::internal::GetCapturedStdout();

    // The level prefix belongs to the stdout line only; the capture below receives the bare
    // message.
    EXPECT_EQ(out, "[INFO] 100% done %s %n %@\n[ERROR] bad %d\n");
    EXPECT_EQ(capture.infos(), QStringList{"100% done %s %n %@"});
    EXPECT_EQ(capture.errors(), QStringList{"bad %d"});
}

TEST(Logger, ConcurrentWritersNeverInterleaveWithinALine) {
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread repeats its own letter, so a line torn by another thread shows up as
            // mixed letters or a wrong length.
            for (int i = 0; i < 200; ++i) tv::Logger::info(QString(40, QChar('a' + t)));
        });
    for (auto& th : threads) th.join();
    const QStringList lines = QString::fromStdString(testing::internal::GetCapturedStdout()).split('\n', Qt::SkipEmptyParts);

    ASSERT_EQ(lines.size(), 800);
    for (const QString& line : lines) {
        ASSERT_TRUE(line.startsWith("[INFO] "));
        // Skips the 7 characters of "[INFO] ".
        const QString body = line.mid(7);
        EXPECT_EQ(body, QString(40, body.at(0))) << qPrintable(line);
    }
}
