/*
 * Drives the language model settings pane with synthetic mouse and key events and checks both what
 * its rows show and what reaches the preferences store. A test first fills the store and then
 * calls show(), which builds a new view model and pane over it, so what was stored before is what
 * the pane starts from. Controls are then found by object name: the row's name, such as
 * "provider.doubao" or "endpoint." plus an id, followed by the part, such as ".delete". `posted`
 * gathers the names of the settings written, so it is cleared after setup to leave just what the
 * interaction wrote. The keyring suite swaps in a slow credential store to measure what typing
 * costs the GUI thread.
 */
#include "settings/panes/LLMServicePane.h"

#include "config/Uuid.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/AccordionRow.h"
#include "settings/panes/SettingsPanes.h"

#include "config/PreferencesFixture.h"
#include "settings/PaneHost.h"
#include "settings/SlowKeyring.h"
#include "settings/WindowTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tv {
namespace {

using test::holdKey;
using test::settle;
using test::typeText;

// No login item, and none is ever made: the pane never touches it.
class NoLoginItem : public LoginItemService {
public:
    LoginItemStatus status() const override { return LoginItemStatus::NotRegistered; }
    bool registerItem(QString*) override { return false; }
    bool unregisterItem(QString*) override { return true; }
};

// shownRows, activeRow and openRows read the live widgets, while raw, store and posted tell what
// was written. A test compares the two sides, so a row that looks right over a wrong store still
// fails.
class LLMPaneTest : public test::PaneFixture {
protected:

    // Endpoints stored as another writer left them, keys in the credential store.
    void storeEndpoints(const QList<OpenAICompatEndpoint>& list) {
        // With every id in the set, each endpoint's key is stored along with the list. The delete
        // test depends on this when it looks for "sk-first" among the credentials.
        QSet<QUuid> keys;
        for (const auto& e : list) keys.insert(e.id);
        ASSERT_TRUE(store.setOpenAICompatEndpoints(list, keys, nullptr));
        // The setup's own write must not count as something the pane did.
        posted.clear();
    }

    // The view model over what is stored now, and the pane (as the window's factory makes it)
    // in a focused window.
    LLMServicePane* show() {
        // The host owns the old pane, which was built over *vm, so it has to go before vm is
        // replaced. This order also lets a test call show() again after changing the store.
        host.reset();
        vm = std::make_unique<PreferencesViewModel>(loginItem);
        host = std::make_unique<QWidget>();
        host->resize(700, 900);
        auto* layout = new QVBoxLayout(host.get());
        layout->setAlignment(Qt::AlignTop);
        auto* pane = dynamic_cast<LLMServicePane*>(makeSettingsPane(PreferencesSection::LlmService, *vm, services));
        // EXPECT with a plain return, because ASSERT compiles only in functions that return void.
        // A null here means the factory gave some other widget for this section.
        EXPECT_NE(pane, nullptr);
        if (!pane) return nullptr;
        layout->addWidget(pane);
        // The window must be active: focus and the key events that follow it depend on that.
        EXPECT_TRUE(test::showAndActivate(host.get()));
        settle();
        return pane;
    }

