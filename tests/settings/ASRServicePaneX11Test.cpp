// The ASR Service pane over the real view model, settings file and (in-memory) credential store,
// driven with keys and clicks.
#include "config/DataLocation.h"
#include "config/EndpointURL.h"
#include "config/PreferencesFixture.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PaneHost.h"
#include "settings/SlowKeyring.h"
#include "settings/WindowTestSupport.h"
#include "settings/panes/ASRServicePane.h"
#include "settings/panes/SettingsPanes.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace tv {
namespace {

using test::holdKey;
using test::settle;
using test::SlowCredentialStore;
using test::StallMeter;
using test::typeFast;
using test::typeText;

// The view model's test handler, answering when the test says so.
struct LaterAnswer {
    // The lambda points back at this object, so it must not be called once the object is gone.
    // Each call overwrites the kept completion, so two tests running at once need two objects, as
    // the test of the result line has.
    PreferencesViewModel::ConnectionTest handler() {
        return [this](PreferencesViewModel::Completion done) {
            ++calls;
            // Nothing is answered here. The caller decides when the test ends by calling pending
            // itself, which lets it look at the state in between and answer in any order.
            pending = std::move(done);
        };
    }
    // Still 0 at the end proves that no connection test was started.
    int calls = 0;
    // Holds nothing to call until the handler has run once.
    PreferencesViewModel::Completion pending;
};

// Rebuilds widgets and model separately: show() replaces the window each time but keeps a living
// view model. What a second pane shows therefore comes from the model and the store, not from the
// old widgets.
class ASRPaneTest : public test::PaneFixture {
protected:

    // A new pane (as a section switch makes one) over the view model, in a focused window.
    ASRServicePane* show() {
        // A test that wants a model built from freshly stored settings has to reset vm before it
        // calls show().
        if (!vm) vm = std::make_unique<PreferencesViewModel>();
        // Assigning the new window destroys the old one with its pane and fields, so widget
        // pointers taken from an earlier show() must not be used afterwards.
        host = std::make_unique<QWidget>();
        host->resize(700, 900);
        auto* layout = new QVBoxLayout(host.get());
        layout->setAlignment(Qt::AlignTop);
        // Goes through the factory, so the cast also checks that this section yields this kind of
        // pane.
        auto* pane = dynamic_cast<ASRServicePane*>(makeSettingsPane(PreferencesSection::AsrService, *vm, services));
        EXPECT_NE(pane, nullptr);
        layout->addWidget(pane);
        // Keys and focus changes reach the fields only in an active window.
        EXPECT_TRUE(test::showAndActivate(host.get()));
        settle();
        return pane;
    }

