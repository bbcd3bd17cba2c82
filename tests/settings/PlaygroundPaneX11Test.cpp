/*
 * Drives the playground pane with mouse and key events in an X window, then compares the store,
 * the widgets and the recorded run requests. The store's runner is a ScriptedRunner, so a run
 * stays open until the test finishes that call by its index. SetUp stores one endpoint in the
 * preferences before any pane is shown, because showing is what fills the lanes from there. The
 * store outlives the pane: dropping the host window destroys widgets only, and a later show()
 * builds a new pane over the same lanes. The history picker gets its index through a callback that
 * also counts how often it was asked.
 */
#include "settings/panes/SettingsPanes.h"

#include "settings/PlaygroundStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/panes/HistoryPickerSheet.h"
#include "settings/panes/PlaygroundLaneView.h"

#include "config/PreferencesFixture.h"
#include "history/TranscriptSearchIndex.h"
#include "refinement/PolishInstructions.h"
#include "settings/WindowTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tv {
namespace {

using test::find;
using test::holdKey;
using test::settle;
using Lane = PlaygroundStore::Lane;

// Records every run and finishes it when the test says so, never after its receiver is gone
// (as the real runner does).
class ScriptedRunner {
public:
    // The QPointer turns null when the receiver is destroyed, which is how finish() can tell that
    // nobody waits for the outcome any more.
    struct Call {
        PlaygroundRunner::Request request;
        QPointer<QObject> receiver;
        std::function<void(const PlaygroundRunner::Outcome&)> done;
    };

    // The function only records, so a lane can be inspected in its running state before any
    // outcome exists. It captures this, so the ScriptedRunner has to outlive the store holding the
    // function.
    PlaygroundStore::Runner runner() {
        return [this](const PlaygroundRunner::Request& request, QObject* receiver, auto done) {
            calls.append({request, receiver, std::move(done)});
        };
    }
    // Calls are numbered from 0 in the order they were started; after "Run both" with two usable
    // lanes, 0 is lane A and 1 is lane B. The outcome has a result and no error; fail() fills the
    // other half.
    void succeed(int call, const QString& text, qint64 latencyMs) {
        finish(call, {PlaygroundRunner::Result{text, latencyMs, Provider::OpenAICompat}, std::nullopt});
    }
    // The kind is the same for every failure here, so only the message tells two of them apart.
    void fail(int call, const QString& message) {
        finish(call, {std::nullopt, PlaygroundRunner::RunError{PlaygroundRunner::RunError::Kind::PolishFailed, message}});
    }