    // A missing name is reported with the name in the log, and null is returned. Most callers
    // dereference the result at once, so they need the widget to exist, which for a row's fields
    // means that the row is open.
    template <class T = QWidget>
    T* find(const QString& name) const {
        T* found = host->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    AccordionRow* row(const QString& name) const { return find<AccordionRow>(name); }
    // Built from the id rather than the name, so it stays the same while a test types a new name
    // into the row.
    static QString endpointRow(const OpenAICompatEndpoint& e) { return QStringLiteral("endpoint.") + uuidString(e.id); }

    // The rows in the order shown, by object name.
    QStringList shownRows() const {
        QStringList out;
        auto* box = find<QWidget>(QStringLiteral("llmRows"));
        // Goes through the layout, since its order is the one on screen; the order of the child
        // objects says nothing about position. Items without a widget are skipped.
        for (int i = 0; box && i < box->layout()->count(); ++i)
            if (QWidget* w = box->layout()->itemAt(i)->widget()) out << w->objectName();
        return out;
    }
    // Empty when no row is active, as value(0) of an empty list is an empty string. More than one
    // active row is a failure in itself, whichever test asks.
    QString activeRow() const {
        QStringList active;
        for (const QString& name : shownRows())
            if (row(name)->state().isActive) active << name;
        EXPECT_LE(active.size(), 1);
        return active.value(0);
    }
    // A row counts as open when it has a detail widget.
    QStringList openRows() const {
        QStringList out;
        for (const QString& name : shownRows())
            if (row(name)->detail()) out << name;
        return out;
    }

    // ASSERT leaves only this helper, so after a missing widget the test goes on with its next
    // line. Settling afterwards lets queued updates finish before the caller looks at rows or
    // store.
    void click(const QString& name) {
        QWidget* w = find(name);
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }

    // Opens the Add menu as a click does; `pick` names the entry to choose, empty to read it and
    // close it. Returns the entries as shown ("[section]" for a section's heading).
    QStringList addMenu(const QString& pick = {}) {
        QStringList entries;
        bool done = false;
        // Scheduled before the click, because a tool button's menu runs an event loop of its own
        // and the click may not return until the menu is closed. The timer fires inside that loop,
        // when the menu is up.
        QTimer::singleShot(200, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without a popup `done` stays false, and the wait below ends in a failure after two
            // seconds.
            if (!menu) return;
            for (QAction* a : menu->actions())
                entries << (a->isSeparator() ? QStringLiteral("[%1]").arg(a->text()) : a->text());
            // The entry is found by its object name, not its text. A pick that isn't in the menu
            // closes it just as an empty one does, since an open menu would hold up the test.
            QAction* entry = pick.isEmpty() ? nullptr : menu->findChild<QAction*>(pick);
            if (entry)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
            else
                menu->close();
            done = true;
        });
        QTest::mouseClick(find<QToolButton>(QStringLiteral("addProvider")), Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return done; }, 2000);
        EXPECT_TRUE(done);
        settle();
        return entries;
    }

    // Taken from the presets themselves, so the expected menu follows any change to that list.
    static QStringList templateEntries() {
        QStringList out{QStringLiteral("[OpenAI-compatible]")};
        for (const auto& p : OpenAICompatPreset::all()) out << p.displayName;
        return out;
    }

    NoLoginItem loginItem;
    PaneServices services;
    // The two endpoints differ in key, address and model, so any of these seen in a row or in the
    // credentials tells which endpoint it came from.
    const OpenAICompatEndpoint first =
        OpenAICompatEndpoint::make("First", "https://one.example/v1", "sk-first", "gpt-4o-mini");
    const OpenAICompatEndpoint second =
        OpenAICompatEndpoint::make("Second", "https://two.example/v1", "sk-second", "deepseek-chat");
};

