/*
 * Drives the text injector through its whole sequence with fakes for clipboard, keys, input
 * sources, focus detector and frontmost application. A job saves the clipboard, writes the text,
 * sends the paste stroke, judges the result and then restores the saved content, unless another
 * program wrote in between or the paste did not land. inject() and clearField() queue jobs that
 * run one after another on the Qt event loop, so tests must run the loop before they check
 * results; captureSelectionViaClipboard() returns its result directly. The order of steps is read
 * from what the fakes and the log recorded.
 */
#include "insertion/TextInjector.h"

#include "support/FakeInsertion.h"
#include "support/LogCapture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace tv;
using namespace tv::test;

namespace {

// Three formats in one item, so comparing the whole content shows when a restore brings back the
// plain text but loses the HTML or the image. The plain text is 9 characters long, the number
// expected later in the log.
const PasteboardItem kUserItem{{QStringLiteral("text/plain"), "user text"},
                               {QStringLiteral("text/html"), "<b>user</b> text"},
                               {QStringLiteral("image/png"), QByteArray("\x89PNG fake", 9)}};

class TextInjectorTest : public ::testing::Test {
protected:
    TextInjectorTest() {
        pasteboard.content = {kUserItem};
        frontmost.app = AppContextSnapshot{QStringLiteral("org.example.editor"), QStringLiteral("Editor")};
        // The target reads the clipboard when the paste arrives.
        keys.onPost = [this](KeyStroke stroke) {
            if (stroke == KeyStroke::Paste || stroke == KeyStroke::TerminalPaste)
                pastedTexts.append(pasteboard.string().value_or(QString()));
            // Kept to show what the clipboard held at the moment a clear job deletes, which the
            // final content could not tell.
            if (stroke == KeyStroke::Backspace) clipboardAtBackspace = pasteboard.content;
        };
        injector.onAccessibilityDenied = [this] { ++denied; };
        injector.onPasteboardWriteFailed = [this] { ++writeFailed; };
        injector.onPasteOutcomeUnverified = [this](std::optional<QString> bundle) {
            unverified.append(bundle);
        };
    }

    // Jobs advance only while the event loop runs, and qWaitFor runs it until the queue is empty
    // or 10 seconds have passed. A failed ASSERT leaves just this function; the calling test goes
    // on with its own checks.
    void runAll() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return injector.isIdle(); }, 10000));
    }

    FakePasteboard pasteboard;
    FakeKeySynthesizer keys;
    FakeInputSources inputs;
    FakeFrontmost frontmost;
    FakeOutcomeDetector detector;
    // Holds pointers to the fakes above. Members are destroyed in reverse order, so the injector
    // goes before the objects it points to.
    TextInjector injector{{&pasteboard, &keys, &inputs, &detector, &frontmost}};
    LogCapture log;
    QStringList pastedTexts;
    QList<PasteboardItem> clipboardAtBackspace;
    int denied = 0, writeFailed = 0;
    QList<std::optional<QString>> unverified;
};

// Gives an empty string when no line matches, so callers check for that before they use the
// result.
QString lineStarting(const QStringList& lines, const QString& prefix) {
    for (const QString& line : lines)
        if (line.startsWith(prefix)) return line;
    return {};
}

// Reads the number between "key=" and the next space: for "queueDelayMs=612 len=5" and the key
// queueDelayMs it gives 612. A missing key gives -1, which fails the lower-bound checks made with
// it.
qint64 fieldValue(const QString& line, const QString& key) {
    const qsizetype at = line.indexOf(key + QLatin1Char('='));
    if (at < 0) return -1;
    return line.mid(at + key.size() + 1).section(QLatin1Char(' '), 0, 0).toLongLong();
}