    // Nothing is removed when a run finishes, so an index stays valid for the whole test.
    QList<Call> calls;

private:
    // An outcome whose receiver is gone is dropped without a word; the test notices by the state
    // that did not change. The settle() lets a test compare widgets directly after succeed() or
    // fail() returns.
    void finish(int call, const PlaygroundRunner::Outcome& outcome) {
        const Call& c = calls.at(call);
        if (c.receiver && c.done) c.done(outcome);
        settle();
    }
};


// Owns the whole chain under a pane: runner, index, store, view model, window. Members are
// destroyed in reverse order of declaration, so the runner, which the store's function points
// into, comes before the store.
class PlaygroundPaneTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        TV_REQUIRE_X();
        // The global LLM: an endpoint with a model of its own.
        endpoint = OpenAICompatEndpoint::make(QStringLiteral("Loop"), QStringLiteral("http://127.0.0.1:9/v1"),
                                              QStringLiteral("sk-1"), QStringLiteral("endpoint-model"));
        // The active id has to name an endpoint of the stored list. The tests then expect both
        // lanes to show this endpoint and its "endpoint-model".
        PreferencesStore& prefs = PreferencesStore::shared();
        ASSERT_TRUE(prefs.setOpenAICompatEndpoints({endpoint}));
        prefs.setLLMProvider(Provider::OpenAICompat);
        prefs.setActiveOpenAICompatEndpointID(endpoint.id);
        // Off here and switched on in AppearingFillsOnlyLanesWithoutAnLLM, so a lane filled later
        // differs visibly from one filled at first.
        prefs.setAutoSpaceCJKLatin(false);
        indexPath = folder.filePath(QStringLiteral("index.sqlite"));
        // The callback reads the index member when it is asked, not now. A test can therefore fill
        // or replace the index after SetUp, and a null index is a possible answer.
        store = std::make_unique<PlaygroundStore>(runner.runner(), [this] {
            ++indexAsked;
            return index;
        });
        services.playground = store.get();
        vm = std::make_unique<PreferencesViewModel>();
        settle();
        // Cleared after settle(), so the writes made above do not count and a key found here later
        // was written by the pane or the test.
        posted.clear();
    }
    // The window goes before the view model and the store its pane was built with. Resetting an
    // empty pointer does nothing, so this also works when SetUp returned before creating them.
    void TearDown() override {
        host.reset();
        vm.reset();
        store.reset();
        index.reset();
        PreferencesFixture::TearDown();
    }

    // The pane in a focused window `width` wide, as the window's detail column holds it.
    QWidget* show(int width = 700) {
        // Assigning deletes the window of an earlier show() together with its pane, so widget
        // pointers from before must not be used again.
        host = std::make_unique<QWidget>();
        host->resize(width, 900);
        auto* layout = new QVBoxLayout(host.get());
        layout->setAlignment(Qt::AlignTop);
        QWidget* pane = makeSettingsPane(PreferencesSection::Playground, *vm, services);
        EXPECT_NE(pane, nullptr);
        // Adding the pane to the layout makes the host its parent. The returned pointer is not the
        // caller's to delete and is valid only while the host lives.
        layout->addWidget(pane);
        EXPECT_TRUE(test::showAndActivate(host.get()));
        settle();
        return pane;
    }

    // Types into whatever the field already holds and does not replace it: "   " followed by "hi "
    // leaves "   hi ".
    void typeInput(QWidget* pane, const QString& text) {
        auto* input = find<QPlainTextEdit>(pane, "playgroundInput");
        input->setFocus();
        test::typeText(input, text);
        settle();
    }

    // Picks the pop-up's entry at `index` from the keyboard: Home, then Down.
    static void pick(QComboBox* box, int index) {
        // Home first makes the result independent of the current entry. Index 0 is the "Pick an
        // LLM…" entry, and index 1 the on-device LLM.
        box->setFocus();
        holdKey(box, Qt::Key_Home);
        for (int i = 0; i < index; ++i) holdKey(box, Qt::Key_Down);
        settle();
    }

    // Records lie one minute apart in ascending order, so records.last() is the newest: with 60 of
    // them, records[0] is from 08:00 and records[59] from 08:59. The list is appended to and never
    // cleared, so a test calls this once.
    void fillIndex(int count) {
        index = std::make_shared<TranscriptSearchIndex>(indexPath);
        const QDateTime start = QDateTime::fromString(QStringLiteral("2026-03-01T08:00:00Z"), Qt::ISODate);
        for (int n = 0; n < count; ++n) {
            TranscriptMetadata r;
            r.id = QUuid::createUuid();
            r.createdAt = start.addSecs(60 * n);
            r.rawText = QStringLiteral("raw %1").arg(n);
            r.polishedText = QStringLiteral("Polished %1.").arg(n);
            r.polisherKind = QStringLiteral("llm");
            r.modelName = QStringLiteral("whisper-base");
            records.append(r);
        }
        for (const TranscriptMetadata& r : records) ASSERT_TRUE(index->upsert(r));
    }

    // Returns null after a failed expectation when no sheet appeared, so callers assert on the
    // result. The entries need not be there right after the click, hence the wait of up to 5
    // seconds for loaded().
    HistoryPickerSheet* openPicker(QWidget* pane) {
        QTest::mouseClick(find<QPushButton>(pane, "loadFromHistory"), Qt::LeftButton);
        auto* sheet = pane->findChild<HistoryPickerSheet*>();
        EXPECT_NE(sheet, nullptr);
        if (!sheet) return nullptr;
        EXPECT_TRUE(QTest::qWaitFor([sheet] { return sheet->loaded(); }, 5000));
        settle();
        return sheet;
    }
    // Counts a sheet that is hidden but not yet deleted as closed.
    static bool pickerOpen(QWidget* pane) {
        const auto* sheet = pane->findChild<HistoryPickerSheet*>();
        return sheet && sheet->isVisible();
    }

    ScriptedRunner runner;
    QTemporaryDir folder;
    QString indexPath;
    std::shared_ptr<TranscriptSearchIndex> index;
    QList<TranscriptMetadata> records;
    // Tells a fresh read of the history from a mere relabelling of rows already read.
    int indexAsked = 0;
    OpenAICompatEndpoint endpoint;
    std::unique_ptr<PlaygroundStore> store;
    PaneServices services;
    std::unique_ptr<PreferencesViewModel> vm;
    std::unique_ptr<QWidget> host;
};