TEST_F(LLMPaneTest, RowsAndTheActiveRowFollowWhatIsStored) {
    struct Case {
        const char* what;
        Provider provider;
        QList<OpenAICompatEndpoint> endpoints;
        std::optional<QUuid> activeID;
        QSet<Provider> hidden;
        QString active;  // also the one row open on show; empty: none
    };
    const QString secondRow = endpointRow(second);
    // A stale id matches neither endpoint, and the first one is shown as active instead. In the
    // last case an endpoint id is stored too, but the provider is a hidden built-in, so no row is
    // active: the id counts only while the provider is the compatible one.
    const Case cases[] = {
        {"first start", Provider::LocalMLX, {}, std::nullopt, {}, "provider.local_mlx"},
        {"active endpoint", Provider::OpenAICompat, {first, second}, second.id, {}, secondRow},
        {"stale active id", Provider::OpenAICompat, {first, second}, QUuid::createUuid(), {}, endpointRow(first)},
        {"no endpoint at all", Provider::OpenAICompat, {}, std::nullopt, {}, ""},
        {"active built-in hidden", Provider::Doubao, {first}, first.id, {Provider::Doubao}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearDomain();
        store.setLLMProvider(c.provider);
        storeEndpoints(c.endpoints);
        store.setActiveOpenAICompatEndpointID(c.activeID);
        store.setHiddenProviders(c.hidden);
        posted.clear();
        ASSERT_TRUE(show());
        // Built-ins come first in a fixed order, less the hidden ones, then the endpoints as
        // stored. The last case thus expects "provider.local_mlx" and then the row of `first`.
        QStringList rows;
        for (Provider p : {Provider::LocalMLX, Provider::Doubao})
            if (!c.hidden.contains(p)) rows << "provider." + rawValue(p);
        for (const auto& e : c.endpoints) rows << endpointRow(e);
        EXPECT_EQ(shownRows(), rows);
        EXPECT_EQ(activeRow(), c.active);
        EXPECT_EQ(openRows(), c.active.isEmpty() ? QStringList() : QStringList{c.active});
        // Showing the pane only reads. The fallback for a stale id is displayed but not written
        // back.
        EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();
    }

    // First start as a person sees it.
    clearDomain();
    show();
    EXPECT_EQ(row("provider.local_mlx")->state().title, "Local LLM (Qwen)");
    EXPECT_EQ(row("provider.local_mlx")->state().subtitle, "Qwen 3 4B");
    EXPECT_EQ(row("provider.doubao")->state().subtitle, "Needs API key");
    // With no built-in hidden the menu has no "[Built-in]" section, only the templates.
    EXPECT_EQ(addMenu(), templateEntries());
}

TEST_F(LLMPaneTest, ActivationStoresTheProviderThenTheEndpoint) {
    storeEndpoints({first, second});
    show();
    click(endpointRow(second) + ".indicator");
    // An untouched store has local_mlx as its provider, so both settings change here. The list
    // comparison checks their order as well.
    EXPECT_EQ(posted, (QStringList{"llmProvider", "activeOpenAICompatEndpointID"}));
    EXPECT_EQ(raw("llmProvider"), "openai_compat");
    EXPECT_EQ(raw("activeOpenAICompatEndpointID"), uuidString(second.id));
    EXPECT_EQ(activeRow(), endpointRow(second));

    // A built-in leaves the endpoint id as it is; activation opens and closes nothing.
    posted.clear();
    const QStringList open = openRows();
    click("provider.doubao.indicator");
    EXPECT_EQ(posted, QStringList{"llmProvider"});
    EXPECT_EQ(raw("activeOpenAICompatEndpointID"), uuidString(second.id));
    EXPECT_EQ(activeRow(), "provider.doubao");
    EXPECT_EQ(openRows(), open);
}

TEST_F(LLMPaneTest, DeleteHidesABuiltInOrRemovesAnEndpointWithItsKey) {
    store.setLLMProvider(Provider::OpenAICompat);
    storeEndpoints({first, second});
    store.setActiveOpenAICompatEndpointID(first.id);
    show();
    // Shows that the key was there at all; otherwise its absence after the delete would prove
    // nothing.
    ASSERT_TRUE(credentials->items().values().contains("sk-first"));

    click(endpointRow(first) + ".delete");
    EXPECT_FALSE(credentials->items().values().contains("sk-first"));
    EXPECT_TRUE(credentials->items().values().contains("sk-second"));
    EXPECT_EQ(store.openAICompatEndpoints().size(), 1);
    // The deleted endpoint was the active one, and the remaining one takes its place without a
    // change of provider.
    EXPECT_EQ(activeRow(), endpointRow(second));
    EXPECT_EQ(raw("llmProvider"), "openai_compat");

    // The last endpoint: no row is active, the provider stays.
    click(endpointRow(second) + ".delete");
    // filter("sk-") keeps the values containing that text, so other credentials in the store don't
    // matter.
    EXPECT_TRUE(credentials->items().values().filter("sk-").isEmpty());
    EXPECT_EQ(activeRow(), "");

    // A built-in, open and active: hidden, then back through the menu, closed and active again.
    click("provider.local_mlx.indicator");
    // Activating a row doesn't open it, and a header click toggles, so it is clicked only if the
    // row is still closed.
    if (!row("provider.local_mlx")->detail()) click("provider.local_mlx.header");
    click("provider.local_mlx.delete");
    EXPECT_EQ(shownRows(), QStringList{"provider.doubao"});
    EXPECT_EQ(store.hiddenProviders(), QSet<Provider>{Provider::LocalMLX});
    // Hiding leaves the provider as stored. That is why the row is active again as soon as the
    // menu brings it back.
    EXPECT_EQ(raw("llmProvider"), "local_mlx");
    EXPECT_EQ(addMenu("builtin:local_mlx"), (QStringList{"[Built-in]", "Local LLM (Qwen)"} + templateEntries()));
    // The restored row returns to its fixed place before Doubao, not to the end.
    EXPECT_EQ(shownRows(), (QStringList{"provider.local_mlx", "provider.doubao"}));
    EXPECT_EQ(activeRow(), "provider.local_mlx");
    EXPECT_EQ(openRows(), QStringList());
    EXPECT_TRUE(store.hiddenProviders().isEmpty());
}

TEST_F(LLMPaneTest, AddedEndpointIsLastAndOpenAndItsTitleAndSubtitleFollowTheForm) {
    storeEndpoints({first});
    store.setLLMProvider(Provider::OpenAICompat);
    store.setActiveOpenAICompatEndpointID(first.id);
    show();
    addMenu("template:custom");
    const QStringList rows = shownRows();
    // Two built-ins, `first` and the new endpoint.
    ASSERT_EQ(rows.size(), 4);
    const QString added = rows.last();
    EXPECT_NE(added, endpointRow(first));
    // Opening the new row leaves the one already open as it is.
    EXPECT_EQ(openRows(), (QStringList{endpointRow(first), added}));
    EXPECT_EQ(row(added)->state().title, "Custom");
    EXPECT_EQ(row(added)->state().subtitle, "Needs API key");
    EXPECT_EQ(activeRow(), endpointRow(first));  // a working endpoint stays the active one

    auto* name = find<QLineEdit>(added + ".name.field");
    name->setFocus();
    // Puts the cursor at the end without selecting, so that typing appends to "Custom" instead of
    // replacing it.
    name->end(false);
    QStringList titles;
    // One character at a time, to see the title after each. The space alone already gives "Custom
    // ", so nothing is trimmed while typing.
    for (const QChar c : QStringLiteral(" 2")) {
        typeText(name, QString(c));
        titles << row(added)->state().title;
    }
    holdKey(name, Qt::Key_Backspace);
    titles << row(added)->state().title;
    EXPECT_EQ(titles, (QStringList{"Custom ", "Custom 2", "Custom "}));
    // Had an edit rebuilt the row, focus and cursor would be lost. "Custom " has seven characters,
    // so position 7 is still its end.
    EXPECT_EQ(QApplication::focusWidget(), name);
    EXPECT_EQ(name->cursorPosition(), 7);
    EXPECT_EQ(store.openAICompatEndpoints().last().name, "Custom ");

    typeText(find<QLineEdit>(added + ".apiKey.field"), "k");
    // The subtitle names one missing item at a time, the key before the model, and shows the model
    // once both are there.
    EXPECT_EQ(row(added)->state().subtitle, "Needs model");
    typeText(find<QLineEdit>(added + ".model.field"), "m");
    EXPECT_EQ(row(added)->state().subtitle, "m");

    // The on-device model's picker names the model in its row at once.
    click("provider.local_mlx.header");
    auto* picker = find<QComboBox>("localLLMChoice");
    ASSERT_NE(picker, nullptr);
    picker->setFocus();
    // One step down from the default moves the choice from the 4B model to the 8B one.
    holdKey(picker, Qt::Key_Down);
    settle();
    EXPECT_EQ(raw("localLLMChoice"), "qwen3_8b_4bit");
    EXPECT_EQ(row("provider.local_mlx")->state().subtitle, "Qwen 3 8B");
}

TEST_F(LLMPaneTest, BaseURLFieldsSayAtOnceWhatIsWrongWithTheAddress) {
    store.setLLMProvider(Provider::OpenAICompat);
    storeEndpoints({OpenAICompatEndpoint::make("Blank", "", "k", "m")});
    store.setDoubaoBaseURL("");
    show();
    // Only this row needs opening. The sole endpoint is the active one, and the active row is open
    // from the start.
    click("provider.doubao.header");
    const QString endpointField = endpointRow(store.openAICompatEndpoints().first()) + ".baseURL";
    const QString bad = "Not a https:// or http:// URL with a host.";
    const QString plain = "An http:// address sends the text and the key unencrypted. Use https:// unless the host "
                          "is this machine.";
    for (const QString& name : {QStringLiteral("doubaoBaseURL"), endpointField}) {
        SCOPED_TRACE(name.toStdString());
        auto* field = find<QLineEdit>(name + ".field");
        auto* note = find<QLabel>(name + ".note");
        ASSERT_TRUE(field && note);
        EXPECT_FALSE(note->isVisible());
        field->setFocus();
        QStringList said;
        // A hidden note is recorded as an empty string, so `said` holds one entry per step whether
        // or not there was a note.
        const auto look = [&] { said << (note->isVisible() ? note->text() : QString()); };
        typeText(field, "h");
        look();
        typeText(field, "ttp://x");
        look();
        holdKey(field, Qt::Key_Home);
        for (int i = 0; i < 4; ++i) holdKey(field, Qt::Key_Right);
        typeText(field, "s");
        look();
        // Select all, so the next text replaces the whole address.
        holdKey(field, Qt::Key_A, Qt::ControlModifier);
        typeText(field, "http://localhost:1");
        look();
        holdKey(field, Qt::Key_A, Qt::ControlModifier);
        holdKey(field, Qt::Key_Backspace);
        look();
        EXPECT_EQ(said, (QStringList{bad, plain, "", "", ""}));
    }
}

TEST_F(LLMPaneTest, EachEndpointKeepsItsOwnTestLine) {
    storeEndpoints({first, second});
    show();
    // The completions are kept, not called, so the test decides when each request ends and can end
    // them in the opposite order.
    std::vector<std::pair<QUuid, PreferencesViewModel::Completion>> pending;
    vm->onTestOpenAICompatEndpoint = [&](const OpenAICompatEndpoint& e, PreferencesViewModel::Completion done) {
        pending.emplace_back(e.id, std::move(done));
    };
    const QString a = endpointRow(first), b = endpointRow(second);
    click(a + ".header");
    click(b + ".header");
    const auto line = [&](const QString& r) {
        auto* label = find<QLabel>(r + ".test.result");
        return label && label->isVisible() ? label->text() : QString();
    };
    click(a + ".test.button");
    EXPECT_EQ(line(a), "Testing...");
    EXPECT_EQ(line(b), "");
    click(b + ".test.button");
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].first, first.id);
    EXPECT_EQ(pending[1].first, second.id);
    // The later request finishes first. Only its own row may change, while the other still says
    // "Testing...".
    pending[1].second("OK · 0.4 s · Second");
    settle();
    EXPECT_EQ(line(a), "Testing...");
    EXPECT_EQ(line(b), "OK · 0.4 s · Second");
    pending[0].second("Failed: API key is empty.");
    settle();
    EXPECT_EQ(line(a), "Failed: API key is empty.");
    EXPECT_EQ(line(b), "OK · 0.4 s · Second");

    // Closing and opening a row keeps its line; a new endpoint never shows another's.
    click(a + ".header");
    click(a + ".header");
    EXPECT_EQ(line(a), "Failed: API key is empty.");
    click(a + ".delete");
    addMenu("template:openai");
    EXPECT_EQ(line(shownRows().last()), "");
}