    // The rows on screen, in order.
    QStringList rowTitles(ASRServicePane* pane) const {
        // The order is that of providersSupportingASR(), the same one kAllTitles is written in, so
        // the two lists can be compared as they are.
        QStringList titles;
        // A row that is missing and a row that is merely not visible count the same: neither gives
        // a title.
        for (Provider p : providersSupportingASR())
            if (AccordionRow* row = pane->row(p); row && row->isVisible()) titles << row->state().title;
        return titles;
    }
    // An empty answer stands for a hidden label as well as for a blank one, so a case expecting an
    // empty subtitle accepts both. A label that does not exist at all fails the test.
    QString subtitle(ASRServicePane* pane, Provider p) const {
        auto* label = pane->findChild<QLabel*>(QStringLiteral("asr.") + rawValue(p) + ".subtitle");
        EXPECT_NE(label, nullptr);
        return label && label->isVisible() ? label->text() : QString();
    }
    // The assertion returns from this helper only. The test is marked as failed, but the caller
    // goes on with its next line.
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::qWait(20);  // lets a row removed by its own button go
        settle();
    }
    // T is left at QWidget where only a click or focus is needed. A missing child is reported here
    // but null still comes back, so a caller that goes on to use the pointer has to check it.
    template <class T = QWidget>
    T* part(QWidget* pane, const QString& name) {
        T* found = pane->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Reads the entries off the menu's actions without opening it, so no popup takes the input
    // from the window.
    QStringList menuTitles(ASRServicePane* pane) const {
        QStringList titles;
        for (QAction* a : pane->addButton()->menu()->actions()) titles << a->text();
        return titles;
    }

    PaneServices services;
};

// Order counts, as the rows and the menu are both compared with this list as a whole. A further
// ASR provider needs its title here at its place in providersSupportingASR(), and changes the
// count of eight rows expected after one is hidden.
const QStringList kAllTitles{"Local Whisper", "Volcengine Doubao ASR", "Alibaba Fun-ASR", "Deepgram", "Soniox",
                             "Tencent ASR", "AssemblyAI", QString::fromUtf8("iFlytek 讯飞"), "Speechmatics"};

// Opening the pane must be a pure read: whatever the stored provider, the right row is open and
// marked, and no setting is written on the way.
TEST_F(ASRPaneTest, OpensWithTheActiveRowOpenAndTheDefaultsShown) {
    struct Case {
        const char* stored;  // "asrProvider", none for a first start
        Provider open;
    };
    for (const Case& c : {Case{nullptr, Provider::LocalWhisper}, Case{"deepgram", Provider::Deepgram}}) {
        SCOPED_TRACE(rawValue(c.open).toStdString());
        // The model goes before the settings are cleared, so that show() builds a new one from
        // this case's values and not from what the last case left in memory.
        vm.reset();
        clearDomain();
        if (c.stored) storeRaw("asrProvider", c.stored);
        // Emptied after the case's own writes, so the check at the end of the loop counts only
        // what opening the pane posts.
        posted.clear();
        ASRServicePane* pane = show();
        EXPECT_EQ(rowTitles(pane).join(", ").toStdString(), kAllTitles.join(", ").toStdString());
        EXPECT_EQ(pane->expanded(), QSet<Provider>{c.open});
        for (Provider p : providersSupportingASR()) {
            // A collapsed row has no detail widget at all. Fields, captions and badges can be
            // looked up only while their row is open.
            EXPECT_EQ(pane->row(p)->detail() != nullptr, p == c.open) << rawValue(p).toStdString();
            EXPECT_EQ(pane->row(p)->state().isActive, p == c.open) << rawValue(p).toStdString();
        }
        // The button offers hidden providers, and none is hidden yet.
        EXPECT_FALSE(pane->addButton()->isVisible());
        EXPECT_EQ(subtitle(pane, Provider::LocalWhisper), "Large v3 Turbo");
        EXPECT_EQ(subtitle(pane, Provider::Volcengine), "Needs App ID + Access Key");
        EXPECT_EQ(subtitle(pane, Provider::Speechmatics), "Needs API key");
        EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();
    }

    // Deepgram's placeholders and caption name the defaults and the host the backend uses.
    ASRServicePane* pane = show();
    // The loop's last case left deepgram stored and its model alive, so this pane opens on
    // Deepgram's row and its fields exist without a click.
    EXPECT_EQ(part<QLineEdit>(pane, "deepgramModel.field")->placeholderText(), "nova-2");
    const QString caption = part<QLabel>(pane, "asr.deepgram.caption")->text();
    // Only the beginning is pinned; the rest of the caption may change without touching this test.
    EXPECT_TRUE(caption.startsWith("Token from console.deepgram.com (Project Settings")) << caption.toStdString();
    EXPECT_EQ(part<QLabel>(pane, "asr.deepgram.vocabulary.headline")->text(), "Vocabulary: inline.");

    // Collapsed by the user, then the section shown again: the active row opens once more.
    click(part(pane, "asr.deepgram.header"));
    EXPECT_TRUE(pane->expanded().isEmpty());
    EXPECT_EQ(pane->row(Provider::Deepgram)->detail(), nullptr);
    pane = show();
    EXPECT_NE(pane->row(Provider::Deepgram)->detail(), nullptr);
}

// Two of the expected details are taken from vocabularySupport(), so they follow its wording,
// while Deepgram's detail and the three headlines are fixed here.
TEST_F(ASRPaneTest, BadgeSaysHowTheProviderTakesTheVocabulary) {
    struct Case {
        Provider provider;
        QString headline;
        QString detail;
    };
    const Case cases[] = {
        {Provider::Dashscope, "Vocabulary: server-side.", vocabularySupport(Provider::Dashscope).text},
        {Provider::AssemblyAI, "Vocabulary: not at ASR layer.", vocabularySupport(Provider::AssemblyAI).text},
        {Provider::Deepgram, "Vocabulary: inline.", "Your vocabulary.txt is sent on every session."},
    };
    ASRServicePane* pane = show();
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.provider).toStdString());
        const QString badge = QStringLiteral("asr.") + rawValue(c.provider) + ".vocabulary";
        // Opening the row builds the detail that holds the badge, so the click has to come before
        // the two lookups below.
        click(part(pane, QStringLiteral("asr.") + rawValue(c.provider) + ".header"));
        // Without this, an empty support text would match an empty label and the case would pass
        // having shown nothing.
        EXPECT_FALSE(c.detail.isEmpty());
        EXPECT_EQ(part<QLabel>(pane, badge + ".headline")->text(), c.headline);
        EXPECT_EQ(part<QLabel>(pane, badge + ".detail")->text(), c.detail);
    }
}