// "Run both" works as soon as one lane can run and starts only such lanes. Lane A keeps the
// endpoint and lane B loses its LLM, so one click must give one recorded call, not two.
TEST_F(PlaygroundPaneTest, RunBothRunsOnlyTheLaneThatHasAnLLM) {
    QWidget* pane = show();
    // Showing takes the global LLM, its model and the global spacing into both lanes, and writes
    // no setting.
    EXPECT_TRUE(posted.isEmpty()) << posted.join(',').toStdString();
    // SetUp chose the endpoint, its model and the spacing. Nothing there sets the last three
    // values, so those are what a lane starts with.
    for (const Lane lane : {Lane::A, Lane::B}) {
        const PlaygroundLaneState& state = store->lane(lane);
        EXPECT_EQ(state.llmSelection, LLMSelection::endpoint(endpoint.id));
        EXPECT_EQ(state.modelOverride, "endpoint-model");
        EXPECT_FALSE(state.autoSpaceCJKLatin);
        EXPECT_TRUE(state.disableReasoning);
        EXPECT_EQ(state.preset, PresetIdentity::builtIn(PolishPreset::Minimal));
        EXPECT_EQ(state.status, PlaygroundLaneStatus::idle());
    }
    auto* runBoth = find<QPushButton>(pane, "runBoth");
    // Blanks alone are nothing to run, yet "Clear" stays on because the field is not empty.
    typeInput(pane, "   ");
    EXPECT_FALSE(runBoth->isEnabled());
    EXPECT_FALSE(find<QPushButton>(pane, "lane.A.run")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(pane, "loadFromHistory")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(pane, "clearInput")->isEnabled());
    typeInput(pane, "hi ");
    EXPECT_TRUE(runBoth->isEnabled());

    // Lane B back to "Pick an LLM…": its model goes, the field and Run are off.
    pick(find<QComboBox>(pane, "lane.B.llm"), 0);
    auto* modelB = find<QLineEdit>(pane, "lane.B.model");
    EXPECT_EQ(store->lane(Lane::B).llmSelection, std::nullopt);
    EXPECT_EQ(modelB->text(), "");
    EXPECT_EQ(modelB->placeholderText(), "Pick an LLM first");
    EXPECT_FALSE(modelB->isEnabled());
    EXPECT_FALSE(find<QPushButton>(pane, "lane.B.run")->isEnabled());

    QTest::mouseClick(runBoth, Qt::LeftButton);
    settle();
    ASSERT_EQ(runner.calls.size(), 1);
    // A reference into the list of calls, to be used only until another run is appended.
    const PlaygroundRunner::Request& sent = runner.calls[0].request;
    EXPECT_EQ(sent.inputText, "   hi ");  // untrimmed
    EXPECT_EQ(sent.llmSelection, LLMSelection::endpoint(endpoint.id));
    EXPECT_EQ(sent.modelOverride, "endpoint-model");
    // With the override switched off no prompt is sent at all, which is different from sending an
    // empty one.
    EXPECT_EQ(sent.promptOverride, std::nullopt);
    EXPECT_TRUE(sent.disableReasoning);
    EXPECT_FALSE(sent.autoSpaceCJKLatin);
    EXPECT_EQ(store->lane(Lane::A).status, PlaygroundLaneStatus::running());
    EXPECT_EQ(store->lane(Lane::B).status, PlaygroundLaneStatus::idle());
    EXPECT_EQ(find<QPlainTextEdit>(pane, "lane.B.output")->toPlainText(), "(no run yet)");

    // "Clear" empties the input only.
    runner.succeed(0, "Hi.", 40);
    QTest::mouseClick(find<QPushButton>(pane, "clearInput"), Qt::LeftButton);
    settle();
    EXPECT_EQ(store->inputText(), "");
    EXPECT_EQ(store->lane(Lane::A).output, "Hi.");
    EXPECT_FALSE(runBoth->isEnabled());
    // Picking an LLM, typing and running left the preferences alone: what a lane is set to stays
    // in the playground store.
    EXPECT_TRUE(posted.isEmpty()) << posted.join(',').toStdString();
}

