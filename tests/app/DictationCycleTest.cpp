#include "app/DictationCycle.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUuid>

#include <chrono>

namespace tv {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand; every reading returns the current value.
struct ManualClock {
    CycleTime now = CycleTime{} + std::chrono::hours(24 * 365 * 50);
    CycleClock function() {
        return [this] { return now; };
    }
};

std::shared_ptr<DictationCycle> makeCycle(
    ManualClock& clock, PresetIdentity preset = PresetIdentity::builtIn(PolishPreset::Shape)) {
    return std::make_shared<DictationCycle>(preset, Provider::LocalWhisper, VolcengineMode::Faithful,
                                            std::nullopt, std::nullopt, std::nullopt, clock.function());
}

QString onlyInfo(const test::LogCapture& log) {
    const QStringList infos = log.infos();
    EXPECT_EQ(infos.size(), 1);
    return infos.value(0);
}

TEST(DictationCycle, ShortIDIsTheFirstFourUpperCaseCharactersOfTheID) {
    ManualClock clock;
    const auto cycle = makeCycle(clock);
    EXPECT_EQ(cycle->shortID(), cycle->id.toString(QUuid::WithoutBraces).toUpper().left(4));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{4}$")).match(cycle->shortID()).hasMatch());
    EXPECT_EQ(cycle->startedAt, clock.now);
    EXPECT_EQ(cycle->lastPhaseAt, cycle->startedAt);
}

TEST(DictationCycle, PhaseBlocksMeasureFromThePressAndFromThePreviousPhase) {
    ManualClock clock;
    const auto cycle = makeCycle(clock);
    const QString prefix =
        QStringLiteral("[cycle:") + cycle->shortID() + QStringLiteral(" preset:builtin:shape");
    test::LogCapture log;

    clock.now += 1999600us;  // 1.9996 s truncates to 1999
    cycle->log(QStringLiteral("recording-started"), {{QStringLiteral("asr"), QStringLiteral("local")},
                                                     {QStringLiteral("raw"), QStringLiteral("\"a b\"=c")}});
    EXPECT_EQ(onlyInfo(log), prefix + QStringLiteral(" phase:recording-started t+1999ms step+1999ms]\n"
                                                     "    asr=local\n"
                                                     "    raw=\"a b\"=c"));
    log.clear();

    clock.now += 500us;  // now 2.0001 s after the press, 0.5 ms after the last phase
    cycle->log(QStringLiteral("no-fields"));
    EXPECT_EQ(onlyInfo(log), prefix + QStringLiteral(" phase:no-fields t+2000ms step+0ms]"));
    EXPECT_EQ(cycle->lastPhaseAt, clock.now);
}

TEST(DictationCycle, OnlyTheNamedPhasesStampAndARepeatOverwrites) {
    ManualClock clock;
    const auto cycle = makeCycle(clock);
    test::LogCapture log;

    cycle->log(QStringLiteral("transcribed-ish"));
    cycle->log(QStringLiteral("Polish-Done"));
    EXPECT_FALSE(cycle->transcribedAt);
    EXPECT_FALSE(cycle->polishDoneAt);

    clock.now += 10ms;
    cycle->log(QStringLiteral("transcribed"));
    EXPECT_EQ(cycle->transcribedAt, clock.now);
    clock.now += 10ms;
    cycle->log(QStringLiteral("transcribed"));
    EXPECT_EQ(cycle->transcribedAt, clock.now);

    clock.now += 10ms;
    cycle->log(QStringLiteral("verbatim-replaced"));
    EXPECT_EQ(cycle->polishDoneAt, clock.now);
    clock.now += 10ms;
    cycle->log(QStringLiteral("polish-done"));
    EXPECT_EQ(cycle->polishDoneAt, clock.now);
    EXPECT_FALSE(cycle->recordingStoppedAt);
}

TEST(DictationCycle, CustomStyleIDIsWrittenWhole) {
    ManualClock clock;
    const QUuid styleID = QUuid::createUuid();
    const auto cycle = makeCycle(clock, PresetIdentity::custom(styleID));
    test::LogCapture log;
    cycle->log(QStringLiteral("start"));
    const QString expected = QStringLiteral(" preset:custom:") +
                             styleID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(" phase:");
    EXPECT_TRUE(onlyInfo(log).contains(expected)) << onlyInfo(log).toStdString();
    EXPECT_EQ(cycle->logContext().presetRawValue.size(), 7 + 36);
}

TEST(CycleLogContext, SummaryOfACompleteCycle) {
    ManualClock clock;
    const auto cycle = makeCycle(clock);
    const CycleTime press = clock.now;
    cycle->recordingStoppedAt = press + 3000ms;
    clock.now = press + 3400700us;
    cycle->log(QStringLiteral("transcribed"));
    clock.now = press + 4200ms;
    cycle->log(QStringLiteral("polish-done"));

    test::LogCapture log;
    cycle->logContext().emitSummary(press + 4350999us);
    EXPECT_EQ(onlyInfo(log), QStringLiteral("[cycle:") + cycle->shortID() +
                                 QStringLiteral(" preset:builtin:shape phase:summary]\n"
                                                "    recording=3000ms\n"
                                                "    asr=400ms\n"
                                                "    polish=799ms\n"
                                                "    inject=150ms\n"
                                                "    pressToPaste=4350ms\n"
                                                "    postRecording=1350ms"));
}

TEST(CycleLogContext, AContextIsASnapshotAndMissingStampsReadNA) {
    ManualClock clock;
    const auto cycle = makeCycle(clock);
    const CycleTime press = clock.now;
    cycle->recordingStoppedAt = press + 1000ms;
    clock.now = press + 1500ms;
    cycle->log(QStringLiteral("transcribed"));
    const CycleLogContext context = cycle->logContext();

    clock.now = press + 2000ms;
    cycle->log(QStringLiteral("polish-done"));  // after the copy: not in it
    EXPECT_FALSE(context.polishDoneAt);

    test::LogCapture log;
    context.emitSummary(press + 2500ms);
    const QString summary = onlyInfo(log);
    EXPECT_TRUE(summary.contains(QStringLiteral("\n    polish=n/a\n    inject=n/a\n")));
    EXPECT_TRUE(summary.contains(QStringLiteral("\n    pressToPaste=2500ms\n")));
    EXPECT_TRUE(summary.endsWith(QStringLiteral("\n    postRecording=1500ms")));

    // A context of a cycle that never stopped recording has only pressToPaste.
    log.clear();
    ManualClock other;
    makeCycle(other)->logContext().emitSummary(other.now + 42ms);
    EXPECT_EQ(onlyInfo(log).count(QStringLiteral("=n/a")), 5);
}

TEST(CycleLogContext, HeaderAndEmitMeasureFromTheStepStart) {
    ManualClock clock;
    const auto cycle = makeCycle(clock);
    const CycleTime press = clock.now;
    const CycleLogContext context = cycle->logContext();
    clock.now = press + 5250ms;

    const QString base =
        QStringLiteral("[cycle:") + cycle->shortID() + QStringLiteral(" preset:builtin:shape phase:");
    EXPECT_EQ(context.header(QStringLiteral("inject-paste"), press + 5000ms),
              base + QStringLiteral("inject-paste t+5250ms step+250ms]"));
    EXPECT_EQ(context.header(QStringLiteral("inject-paste"), std::nullopt),
              base + QStringLiteral("inject-paste t+5250ms step+5250ms]"));
    // A step start after now comes out negative, with its sign.
    EXPECT_EQ(context.header(QStringLiteral("x"), press + 5251500us),
              base + QStringLiteral("x t+5250ms step+-1ms]"));

    test::LogCapture log;
    context.emitPhase(QStringLiteral("inject-done"), press + 5000ms,
                      {{QStringLiteral("ok"), QStringLiteral("1")}});
    EXPECT_EQ(onlyInfo(log), base + QStringLiteral("inject-done t+5250ms step+250ms]\n    ok=1"));
}

TEST(CycleLogContext, MillisecondsTruncateTowardZero) {
    const CycleTime t0{};
    EXPECT_EQ(CycleLogContext::msBetween(t0, t0 + 1999600us), QStringLiteral("1999ms"));
    EXPECT_EQ(CycleLogContext::msBetween(t0 + 1999600us, t0), QStringLiteral("-1999ms"));
    EXPECT_EQ(CycleLogContext::msBetween(t0, t0 + 999us), QStringLiteral("0ms"));
    EXPECT_EQ(CycleLogContext::msBetween(std::nullopt, t0), QStringLiteral("n/a"));
    EXPECT_EQ(CycleLogContext::msBetween(t0, std::nullopt), QStringLiteral("n/a"));
}

}  // namespace
}  // namespace tv