// The cases whose keyring answers on the writer's thread: a suite of their own for the thread
// sanitizer's run.
class LLMPaneKeyringTest : public LLMPaneTest {};

// Typing into an endpoint's fields asks the keyring nothing on the GUI thread, also while another
// endpoint's key, left in the settings file by an older version, still waits to be moved.
TEST_F(LLMPaneKeyringTest, EndpointKeystrokesNeverWaitForTheKeyringAndWhatIsStoredIsWhatWasTyped) {
    // A slow call takes 2000 ms against the 1000 ms allowed below, so the GUI thread waiting for a
    // single one is enough to fail.
    auto keyring = std::make_shared<test::SlowCredentialStore>(std::chrono::milliseconds(2000), false);
    // Seeded directly, so it isn't among the writes counted at the end.
    keyring->seed(uuidString(first.id), "sk-first");
    store.setCredentialStore(keyring);
    QJsonObject legacy = second.toJson();
    legacy.insert("apiKey", "sk-legacy");
    storeRaw("openAICompatEndpoints",
             QString::fromUtf8(QJsonDocument(QJsonArray{first.toJson(), legacy}).toJson(QJsonDocument::Compact)));
    store.setLLMProvider(Provider::OpenAICompat);
    store.setActiveOpenAICompatEndpointID(first.id);
    ASSERT_TRUE(show());
    // Slow only from here on: building the pane may read keys, and typing is what is measured.
    keyring->slowReads(true);
    // Parses the raw setting instead of asking the store for its endpoints, so the check makes no
    // keyring call and shows whether a key is in the file.
    const auto storedElement = [](qsizetype i) {
        return QJsonDocument::fromJson(raw("openAICompatEndpoints").toString().toUtf8()).array().at(i).toObject();
    };

    struct Case {
        const char* field;
        QString typed;
        bool returnAfter;  // else the edit ends with a pause
    };
    // The key is edited twice, once ended by Return and once by a pause: "sk-first" becomes
    // "sk-first-2" and then "sk-first-23". Name and model go to the settings file, not to the
    // keyring.
    for (const Case& c : {Case{"name", " renamed", false}, Case{"apiKey", "-2", true}, Case{"apiKey", "3", false},
                          Case{"model", "-x", false}}) {
        SCOPED_TRACE(c.field);
        auto* field = find<QLineEdit>(endpointRow(first) + "." + c.field + ".field");
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->end(false);
        // Counted as a difference, since building the pane may have made calls of its own.
        const int callsBefore = keyring->guiThreadCalls();
        {
            test::StallMeter meter;
            test::typeFast(field, c.typed);
            if (c.returnAfter) holdKey(field, Qt::Key_Return);
            // Twice the pause gives a delayed write time to begin; without it the wait below could
            // find nothing pending yet and pass too early. The waits run the event loop, so they
            // don't count as stalls themselves.
            QTest::qWait(2 * PreferencesViewModel::kCredentialPause);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->credentialWritesPending(); }, 20000));
            EXPECT_LT(meter.longestMs(), 1000);
        }
        // Catches calls too quick for the stall meter: no keyring call at all may come from this
        // thread.
        EXPECT_EQ(keyring->guiThreadCalls(), callsBefore);
        const QJsonObject stored = storedElement(0);
        if (QLatin1String(c.field) == QLatin1String("apiKey")) {
            // The field holds the earlier edits too, so this compares the whole value and not just
            // the characters typed in this round.
            EXPECT_EQ(keyring->items().value(uuidString(first.id)), field->text());
            EXPECT_FALSE(stored.contains("apiKey"));
        } else {
            EXPECT_EQ(stored.value(QLatin1String(c.field)).toString(), field->text());
        }
        EXPECT_EQ(storedElement(1).value("apiKey").toString(), "sk-legacy");  // a start moves it
    }
    EXPECT_EQ(keyring->writes(), 2);  // the key, once per edit

    // The store may read keys to fill in the endpoints, and that needn't be slow any more.
    keyring->slowReads(false);
    const auto endpoints = store.openAICompatEndpoints();
    ASSERT_EQ(endpoints.size(), 2);
    EXPECT_EQ(endpoints[0].name, "First renamed");
    EXPECT_EQ(endpoints[0].apiKey, "sk-first-23");
    EXPECT_EQ(endpoints[0].model, "gpt-4o-mini-x");
    // The key still waiting in the settings file is already part of what the store returns.
    EXPECT_EQ(endpoints[1].apiKey, "sk-legacy");
    // "sk-first" is also the beginning of both edited keys, so one search covers each value the
    // key has had.
    EXPECT_FALSE(settingsFileText().contains("sk-first"));
}