// Runs one lane twice, so the second run has a text to clear: "Text." must give way to the
// ellipsis while running and must not come back when the run fails.
TEST_F(PlaygroundPaneTest, AFailureClearsTheOutputAndShowsTheError) {
    QWidget* pane = show();
    typeInput(pane, "text");
    auto* run = find<QPushButton>(pane, "lane.A.run");
    auto* output = find<QPlainTextEdit>(pane, "lane.A.output");
    auto* badge = find<QLabel>(pane, "lane.A.status");

    QTest::mouseClick(run, Qt::LeftButton);
    runner.succeed(0, "Text.", 812);
    EXPECT_EQ(output->toPlainText(), "Text.");
    EXPECT_EQ(badge->text(), "812 ms");

    QTest::mouseClick(run, Qt::LeftButton);
    settle();
    EXPECT_EQ(output->toPlainText(), QString::fromUtf8("\u2026"));
    EXPECT_EQ(badge->text(), QString::fromUtf8("running\u2026"));
    // A lane has at most one open run from its own button; the button comes back after the
    // failure, so the user can try again.
    EXPECT_FALSE(run->isEnabled());

    runner.fail(1, "That LLM destination isn't usable right now (missing keys / model).");
    // The error is not stored as output. The store's output is empty, and the widget alone shows
    // the "Error: " sentence in its place.
    EXPECT_EQ(store->lane(Lane::A).output, "");
    EXPECT_EQ(output->toPlainText(), "Error: That LLM destination isn't usable right now (missing keys / model).");
    EXPECT_EQ(badge->text(), "failed");
    EXPECT_TRUE(run->isEnabled());
}

// ScriptedRunner drops an outcome whose receiver is gone, so the results can appear here only if
// the receiver of a run is something that outlives the pane.
TEST_F(PlaygroundPaneTest, ARunEndingAfterThePaneWasLeftShowsOnReturn) {
    QWidget* pane = show();
    typeInput(pane, "text");
    QTest::mouseClick(find<QPushButton>(pane, "runBoth"), Qt::LeftButton);
    ASSERT_EQ(runner.calls.size(), 2);
    host.reset();  // another section: the pane and its lanes are gone
    // Finished in the reverse order of starting, so each outcome must find its lane by itself and
    // not by arrival.
    runner.succeed(1, "From B.", 1530);
    runner.fail(0, "OpenAI HTTP 500 (0 bytes)");

    pane = show();
    EXPECT_EQ(find<QPlainTextEdit>(pane, "playgroundInput")->toPlainText(), "text");
    EXPECT_EQ(find<QPlainTextEdit>(pane, "lane.B.output")->toPlainText(), "From B.");
    EXPECT_EQ(find<QLabel>(pane, "lane.B.status")->text(), "1530 ms");
    EXPECT_EQ(find<QPlainTextEdit>(pane, "lane.A.output")->toPlainText(), "Error: OpenAI HTTP 500 (0 bytes)");
}

TEST_F(PlaygroundPaneTest, AppearingFillsOnlyLanesWithoutAnLLM) {
    QWidget* pane = show();
    // Lane A on the on-device LLM: no model of its own, the field says where to change it.
    pick(find<QComboBox>(pane, "lane.A.llm"), 1);
    auto* modelA = find<QLineEdit>(pane, "lane.A.model");
    EXPECT_EQ(store->lane(Lane::A).llmSelection, LLMSelection::fixed(Provider::LocalMLX));
    EXPECT_EQ(modelA->text(), "");
    EXPECT_EQ(modelA->placeholderText(), "Switch model in LLM Service");
    EXPECT_FALSE(modelA->isEnabled());
    pick(find<QComboBox>(pane, "lane.B.llm"), 0);
    host.reset();

    // Changed while no pane exists. On return lane A, which has an LLM, keeps the on-device one
    // and spacing off; lane B, which has none, takes Doubao and spacing on together.
    PreferencesStore::shared().setAutoSpaceCJKLatin(true);
    PreferencesStore::shared().setLLMProvider(Provider::Doubao);
    pane = show();
    EXPECT_EQ(store->lane(Lane::A).llmSelection, LLMSelection::fixed(Provider::LocalMLX));
    EXPECT_FALSE(store->lane(Lane::A).autoSpaceCJKLatin);
    EXPECT_EQ(store->lane(Lane::B).llmSelection, LLMSelection::fixed(Provider::Doubao));
    EXPECT_TRUE(store->lane(Lane::B).autoSpaceCJKLatin);
    EXPECT_TRUE(find<QLineEdit>(pane, "lane.B.model")->isEnabled());
}