TEST_F(TextInjectorTest, PastesInOrderAndRestoresTheUsersClipboardWhole) {
    EXPECT_TRUE(injector.inject(QStringLiteral("first"), ReplaceMode::Insert));
    EXPECT_TRUE(injector.inject(QStringLiteral("second"), ReplaceMode::Insert));
    runAll();

    EXPECT_EQ(pastedTexts, (QStringList{"first", "second"}));
    // Shows that the jobs do not overlap. Had the second one saved the clipboard before the first
    // restored it, it would have saved "first" and put that back at the end.
    EXPECT_EQ(pasteboard.content, QList<PasteboardItem>{kUserItem});
    // The second job waited for the whole first one, its 600 ms tail included.
    QStringList starts;
    for (const QString& line : log.infos())
        if (line.startsWith(QLatin1String("[inject] inject-start"))) starts.append(line);
    ASSERT_EQ(starts.size(), 2);
    EXPECT_GE(fieldValue(starts[1], QStringLiteral("queueDelayMs")), 600);
    EXPECT_TRUE(log.contains(QStringLiteral("action=restored user's original clipboard snapshot")));
    EXPECT_EQ(denied + writeFailed + unverified.size(), 0);
}

TEST_F(TextInjectorTest, ClearWaitsForThePastesRestore) {
    injector.inject(QStringLiteral("hello"), ReplaceMode::Insert);
    injector.clearField(ClearScope::WholeField);
    runAll();
    // The user's content was already back when Backspace went out, so the clear job did not start
    // inside the paste's restore window.
    EXPECT_EQ(clipboardAtBackspace, QList<PasteboardItem>{kUserItem});
    EXPECT_EQ(keys.posted, (QList<KeyStroke>{KeyStroke::Paste, KeyStroke::SelectAll, KeyStroke::Backspace}));
    EXPECT_TRUE(log.contains(QStringLiteral("[clear] clear-backspace note=delete sent totalMs=")));
}

// A compositor that takes in our clipboard only while our event loop runs, by asking it for its
// types (GNOME's Wayland and our X11 clipboard): the Ctrl+V waits for that, else the previous
// text is pasted; one that never asks costs the bound, and the paste goes out anyway.
TEST_F(TextInjectorTest, PasteWaitsForTheCompositorToTakeTheTextIn) {
    const struct {
        const char* name;
        int takesInAfterMs;  // -1: never
        QString pasted;
        // The lower bounds are the compositor's delay of 150 ms and the full limit of 500 ms set
        // below. The upper bound of 450 ms stays under that limit, so the first case passes only
        // if the stroke follows the request for types and not the end of the wait.
        qint64 minimumMs, maximumMs;
    } cases[] = {
        {"slow compositor", 150, QStringLiteral("hello"), 150, 450},
        {"compositor that never asks", -1, QStringLiteral("user text"), 500, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pasteboard.content = {kUserItem};
        pasteboard.typeRequestCount = 0;
        // What a paste would deliver at a given moment. It starts as the user's text and changes
        // when the timer fires, so a stroke sent too early shows up as "user text".
        QList<PasteboardItem> compositorCopy = pasteboard.content;
        QElapsedTimer sinceWrite;
        QTimer compositor;
        compositor.setSingleShot(true);
        QObject::connect(&compositor, &QTimer::timeout, [&] {
            compositorCopy = pasteboard.content;
            // Counted after the copy is taken, because the count is the sign that the new text has
            // arrived.
            ++pasteboard.typeRequestCount;
        });
        qint64 pastedAtMs = -1;
        QStringList pasted;
        keys.onPost = [&](KeyStroke stroke) {
            if (stroke != KeyStroke::Paste) return;
            pastedAtMs = sinceWrite.elapsed();
            pasted.append(QString::fromUtf8(compositorCopy.value(0).value(0).second));
        };
        // A second injector on the same fakes, needed because the wait is a setting of the
        // services. The fixture's own injector stays idle meanwhile.
        TextInjector::Services services{&pasteboard, &keys, &inputs, &detector, &frontmost};
        services.writeToPasteMs = 500;
        TextInjector waiting(services);
        waiting.inject(QStringLiteral("hello"), ReplaceMode::Insert);
        // The job starts when the loop next runs; the write is immediate there.
        sinceWrite.start();
        if (c.takesInAfterMs >= 0) compositor.start(c.takesInAfterMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.isIdle(); }, 10000));
        EXPECT_EQ(pasted, QStringList{c.pasted});
        EXPECT_GE(pastedAtMs, c.minimumMs);
        EXPECT_LE(pastedAtMs, c.maximumMs);
        EXPECT_EQ(pasteboard.content, QList<PasteboardItem>{kUserItem});
    }
}