// Nothing is stored, so Local Whisper is the active row and its picker is there without opening
// anything.
TEST_F(ASRPaneTest, WhisperPickerOffersTheSixModelsAndFollowsAChoiceMadeElsewhere) {
    ASRServicePane* pane = show();
    auto* picker = part<QComboBox>(pane, "modelChoice");
    ASSERT_NE(picker, nullptr);
    // Fatal, because the entry at index 5 is read next.
    ASSERT_EQ(picker->count(), 6);
    EXPECT_EQ(picker->itemText(0), "Tiny (75 MB, fastest, low accuracy)");
    EXPECT_EQ(picker->itemText(5), "Large v3 Turbo (1.6 GB, fast + accurate)");
    EXPECT_TRUE(part<QLabel>(pane, "asr.local_whisper.caption")->text().contains(DataLocation::modelsDownloadBase()));

    // The tray writes the store; the view model picks it up from the change notification.
    store.setModelChoice(ModelChoice::Small);
    // The change comes in through the event loop, so it has to run before the widgets are read.
    settle();
    EXPECT_EQ(picker->currentText(), "Small (500 MB, balanced)");
    // The row uses a short name where the picker adds size and character: "Small" against "Small
    // (500 MB, balanced)".
    EXPECT_EQ(subtitle(pane, Provider::LocalWhisper), "Small");
}