TEST_F(PlaygroundPaneTest, OverridingThePromptSeedsItWithTheStylesBody) {
    struct Case {
        PolishPreset style;
        QString seeded;
    };
    const Case cases[] = {
        {PolishPreset::Minimal, PolishInstructions::defaultPromptBody(PolishPreset::Minimal)},
        {PolishPreset::Verbatim, QString()},
    };
    // Without this check an empty Minimal body would let both cases pass even if nothing were ever
    // seeded.
    ASSERT_FALSE(cases[0].seeded.isEmpty());
    QWidget* pane = show();
    typeInput(pane, "x");
    auto* toggle = find<QCheckBox>(pane, "lane.A.promptOverrideEnabled");
    auto* editor = find<QPlainTextEdit>(pane, "lane.A.promptOverride");
    for (const Case& c : cases) {
        // The first case leaves the Minimal body in the lane. It is emptied and the override
        // switched off before the next style, since Verbatim has to show an empty editor.
        PlaygroundLaneState state = store->lane(Lane::A);
        state.preset = PresetIdentity::builtIn(c.style);
        state.promptOverrideEnabled = false;
        state.promptOverride.clear();
        store->setLane(Lane::A, state);
        settle();
        EXPECT_FALSE(editor->isVisible());
        // The click goes near the left edge, onto the box itself: the middle of a wide check box
        // can lie beyond its label, where a click does not toggle.
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
        settle();
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->toPlainText(), c.seeded) << rawValue(c.style).toStdString();
    }
    // An edited body survives switching off and on; emptied, it is sent empty, not left out.
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, "Be brief.");
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    settle();
    // Switching on seeds an empty override only; one with text in it is kept.
    EXPECT_EQ(store->lane(Lane::A).promptOverride, "Be brief.");
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::mouseClick(find<QPushButton>(pane, "lane.A.run"), Qt::LeftButton);
    ASSERT_EQ(runner.calls.size(), 1);
    // An optional holding an empty string, not an empty optional: the runner must be able to tell
    // "use no prompt text" from "use the style's own".
    EXPECT_EQ(runner.calls[0].request.promptOverride, std::optional<QString>(QString()));
    EXPECT_EQ(runner.calls[0].request.preset, PresetIdentity::builtIn(PolishPreset::Verbatim));
}

TEST_F(PlaygroundPaneTest, LanesStackBelowTheSideBySideWidth) {
    QWidget* pane = show(500);
    QWidget* a = find(pane, "lane.A");
    QWidget* b = find(pane, "lane.B");
    EXPECT_EQ(a->x(), b->x());
    EXPECT_GT(b->y(), a->y() + a->height());
    EXPECT_LE(pane->width(), 500);

    // The same two widgets are compared before and after, so widening the window has to move the
    // lanes and not build new ones.
    host->resize(900, 900);
    settle();
    EXPECT_EQ(a->y(), b->y());
    EXPECT_EQ(b->x(), a->x() + PlaygroundLaneView::kWidth + LaneArrangement::kSpacing);
}