TEST_F(TextInjectorTest, EmptyTextQueuesNothingAndSaysSo) {
    EXPECT_FALSE(injector.inject(QString(), ReplaceMode::Insert));
    EXPECT_TRUE(injector.isIdle());
    // Gives the event loop time to run a job, had one been queued despite the refusal; without it
    // the checks below would pass too early.
    QTest::qWait(20);
    EXPECT_TRUE(keys.posted.isEmpty());
    EXPECT_EQ(pasteboard.count, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[inject] skipped: empty text")));
}

TEST_F(TextInjectorTest, LogsSingleLinesWithoutCycleAndBlocksWithOne) {
    injector.inject(QStringLiteral("secret words"), ReplaceMode::Insert);
    runAll();
    QStringList plain = log.infos();
    EXPECT_EQ(plain.first(), QStringLiteral("[inject] enqueued len=12 mode=insert"));
    EXPECT_FALSE(lineStarting(plain, QStringLiteral("[inject] inject-done totalMs=")).isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("phase:summary")));
    // Content stays out of the log: lengths and types only.
    EXPECT_FALSE(log.contains(QStringLiteral("secret")));
    EXPECT_FALSE(log.contains(QStringLiteral("user text")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("clipboardBefore=(9 chars; types=text/plain,text/html,image/png)")));
    // One write raises the fake's change count by two here, from 0 to 2.
    EXPECT_TRUE(log.contains(QStringLiteral("changeCount=0\u21922")));

    log.clear();
    CycleLogContext cycle;
    cycle.shortID = QStringLiteral("ab12");
    cycle.presetRawValue = QStringLiteral("builtin:minimal");
    cycle.startedAt = std::chrono::system_clock::now();
    // Passing a cycle changes the form of the log: blocks headed by its id and preset, with
    // indented fields, a closing summary and no "enqueued" line.
    injector.inject(QStringLiteral("secret words"), ReplaceMode::Insert, cycle);
    runAll();
    const QStringList blocks = log.infos();
    EXPECT_FALSE(log.contains(QStringLiteral("enqueued")));
    const QString start =
        lineStarting(blocks, QStringLiteral("[cycle:ab12 preset:builtin:minimal phase:inject-start"));
    ASSERT_FALSE(start.isEmpty());
    EXPECT_TRUE(start.contains(QStringLiteral("\n    len=12\n")));
    EXPECT_TRUE(blocks.last().contains(QStringLiteral("phase:summary]")));
}