// The setters are called on the model while the pane is already open, so each case also checks
// that a row follows a change it did not make itself.
TEST_F(ASRPaneTest, SubtitlesNameTheModelOrTheMissingCredentials) {
    struct Case {
        const char* what;
        Provider provider;
        // Runs after show(), on the model that the pane is bound to.
        std::function<void(PreferencesViewModel&)> set;
        QString subtitle;
    };
    const Case cases[] = {
        {"speechmatics key, blank language, default point", Provider::Speechmatics,
         [](auto& m) { m.setSpeechmaticsAPIKey("k"); }, QString::fromUtf8("auto · enhanced")},
        {"speechmatics language and point", Provider::Speechmatics,
         [](auto& m) {
             // Both parts set by hand replace both defaults. With the key alone, as in the case
             // above, the same row reads "auto" and "enhanced".
             m.setSpeechmaticsAPIKey("k");
             m.setSpeechmaticsLanguage("cmn");
             m.setSpeechmaticsOperatingPoint("standard");
         },
         QString::fromUtf8("cmn · standard")},
        {"tencent all three, blank engine", Provider::Tencent,
         [](auto& m) {
             m.setTencentAppID("1");
             m.setTencentSecretID("AKIDx");
             m.setTencentSecretKey("s");
         },
         "auto"},
        {"tencent without its key", Provider::Tencent,
         [](auto& m) {
             // An engine is chosen but the secret key is missing. The missing credential wins, so
             // the row does not name "16k_en".
             m.setTencentAppID("1");
             m.setTencentSecretID("AKIDx");
             m.setTencentEngineModel("16k_en");
         },
         "Needs AppID + SecretId + SecretKey"},
        {"dashscope key, model cleared", Provider::Dashscope,
         [](auto& m) {
             m.setDashscopeAPIKey("sk-1");
             // A cleared model is not a missing credential: the row has nothing to name, yet it
             // must not claim to need anything.
             m.setDashscopeModel("");
         },
         ""},
        {"volcengine both", Provider::Volcengine,
         [](auto& m) {
             // This row names no model, so complete credentials show as a plain "Configured".
             m.setVolcengineAppID("1");
             m.setVolcengineAccessToken("t");
         },
         "Configured"},
        {"volcengine token only", Provider::Volcengine, [](auto& m) { m.setVolcengineAccessToken("t"); },
         "Needs App ID + Access Key"},
        {"iflytek both, blank language", Provider::Iflytek,
         [](auto& m) {
             m.setIflytekAppID("1");
             m.setIflytekAPIKey("k");
         },
         "auto"},
        {"iflytek key only", Provider::Iflytek, [](auto& m) { m.setIflytekAPIKey("k"); }, "Needs APPID + APIKey"},
        {"assemblyai key", Provider::AssemblyAI, [](auto& m) { m.setAssemblyAIAPIKey("k"); },
         "Universal-Streaming v3"},
        {"soniox key, default model", Provider::Soniox, [](auto& m) { m.setSonioxAPIKey("k"); }, "stt-rt-preview"},
        {"whisper model", Provider::LocalWhisper, [](auto& m) { m.setModelChoice(ModelChoice::Tiny); }, "Tiny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.reset();
        clearDomain();
        // A fresh store for each case. With a shared one, "tencent without its key" would still
        // find the secret key "s" of the case before it and count as configured.
        credentials = std::make_shared<InMemoryCredentialStore>();
        store.setCredentialStore(credentials);
        ASRServicePane* pane = show();
        c.set(*vm);
        // Read straight after the setters without running the event loop, so the row has to be
        // updated within the setter's own call.
        EXPECT_EQ(subtitle(pane, c.provider), c.subtitle);
        // The row says "Needs" exactly when dictation would refuse the provider.
        EXPECT_EQ(c.subtitle.startsWith("Needs"), !isASRConfigured(c.provider));
    }
}

TEST_F(ASRPaneTest, TypedKeyChangesTheSubtitleAtOnceAndGoesToTheCredentialStoreOnly) {
    storeRaw("asrProvider", "deepgram");
    ASRServicePane* pane = show();
    auto* field = part<QLineEdit>(pane, "deepgramAPIKey.field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(subtitle(pane, Provider::Deepgram), "Needs API key");

    field->setFocus();
    typeText(field, "d");
    // One character is enough to count as a key. This is read right after the keystroke, without
    // waiting for the write to end.
    EXPECT_EQ(subtitle(pane, Provider::Deepgram), "nova-2");
    typeText(field, "gkey42");
    // Credential writes end later than the keystrokes that cause them, so the store is read only
    // once none is pending. By then it holds "d" and "gkey42" joined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->credentialWritesPending(); }, 10000));
    EXPECT_EQ(credentials->items().value("deepgramAPIKey"), "dgkey42");
    EXPECT_FALSE(settingsFileText().contains("dgkey42"));

    // Return in a field submits nothing: no write, no test.
    LaterAnswer test;
    // A press without a handler would leave no trace, so one that counts is set before Return is
    // tried.
    vm->onTestDeepgramASRConnection = test.handler();
    // Typing has posted changes of its own; from here on only those caused by Return count.
    posted.clear();
    holdKey(field, Qt::Key_Return);
    // The model is an ordinary setting and not a credential, so Return is tried on both kinds of
    // field.
    holdKey(part(pane, "deepgramModel.field"), Qt::Key_Return);
    settle();
    EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();
    EXPECT_EQ(test.calls, 0);
}

// The cases whose keyring answers on the writer's thread: a suite of their own for the thread
// sanitizer's run.
class ASRPaneKeyringTest : public ASRPaneTest {};

// Types in three rounds against a keyring that is slow or refuses, and checks after each that the
// field, the error label, the store's answer and the keyring's content agree.
TEST_F(ASRPaneKeyringTest, KeystrokesNeverWaitForTheKeyringAndWhatIsStoredIsWhatWasTyped) {
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        bool refuseEveryOther;
        // The slow keyring is asked once a round, so 3. The refusing one turns down the first
        // write; "X" belongs to the same edit and asks nothing; "Y" starts a new edit whose write
        // goes through, so 2.
        int asks;  // of the keyring, over the three rounds
    };
    for (const Case& c : {Case{"writes take 2 s", std::chrono::milliseconds(2000), false, 3},
                          Case{"every other write refused", std::chrono::milliseconds(0), true, 2}}) {
        SCOPED_TRACE(c.name);
        auto keyring = std::make_shared<SlowCredentialStore>(c.delay, c.refuseEveryOther);
        // Set before the model and pane are made, so that nothing of this case goes to the keyring
        // used before.
        PreferencesStore::shared().setCredentialStore(keyring);
        storeRaw("asrProvider", "deepgram");
        vm.reset();
        ASRServicePane* pane = show();
        auto* field = part<QLineEdit>(pane, "deepgramAPIKey.field");
        auto* error = part<QLabel>(pane, "deepgramAPIKey.error");
        ASSERT_TRUE(field && error);
        field->setFocus();

        // A pause, then Return, in one edit; then a new edit, ended by a pause. Once refused, the
        // rest of an edit asks nothing, so the refusal stays until the next edit.
        for (const auto& [typed, returnAfter] :
             {std::pair{QString("sk-0123456789"), false}, {QString("X"), true}, {QString("Y"), false}}) {
            // Made before the typing and read after it, so it covers the keystrokes and the Return
            // that may follow.
            StallMeter meter;
            typeFast(field, typed);
            // A test or a dictation started now uses the field's text, stored or not yet.
            EXPECT_EQ(PreferencesStore::shared().credential("deepgramAPIKey"), field->text());
            if (returnAfter) holdKey(field, Qt::Key_Return);
            // A write made on this thread would stall it for the full 2000 ms of the slow case.
            // The limit of 1000 tells the two apart and leaves room for a busy machine.
            EXPECT_LT(meter.longestMs(), 1000);
            // Covers the pause that ends the typing as well as the write of 2 s that follows it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->credentialWritesPending(); }, 20000));
            settle();
            const QString stored = keyring->items().value("deepgramAPIKey");
            // Both outcomes are allowed in a round, but they must not mix: a visible error goes
            // with a keyring that lacks the field's text, a hidden one with a keyring that has
            // exactly that text.
            if (error->isVisible()) {
                EXPECT_EQ(error->text(), SlowCredentialStore::kRefusal);
                EXPECT_NE(stored, field->text());
            } else {
                EXPECT_EQ(stored, field->text());
            }
            // While the write was pending, the store answered with the typed text. Once it is
            // settled, a refused text no longer counts and the answer is what the keyring really
            // holds.
            EXPECT_EQ(PreferencesStore::shared().credential("deepgramAPIKey"), stored);
        }
        // One write per pause or Return, not one per key: a locked keyring asks once per edit.
        EXPECT_EQ(keyring->writes(), c.asks);
        EXPECT_FALSE(error->isVisible());  // the last write went through
        // The pane refers to the model, so the window goes first, and both are gone before the
        // next case puts another keyring in place.
        host.reset();
        vm.reset();
    }
}

TEST_F(ASRPaneKeyringTest, AKeyTypedJustBeforeTheWindowGoesIsStillStored) {
    // At 300 ms a write, the first is meant to be still running while the second text is typed and
    // the window closes.
    auto keyring = std::make_shared<SlowCredentialStore>(std::chrono::milliseconds(300), false);
    PreferencesStore::shared().setCredentialStore(keyring);
    storeRaw("asrProvider", "deepgram");
    ASRServicePane* pane = show();
    auto* field = part<QLineEdit>(pane, "deepgramAPIKey.field");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    typeFast(field, "sk-first");
    holdKey(field, Qt::Key_Return);  // the first write runs
    typeFast(field, "-second");      // and the latest text waits behind it, unwritten
    host.reset();
    vm.reset();  // the model's end writes it; its outcome finds nobody to tell
    // Asked of the shared store, because the model that handed over the text no longer exists and
    // cannot be waited for.
    ASSERT_TRUE(PreferencesStore::shared().finishCredentialWrites(std::chrono::seconds(10)));
    // Delivers anything the finished writes have posted to this thread, so that a call into the
    // destroyed model would show up inside this test.
    settle();
    EXPECT_EQ(keyring->items().value("deepgramAPIKey"), "sk-first-second");
    EXPECT_EQ(PreferencesStore::shared().credential("deepgramAPIKey"), "sk-first-second");
}

TEST_F(ASRPaneTest, RadioSetsTheProviderAndTrashHidesUntilTheMenuBringsItBack) {
    ASRServicePane* pane = show();
    // The indicator works on a closed row: Soniox becomes active without being opened first.
    click(part(pane, "asr.soniox.indicator"));
    EXPECT_EQ(raw("asrProvider"), "soniox");
    EXPECT_FALSE(pane->row(Provider::LocalWhisper)->state().isActive);
    EXPECT_TRUE(pane->row(Provider::Soniox)->state().isActive);

    // Hiding the active provider keeps it active; no row is marked.
    click(part(pane, "asr.soniox.delete"));
    // Eight of the nine rows are left.
    EXPECT_EQ(rowTitles(pane).size(), 8);
    EXPECT_FALSE(rowTitles(pane).contains("Soniox"));
    EXPECT_EQ(raw("hiddenProviders"), "soniox");
    EXPECT_EQ(raw("asrProvider"), "soniox");
    for (Provider p : providersSupportingASR())
        if (AccordionRow* row = pane->row(p)) {
            EXPECT_FALSE(row->state().isActive);
        }
    EXPECT_TRUE(pane->addButton()->isVisible());
    EXPECT_EQ(menuTitles(pane), QStringList{"Soniox"});

    // Triggers the entry directly; an open popup would grab mouse and keyboard.
    pane->addButton()->menu()->actions().first()->trigger();
    settle();
    EXPECT_EQ(rowTitles(pane), kAllTitles);
    // The mark is back without another click, because hiding the row never changed the stored
    // provider.
    EXPECT_TRUE(pane->row(Provider::Soniox)->state().isActive);
    EXPECT_FALSE(pane->addButton()->isVisible());
    EXPECT_EQ(raw("hiddenProviders"), "");
}

TEST_F(ASRPaneTest, AllNineHiddenLeaveOnlyTheMenuAndLLMRowsStayOutOfIt) {
    // Made here and not by show(), which keeps a model it finds, so that Doubao is already hidden
    // when the pane is built.
    vm = std::make_unique<PreferencesViewModel>();
    vm->hideProvider(Provider::Doubao);  // hidden from the LLM Service pane
    ASRServicePane* pane = show();
    EXPECT_FALSE(pane->addButton()->isVisible());

    // Walks the fixed provider list and looks up each button by name just before its click, so
    // rows that disappear on the way do not disturb the loop. The active Local Whisper row can be
    // hidden like the others.
    for (Provider p : providersSupportingASR()) click(part(pane, QStringLiteral("asr.") + rawValue(p) + ".delete"));
    EXPECT_TRUE(rowTitles(pane).isEmpty());
    EXPECT_TRUE(pane->addButton()->isVisible());
    // The menu lists the hidden ASR providers in their usual order. Doubao is hidden too, yet must
    // not appear.
    EXPECT_EQ(menuTitles(pane), kAllTitles);
    EXPECT_EQ(vm->asrProvider(), Provider::LocalWhisper);
    // Local Whisper is still only the default: hiding the active row stores no provider, neither
    // this one nor a substitute.
    EXPECT_FALSE(raw("asrProvider").isValid());
}

TEST_F(ASRPaneTest, TestRowShowsTestingThenTheLineOfTheTestThatEndsLast) {
    storeRaw("asrProvider", "soniox");
    ASRServicePane* pane = show();
    auto* button = part<QPushButton>(pane, "sonioxASRTestResult.button");
    auto* result = part<QLabel>(pane, "sonioxASRTestResult.result");
    ASSERT_TRUE(button && result);

    click(button);  // no handler: nothing changes
    EXPECT_FALSE(result->isVisible());

    // One object for each test, since both are open at the same time and each completion has to
    // stay reachable.
    LaterAnswer first, second;
    vm->onTestSonioxASRConnection = first.handler();
    click(button);
    EXPECT_TRUE(result->isVisible());
    EXPECT_EQ(result->text(), "Testing...");
    // A running test does not lock the button, and that is why two of them can overlap.
    EXPECT_TRUE(button->isEnabled());
    // The first completion is already kept in its own object, so changing the handler affects only
    // the click that follows.
    vm->onTestSonioxASRConnection = second.handler();
    click(button);
    QTest::qWait(150);
    // The test started last is answered first. The line then belongs to whichever answer comes
    // later, whatever the order of the starts.
    second.pending(QStringLiteral("Failed after 0.15 s: Soniox API key is missing or invalid."));
    settle();
    first.pending(QString::fromUtf8("OK · 0.40 s · handshake succeeded."));
    settle();
    EXPECT_EQ(result->text(), QString::fromUtf8("OK · 0.40 s · handshake succeeded."));

    // The line lives in the view model: a new pane shows it.
    pane = show();
    EXPECT_EQ(part<QLabel>(pane, "sonioxASRTestResult.result")->text(),
              QString::fromUtf8("OK · 0.40 s · handshake succeeded."));
}

// The expected note is computed from the field's text with endpointFieldNote(), and the fixed
// texts further down then make sure that those notes say the right thing.
TEST_F(ASRPaneTest, SpeechmaticsNoteFollowsEveryKeystroke) {
    storeRaw("asrProvider", "speechmatics");
    ASRServicePane* pane = show();
    auto* field = part<QLineEdit>(pane, "speechmaticsEndpoint.field");
    auto* note = part<QLabel>(pane, "speechmaticsEndpoint.note");
    ASSERT_TRUE(field && note);
    EXPECT_EQ(field->placeholderText(), "blank = wss://eu.rt.speechmatics.com/v2");
    EXPECT_FALSE(note->isVisible());

    field->setFocus();
    QStringList seen;
    // Typed one character at a time, because the note has to be compared after each of them.
    for (const QChar c : QStringLiteral("ws://a.test")) {
        typeText(field, QString(c));
        EXPECT_EQ(note->text(), endpointFieldNote(field->text(), EndpointKind::WebSocket)) << field->text().toStdString();
        // Keeps a note only when it differs from the one before, so the eleven keystrokes leave
        // two entries.
        if (seen.isEmpty() || seen.last() != note->text()) seen << note->text();
    }
    // The warning only informs: the address is stored although the note is still showing.
    EXPECT_EQ(raw("speechmaticsEndpoint"), "ws://a.test");
    // Not a URL while the scheme is being typed, then the warning about clear text.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen.first().startsWith("Not a wss:// or ws:// URL"));
    EXPECT_TRUE(seen.last().contains("unencrypted"));
    EXPECT_TRUE(note->isVisible());

    field->setCursorPosition(2);
    typeText(field, "s");
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(raw("speechmaticsEndpoint"), "wss://a.test");
}

TEST_F(ASRPaneTest, TabVisitsEveryControlInReadingOrder) {
    storeRaw("asrProvider", "deepgram");
    ASRServicePane* pane = show();
    // A row opened later: its controls come right after its header, not at the end.
    click(part(pane, "asr.soniox.header"));

    // Each of the nine rows has three stops, open or not, and the two open rows add four each
    // between their own controls and the next row: 35 in all.
    QStringList expected;
    for (Provider p : providersSupportingASR()) {
        const QString row = QStringLiteral("asr.") + rawValue(p);
        expected << row + ".indicator" << row + ".header" << row + ".delete";
        if (p == Provider::Deepgram)
            expected << "deepgramAPIKey.field" << "deepgramAPIKey.reveal" << "deepgramModel.field"
                     << "deepgramASRTestResult.button";
        if (p == Provider::Soniox)
            expected << "sonioxAPIKey.field" << "sonioxAPIKey.reveal" << "sonioxModel.field"
                     << "sonioxASRTestResult.button";
    }
    part(pane, expected.first())->setFocus(Qt::TabFocusReason);
    settle();
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // The name is taken before Tab is pressed, so the first entry is the control focused above
        // and each later one is where the previous Tab led.
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        holdKey(QApplication::focusWidget(), Qt::Key_Tab, {}, 100);
    }
    // Compared as one line of text, so a failure prints both routes in full and shows where they
    // part.
    EXPECT_EQ(visited.join(' ').toStdString(), expected.join(' ').toStdString());
}

}  // namespace
}  // namespace tv