TEST_F(LLMPaneTest, TabVisitsEveryControlInReadingOrderAndReturnSubmitsNothing) {
    storeEndpoints({first});
    show();
    int tests = 0;
    vm->onTestOpenAICompatEndpoint = [&](const OpenAICompatEndpoint&, PreferencesViewModel::Completion) { ++tests; };
    vm->onTestDoubaoConnection = [&](PreferencesViewModel::Completion) { ++tests; };
    // Opened after the pane was made, and one added: both made after the controls below them.
    click(endpointRow(first) + ".header");
    addMenu("template:ollama");
    const QString added = shownRows().last();
    const auto rowParts = [](const QString& r) { return QStringList{r + ".header", r + ".indicator", r + ".delete"}; };
    const auto endpointParts = [&](const QString& r) {
        return rowParts(r) + QStringList{r + ".name.field", r + ".apiKey.field", r + ".apiKey.reveal",
                                         r + ".baseURL.field", r + ".model.field", r + ".test.button"};
    };
    // The on-device row is open as the active one of a first start, so its picker is in the order.
    // Doubao's row is closed and adds just its three header parts.
    const QStringList order = QStringList{"disableReasoningDuringPolish"} + rowParts("provider.local_mlx") +
                              QStringList{"localLLMChoice"} + rowParts("provider.doubao") +
                              endpointParts(endpointRow(first)) + endpointParts(added) + QStringList{"addProvider"};
    find(order.first())->setFocus(Qt::TabFocusReason);
    settle();
    QStringList visited;
    // One round more than there are controls, so the last entry shows that Tab wraps from the Add
    // button to the first control.
    for (qsizetype i = 0; i <= order.size(); ++i) {
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        holdKey(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Joined into one string, so a failure prints both orders side by side.
    EXPECT_EQ(visited.join(u' '), (order + QStringList{order.first()}).join(u' '));

    posted.clear();
    // One field of an older row and one of the added row. Return must not press a button, store
    // anything or toggle a row, which the counter, `posted` and the open rows check in turn.
    for (const QString& field : {endpointRow(first) + ".name.field", added + ".model.field"}) {
        find(field)->setFocus();
        holdKey(find(field), Qt::Key_Return);
    }
    settle();
    EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();
    EXPECT_EQ(tests, 0);
    EXPECT_EQ(openRows(), (QStringList{"provider.local_mlx", endpointRow(first), added}));
}

}  // namespace
}  // namespace tv