TEST_F(TextInjectorTest, RefusedWritePostsNoStrokeAndRestoresAtOnce) {
    pasteboard.refuseWrites = true;
    injector.inject(QStringLiteral("hello"), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(writeFailed, 1);
    // A paste after a refused write would insert whatever the clipboard still holds, the user's
    // own content, so the job must stop before the stroke.
    EXPECT_TRUE(keys.posted.isEmpty());
    EXPECT_EQ(pasteboard.content, QList<PasteboardItem>{kUserItem});
    EXPECT_TRUE(log.contains(QStringLiteral("[inject] inject-write-FAIL reason=setString did not land")));
    EXPECT_FALSE(log.contains(QStringLiteral("inject-done")));
}

TEST_F(TextInjectorTest, UntrustedStrokeFailsOnceAndRestoresAtOnce) {
    // The synthesizer's own reason, when it has one (the desktop refused remote key strokes), is
    // the one logged.
    const QString refusal = QStringLiteral("Talvaron is not allowed to type into other applications.");
    struct Case {
        ReplaceMode mode;
        QString reason;
        QString failLine;
    };
    // An empty reason makes the injector log its own text for the stroke that failed. In the
    // ReplaceField case that is Ctrl+A, and no Ctrl+V may follow it: pasting without the selection
    // would add to the field instead of replacing it.
    for (const Case& c :
         {Case{ReplaceMode::Insert, {}, "[inject] inject-cmdv-FAIL reason=Accessibility not trusted; Ctrl+V suppressed"},
          Case{ReplaceMode::ReplaceField, {}, "[inject] inject-cmda-FAIL reason=Accessibility not trusted; Ctrl+A suppressed"},
          Case{ReplaceMode::Insert, refusal, "[inject] inject-cmdv-FAIL reason=" + refusal}}) {
        SCOPED_TRACE(c.failLine.toStdString());
        denied = 0;
        keys.trusted = false;
        keys.reason = c.reason;
        keys.posted.clear();
        log.clear();
        injector.inject(QStringLiteral("hello"), c.mode);
        runAll();
        EXPECT_EQ(denied, 1);
        // The fake records refused strokes too, so 1 means one attempt and no second one.
        EXPECT_EQ(keys.posted.size(), 1);
        EXPECT_TRUE(log.contains(c.failLine)) << log.lines().join('\n').toStdString();
        // The write came before the refused stroke, so there is something to undo, and the next
        // check shows that it was undone.
        EXPECT_TRUE(log.contains(QStringLiteral("inject-write changeCount")));
        EXPECT_EQ(pasteboard.content, QList<PasteboardItem>{kUserItem});
        EXPECT_FALSE(log.contains(QStringLiteral("inject-done")));
    }
}

TEST_F(TextInjectorTest, RestoreDecisionKeepsOtherContentWhenItMustStay) {
    // Another application copies something within the restore window.
    keys.onPost = [this](KeyStroke) {
        // 200 ms after the stroke falls within the 600 ms the job waits before restoring. The
        // change count then differs from the one left by our write, and restoring would destroy
        // the newer copy.
        QTimer::singleShot(200, [this] { pasteboard.externalWrite(QStringLiteral("theirs")); });
    };
    injector.inject(QStringLiteral("hello"), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(pasteboard.string(), QStringLiteral("theirs"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("externalWrite=true pasteFailed=false "
                                    "action=skipped: external writer changed clipboard")));

    // The paste did not land: our text stays for a manual paste.
    keys.onPost = nullptr;
    detector.result = PasteOutcomeDetector::Outcome::CopiedToClipboard;
    // Without a name the log falls back to "(unknown)", while the callback still gets the
    // identifier.
    frontmost.app = AppContextSnapshot{QStringLiteral("org.example.viewer"), std::nullopt};
    injector.inject(QStringLiteral("hello"), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(pasteboard.string(), QStringLiteral("hello"));
    EXPECT_EQ(unverified, (QList<std::optional<QString>>{QStringLiteral("org.example.viewer")}));
    EXPECT_TRUE(log.contains(QStringLiteral("target=org.example.viewer (unknown)")));
}

TEST_F(TextInjectorTest, ReplaceFieldSelectsAllAfterTheBeforeSnapshot) {
    frontmost.app.reset();
    keys.onPost = [this](KeyStroke stroke) {
        if (stroke == KeyStroke::SelectAll) {
            // One capture at this point means that the look before the paste is over. Taken after
            // Ctrl+A, it would describe a field already changed by our own stroke.
            EXPECT_EQ(detector.capturedBundles.size(), 1);
        }
    };
    injector.inject(QStringLiteral("hello"), ReplaceMode::ReplaceField);
    runAll();
    EXPECT_EQ(keys.posted, (QList<KeyStroke>{KeyStroke::SelectAll, KeyStroke::Paste}));
    // With no frontmost application both looks get the word "unknown" as the caller's bundle, not
    // nullopt.
    EXPECT_EQ(detector.capturedBundles,
              (QList<std::optional<QString>>{QStringLiteral("unknown"), QStringLiteral("unknown")}));
    EXPECT_TRUE(log.contains(QStringLiteral("target=unknown (unknown)")));
    const QStringList lines = log.infos();
    // The space at the end of the prefix keeps failure lines such as "inject-cmda-FAIL" from
    // matching.
    const auto cmda = lines.indexOf(lineStarting(lines, QStringLiteral("[inject] inject-cmda ")));
    const auto cmdv = lines.indexOf(lineStarting(lines, QStringLiteral("[inject] inject-cmdv ")));
    ASSERT_GE(cmda, 0);
    EXPECT_LT(cmda, cmdv);
    // At least 30 ms lie between the start of the job and the paste stroke when a Ctrl+A goes
    // first.
    EXPECT_GE(fieldValue(lines[cmdv], QStringLiteral("sentAtMs")), 30);
}

// Terminals commonly take Ctrl+V as a control character and paste with Ctrl+Shift+V, so the stroke
// depends on the frontmost application's identifier.
TEST_F(TextInjectorTest, TerminalsGetCtrlShiftV) {
    frontmost.app = AppContextSnapshot{QStringLiteral("org.gnome.Terminal"), QStringLiteral("Terminal")};
    injector.inject(QStringLiteral("ls"), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(keys.posted, QList<KeyStroke>{KeyStroke::TerminalPaste});
}

TEST_F(TextInjectorTest, SwitchesACJKMethodToASCIIForThePasteAndBackEvenOnFailure) {
    inputs.enabled = {{QStringLiteral("pinyin"), true, false, QStringList{"zh-Hans"}},
                      {QStringLiteral("us"), true, true, std::nullopt}};
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        inputs.currentID = QStringLiteral("pinyin");
        inputs.selections.clear();
        keys.trusted = trusted;
        QString sourceAtPaste;
        // Runs for refused strokes as well, so both passes can check that the ASCII layout was
        // active when the stroke was sent.
        keys.onPost = [&](KeyStroke) { sourceAtPaste = inputs.currentID; };
        injector.inject(QStringLiteral("hello"), ReplaceMode::Insert);
        runAll();
        EXPECT_EQ(sourceAtPaste, QStringLiteral("us"));
        // The exact list requires one switch and one return, also when the stroke was refused.
        // Without the return the user would be left on a layout they did not choose.
        EXPECT_EQ(inputs.selections, (QStringList{"us", "pinyin"}));
    }
    EXPECT_TRUE(log.contains(QStringLiteral("inject-tis switchedToASCII=true")));
}

// The look at the focused field goes on beside the clipboard work, which does not wait for it;
// it is over before the stroke, and before the event loop runs again (the input-source settle).
TEST_F(TextInjectorTest, TheLookBeforeThePasteRunsBesideTheClipboardWrite) {
    struct WatchedPasteboard : FakePasteboard {
        // Atomic because the look can read it from another thread while the clipboard is being
        // written. It is set after the base call, so true means that the write is complete.
        std::atomic<bool> written{false};
        void setString(const QString& text) override {
            FakePasteboard::setString(text);
            written = true;
        }
    };
    inputs.enabled = {{QStringLiteral("pinyin"), true, false, QStringList{"zh-Hans"}},
                      {QStringLiteral("us"), true, true, std::nullopt}};
    const struct {
        const char* name;
        const char* source;
        // Without a switch the write goes on beside the look, which then sees it. With a switch
        // the injector lets the event loop run before it writes, and the look must be over by
        // then; it therefore sees no write and waits out its full 500 ms.
        bool writtenDuringTheLook;
    } cases[] = {{"no switch", "us", true}, {"switched, so the loop runs before the write", "pinyin", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inputs.currentID = QString::fromLatin1(c.source);
        WatchedPasteboard watched;
        watched.content = {kUserItem};
        std::atomic<bool> sawWrite{false}, lookDone{false};
        detector.onCapture = [&] {
            // The detector is called again after the paste. Returning here keeps that second look
            // from overwriting sawWrite with a value from after the write.
            if (lookDone) return;  // the look after the paste
            // Bounded, so that a look the write waits for fails here instead of hanging.
            const QDeadlineTimer bound(500);
            while (!watched.written && !bound.hasExpired()) QThread::msleep(1);
            sawWrite = watched.written.load();
            lookDone = true;
        };
        bool lookDoneAtStroke = false;
        keys.onPost = [&](KeyStroke) { lookDoneAtStroke = lookDone; };
        TextInjector concurrent{{&watched, &keys, &inputs, &detector, &frontmost}};
        concurrent.inject(QStringLiteral("hello"), ReplaceMode::Insert);
        ASSERT_TRUE(QTest::qWaitFor([&] { return concurrent.isIdle(); }, 10000));
        EXPECT_EQ(sawWrite, c.writtenDuringTheLook);
        EXPECT_TRUE(lookDoneAtStroke);
        EXPECT_EQ(watched.content, QList<PasteboardItem>{kUserItem});
    }
    // The hook refers to variables of the finished loop pass, so it is removed before another look
    // could call it.
    detector.onCapture = nullptr;
}

TEST_F(TextInjectorTest, SelectionCapture) {
    // The application ignores Ctrl+C: nothing captured, clipboard untouched.
    EXPECT_EQ(injector.captureSelectionViaClipboard(), std::nullopt);
    // A count of 0 rules out a needless restore too: with no change noticed there is nothing to
    // put back.
    EXPECT_EQ(pasteboard.count, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("no clipboard change after Ctrl+C")));

    // Only an image comes back: nothing captured, previous content back.
    keys.onPost = [this](KeyStroke) {
        pasteboard.content = {PasteboardItem{{QStringLiteral("image/png"), "img"}}};
        // The content is set directly here, so the count has to be raised by hand; the injector
        // notices the answer to Ctrl+C by the change count, not by comparing content.
        ++pasteboard.count;
    };
    EXPECT_EQ(injector.captureSelectionViaClipboard(), std::nullopt);
    EXPECT_EQ(pasteboard.content, QList<PasteboardItem>{kUserItem});

    keys.onPost = [this](KeyStroke) { pasteboard.externalWrite(QStringLiteral("selected words")); };
    // The selection is returned and the user's clipboard put back, so the caller gets the text
    // without a trace of the copy. The log holds its length, 14, and not the words.
    EXPECT_EQ(injector.captureSelectionViaClipboard(), QStringLiteral("selected words"));
    EXPECT_EQ(pasteboard.content, QList<PasteboardItem>{kUserItem});
    EXPECT_TRUE(log.contains(QStringLiteral("[clipboard-probe] captured len=14")));
    EXPECT_FALSE(log.contains(QStringLiteral("selected words")));

    // The refusal is reported through the log and an empty result, as when the application ignores
    // the stroke.
    keys.trusted = false;
    EXPECT_EQ(injector.captureSelectionViaClipboard(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[clipboard-probe] Accessibility denied; can't synth Ctrl+C")));
}

TEST_F(TextInjectorTest, JobOfADestroyedInjectorDoesNothing) {
    // Input sources, detector and frontmost application are left out, so these services are
    // optional at construction.
    auto* doomed = new TextInjector({&pasteboard, &keys});
    doomed->inject(QStringLiteral("hello"), ReplaceMode::Insert);
    delete doomed;
    // The job was queued for the event loop before the injector was deleted. Running the loop for
    // 50 ms gives it the chance to fire, and it must then touch neither the keys nor the
    // clipboard.
    QTest::qWait(50);
    EXPECT_TRUE(keys.posted.isEmpty());
    EXPECT_EQ(pasteboard.content, QList<PasteboardItem>{kUserItem});
}

// Without these two no job could be carried out, so the constructor throws instead of leaving the
// failure to the first paste.
TEST_F(TextInjectorTest, MissingPasteboardOrKeysIsRefusedAtConstruction) {
    EXPECT_THROW(TextInjector({nullptr, &keys}), std::invalid_argument);
    EXPECT_THROW(TextInjector({&pasteboard, nullptr}), std::invalid_argument);
}

}  // namespace