// The typed text matters: without it the run buttons are disabled and Tab would skip them. The 20
// steps are the 4 controls on top plus 8 in each of the two lanes.
TEST_F(PlaygroundPaneTest, TabVisitsEveryControlInReadingOrderAndReturnSubmitsNothing) {
    QWidget* pane = show(900);
    typeInput(pane, "text");
    QStringList visited;
    for (int i = 0; i < 20; ++i) {
        // Recorded before Tab is pressed, so the list begins with the input field that typeInput()
        // focused. A text field that swallowed Tab as a character would appear twice in a row.
        visited << QApplication::focusWidget()->objectName();
        holdKey(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The prompt editor is missing from the list because it is hidden while its override is off.
    QStringList expected{"playgroundInput", "loadFromHistory", "clearInput", "runBoth"};
    for (const QString lane : {"A", "B"})
        for (const char* part : {"style", "llm", "model", "disableReasoning", "autoSpaceCJKLatin",
                                 "promptOverrideEnabled", "run", "output"})
            expected << QStringLiteral("lane.%1.%2").arg(lane, QLatin1String(part));
    EXPECT_EQ(visited.mid(0, expected.size()), expected);

    auto* model = find<QLineEdit>(pane, "lane.A.model");
    model->setFocus();
    holdKey(model, Qt::Key_Return);
    settle();
    EXPECT_TRUE(runner.calls.isEmpty());
    EXPECT_FALSE(pickerOpen(pane));
}

TEST_F(PlaygroundPaneTest, PickerListsTheFiftyNewestAndPassesTheWholeText) {
    fillIndex(60);
    // The newest transcript: 150 clusters of two code points each, and no polished text.
    QString longText;
    for (int i = 0; i < 150; ++i) longText += QString::fromUtf8("e\u0301");
    records.last().rawText = longText;
    records.last().polishedText.clear();
    // Stored again under the same id with its time unchanged, so it is still the newest and comes
    // first in the picker.
    ASSERT_TRUE(index->upsert(records.last()));

    QWidget* pane = show();
    HistoryPickerSheet* sheet = openPicker(pane);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(indexAsked, 1);
    const QList<QAbstractButton*> rows = sheet->findChildren<QAbstractButton*>("historyPicker.row");
    ASSERT_EQ(rows.size(), 50);
    EXPECT_EQ(QUuid(sheet->entries().first().id), records[59].id);
    // Fifty rows from records[59] downwards end at 59 - 49 = 10.
    EXPECT_EQ(QUuid(sheet->entries().last().id), records[10].id);
    auto* preview = rows[0]->findChild<QLabel*>("historyPicker.row.preview");
    // left(240) counts UTF-16 units. The text has 300, two for each cluster, so 120 whole clusters
    // remain and no accent is parted from its letter.
    EXPECT_EQ(preview->text(), longText.left(240) + QString::fromUtf8("\u2026")) << "cut where the text goes on";
    EXPECT_EQ(rows[1]->findChild<QLabel*>("historyPicker.row.preview")->text(), "raw 58");

    // "Polished" relabels the rows without reading again; the newest has none and is off.
    QTest::mouseClick(find<QPushButton>(sheet, "historyPicker.source.polished"), Qt::LeftButton);
    settle();
    EXPECT_EQ(preview->text(), "(no polished text for this entry)");
    EXPECT_FALSE(rows[0]->isEnabled());
    EXPECT_EQ(rows[1]->findChild<QLabel*>("historyPicker.row.preview")->text(), "Polished 58.");
    EXPECT_EQ(indexAsked, 1);

    // Back to raw first, because under "Polished" the newest row is disabled and could not be
    // clicked.
    QTest::mouseClick(find<QPushButton>(sheet, "historyPicker.source.raw"), Qt::LeftButton);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    settle();
    EXPECT_EQ(store->inputText(), longText);
    EXPECT_FALSE(pickerOpen(pane));

    // A new opening reads again and starts at "Raw ASR"; Esc cancels and keeps the input.
    QPointer<HistoryPickerSheet> again = openPicker(pane);
    ASSERT_TRUE(again);
    EXPECT_EQ(indexAsked, 2);
    EXPECT_TRUE(find<QPushButton>(again, "historyPicker.source.raw")->isChecked());
    QTest::keyPress(again, Qt::Key_Escape);
    QTest::qWait(120);
    // The press may already have closed and deleted the sheet. The QPointer is then null and the
    // release goes to the window beneath, where a held key would end up.
    QTest::keyRelease(again ? static_cast<QWidget*>(again) : host.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(pickerOpen(pane));
    EXPECT_EQ(store->inputText(), longText);
}

TEST_F(PlaygroundPaneTest, PickerOverAnEmptyOrMissingIndexSaysSo) {
    // The first round opens a new, empty index file, the second hands the picker no index at all;
    // both must end in the same message and not in an empty list.
    for (const bool missing : {false, true}) {
        index = missing ? nullptr : std::make_shared<TranscriptSearchIndex>(indexPath);
        QWidget* pane = show();
        HistoryPickerSheet* sheet = openPicker(pane);
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(find<QLabel>(sheet, "historyPicker.empty")->isVisible()) << missing;
        EXPECT_FALSE(find(sheet, "historyPicker.list")->isVisible()) << missing;
        QTest::mouseClick(find<QPushButton>(sheet, "historyPicker.cancel"), Qt::LeftButton);
        settle();
        EXPECT_FALSE(pickerOpen(pane));
    }
}

}  // namespace
}  // namespace tv
