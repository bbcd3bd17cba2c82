/*
 * Runs the settings controls as real, shown widgets and checks both directions of their bindings.
 * A test typically adds a control to a Host, bound to a BoundValue or to the credential store, and
 * then sends it clicks, keys or accessibility calls. What the user does must turn up in the
 * model's list of writes, while changeFromOutside must reach the control and leave that list as it
 * was. Child widgets are found by object names built from the control's id, such as
 * "deepgramAPIKey.field", so renaming one in a control breaks the tests here.
 */
#include "settings/controls/AccordionRow.h"
#include "settings/controls/HotKeyPickerField.h"
#include "settings/controls/LabeledFields.h"
#include "settings/controls/NativePopUpButton.h"
#include "settings/controls/PaneLayout.h"

#include "config/PreferencesFixture.h"
#include "settings/WindowTestSupport.h"
#include "support/LogCapture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tv {
namespace {

using test::BoundValue;
using test::settle;

// A top-level window that holds the control under test, shown and focused.
class Host {
public:
    // The top alignment keeps the content at its own height, so a lone control is not stretched
    // over the window's 420 pixels.
    Host() {
        window.resize(640, 420);
        layout = new QVBoxLayout(&window);
        layout->setAlignment(Qt::AlignTop);
    }
    // Hands back the pointer in its own type, so a control can be made, added and kept in one
    // expression.
    template <class W>
    W* add(W* w) {
        // Adding reparents the control to the window, which then deletes it with the Host. What a
        // control's callbacks refer to must therefore be declared before the Host in a test.
        layout->addWidget(w);
        return w;
    }
    // Tests wrap the result in ASSERT_TRUE, since key presses mean nothing in a window that did
    // not become active.
    bool show() { return test::showAndActivate(&window); }

    QWidget window;
    QVBoxLayout* layout;
};

// Searches all descendants, by type as well as name: a widget of the right name that is not a T
// counts as missing. It uses EXPECT because gtest's ASSERT macros do not compile in a function
// that returns a value.
template <class T = QWidget>
T* find(QWidget& root, const QString& name) {
    T* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

class ControlsTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        TV_REQUIRE_X();
    }
};

// --- Secret field against the real credential path.

class SecretFieldTest : public ControlsTest {
protected:
    // The getter reads the store at each call, so a row made later shows what an earlier one
    // wrote. Two of the lambdas hold the fixture's pointer, which is valid because the Host, a
    // local of the test body, goes first.
    Binding<QString> credentialBinding(const QString& key) {
        Binding<QString> b;
        b.get = [key] { return PreferencesStore::shared().credential(key); };
        b.set = [this, key](const QString& v) {
            QString why;
            // A successful write clears the message, so the error shown for a refused write goes
            // away with the next one accepted.
            lastError = PreferencesStore::shared().setCredential(key, v, &why) ? QString() : why;
        };
        b.writeError = [this] { return lastError; };
        return b;
    }
    // Outcome of the latest write through any binding of this fixture; empty means it was
    // accepted.
    QString lastError;
};

TEST_F(SecretFieldTest, TypedKeysReachTheStoreOnlyAndRevealEditHideKeepsThem) {
    // Started before the row is made, so that building the row and all the typing fall within the
    // captured log.
    test::LogCapture log;
    Host host;
    auto* row = host.add(new LabeledSecureField("deepgramAPIKey", "API Key", "dg-…",
                                                credentialBinding("deepgramAPIKey"), 280));
    ASSERT_TRUE(host.show());
    QLineEdit* field = find<QLineEdit>(host.window, "deepgramAPIKey.field");
    auto* reveal = find<QToolButton>(host.window, "deepgramAPIKey.reveal");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(reveal->toolTip(), "Show");
    EXPECT_EQ(reveal->accessibleName(), "Show");
    EXPECT_EQ(field->placeholderText(), "dg-…");
    // The 280 covers the whole control: the field, a gap of 4 and the reveal button.
    EXPECT_EQ(field->width() + 4 + reveal->width(), 280);

    field->setFocus();
    test::typeText(field, "sk7q");
    // Read from the fixture's credentials rather than back through the field, so it shows that the
    // keys got past the control.
    EXPECT_EQ(credentials->items().value("deepgramAPIKey"), "sk7q");

    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(reveal->toolTip(), "Hide");
    field->setFocus();
    // Puts the cursor at the end without selecting, so "z" is appended to "sk7q" and replaces
    // nothing.
    field->end(false);
    test::typeText(field, "z");
    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->text(), "sk7qz");
    EXPECT_EQ(credentials->items().value("deepgramAPIKey"), "sk7qz");

    // Nowhere else: not the settings file, not the log.
    EXPECT_FALSE(settingsFileText().contains("sk7q"));
    // "sk7q" is also the start of the later "sk7qz", so one search covers both values that were
    // typed.
    EXPECT_FALSE(log.contains("sk7q"));
    EXPECT_FALSE(find<QLabel>(host.window, "deepgramAPIKey.error")->isVisible());

    // A row made again starts hidden, whatever the last one showed.
    QTest::mouseClick(reveal, Qt::LeftButton);
    // The old row must go first: both rows use the same object names, and find could otherwise
    // return the old one. The field and reveal pointers die with it, which is why the widgets are
    // looked up again below.
    delete row;
    host.add(new LabeledSecureField("deepgramAPIKey", "API Key", "", credentialBinding("deepgramAPIKey"), 280));
    settle();
    EXPECT_EQ(find<QLineEdit>(host.window, "deepgramAPIKey.field")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(find<QLineEdit>(host.window, "deepgramAPIKey.field")->text(), "sk7qz");
}

// Text put in through the accessibility bus (a screen reader's or a dictation tool's edit) is
// the user's edit too: it reaches the store like typed text.
TEST_F(SecretFieldTest, TextSetThroughAccessibilityIsWritten) {
    Host host;
    host.add(new LabeledSecureField("deepgramAPIKey", "API Key", "", credentialBinding("deepgramAPIKey"), 280));
    ASSERT_TRUE(host.show());
    QLineEdit* field = find<QLineEdit>(host.window, "deepgramAPIKey.field");
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->text(QAccessible::Name), "API Key");
    ASSERT_NE(a11y->editableTextInterface(), nullptr);
    // Insert, replace and set are three separate ways in for an assistive tool, so the store is
    // checked after each of them.
    a11y->editableTextInterface()->insertText(0, "dg-4");
    EXPECT_EQ(credentials->items().value("deepgramAPIKey"), "dg-4");
    // The end offset is exclusive: 0 to 4 spans all of "dg-4", leaving just the new text.
    a11y->editableTextInterface()->replaceText(0, 4, "dg-5678");
    EXPECT_EQ(credentials->items().value("deepgramAPIKey"), "dg-5678");
    a11y->setText(QAccessible::Value, "dg-9");
    EXPECT_EQ(credentials->items().value("deepgramAPIKey"), "dg-9");
}

TEST_F(SecretFieldTest, ARefusedWriteShowsItsReasonUnderTheRow) {
    Host host;
    host.add(new LabeledSecureField("assemblyAIAPIKey", "API Key", "", credentialBinding("assemblyAIAPIKey"), 280));
    ASSERT_TRUE(host.show());
    // Switched off after the row is shown, so the refusal comes from the typed key and not from
    // building the row.
    credentials->setAvailable(false);
    QLineEdit* field = find<QLineEdit>(host.window, "assemblyAIAPIKey.field");
    field->setFocus();
    test::typeText(field, "k");
    auto* error = find<QLabel>(host.window, "assemblyAIAPIKey.error");
    // Checked first, because two empty strings would make the comparison of the label with
    // lastError pass without any reason shown.
    ASSERT_FALSE(lastError.isEmpty());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), lastError);
    EXPECT_TRUE(credentials->items().isEmpty());

    credentials->setAvailable(true);
    // The refused "k" stayed in the field, and a write carries the whole text. The store therefore
    // gets "ke", not just "e".
    test::typeText(field, "e");
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(credentials->items().value("assemblyAIAPIKey"), "ke");
}

// --- Plain text field: the two-way rules every control follows.

TEST_F(ControlsTest, TextFieldWritesEditsOnlyAndOutsideChangesKeepTheCursor) {
    // Records each value written through the binding, so a write that changes nothing would still
    // be seen.
    BoundValue<QString> model(QStringLiteral("nova"));
    Host host;
    host.add(new LabeledTextField("deepgramModel", "Model", "nova-3", model.binding(), 280));
    ASSERT_TRUE(host.show());
    QLineEdit* field = find<QLineEdit>(host.window, "deepgramModel.field");
    EXPECT_EQ(field->text(), "nova");
    EXPECT_EQ(field->width(), 280);
    EXPECT_EQ(field->accessibleName(), "Model");
    // Showing the initial value must not count as an edit.
    EXPECT_TRUE(model.writes.isEmpty());

    field->setFocus();
    field->end(false);
    test::typeText(field, "3");
    EXPECT_EQ(model.writes, QList<QString>{"nova3"});

    // The announced value equals the shown one: the field is left alone.
    field->setCursorPosition(2);
    // Setting the text again would move the cursor to the end, position 5 of "nova3". Finding it
    // still at 2 shows that the field was not touched.
    model.changeFromOutside("nova3");
    EXPECT_EQ(field->cursorPosition(), 2);
    // A different value replaces the text; updates never write.
    model.changeFromOutside("whisper-1");
    EXPECT_EQ(field->text(), "whisper-1");
    // The one write is the typed "3"; neither outside change added another.
    EXPECT_EQ(model.writes.size(), 1);
}

// --- Card: its box drawn by a style sheet or painted, the same pixels and heights, controls
// inside included (under the style sheet they take the style sheet style).

TEST_F(ControlsTest, APaintedCardLooksAsTheStyleSheetCardDoes) {
    // Builds the same contents for either way of drawing, so any difference in the images comes
    // from the box or from the style the controls take on inside it.
    const auto card = [](Card::Box drawn) {
        auto* c = new Card(QStringLiteral("Words"), nullptr, drawn);
        c->addWidget(new Caption(QStringLiteral("A caption long enough to wrap onto a second line when the card is "
                                                "narrow, as captions do.")));
        c->addWidget(new QLineEdit(QStringLiteral("field")));
        c->addWidget(new QCheckBox(QStringLiteral("re")), Qt::AlignLeft);
        auto* tool = new QToolButton;
        tool->setText(QStringLiteral("Delete"));
        c->addWidget(tool, Qt::AlignLeft);
        c->addWidget(new QPushButton(QStringLiteral("Add")), Qt::AlignLeft);
        // No focus frame or cursor in one of the two.
        for (QWidget* w : c->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
        return c;
    };
    Host host;
    Card* sheet = host.add(card(Card::Box::StyleSheet));
    Card* painted = host.add(card(Card::Box::Painted));
    ASSERT_TRUE(host.show());
    settle();
    // A narrow and a wide card, because the wrapping caption makes the height depend on the width.
    for (const int width : {260, 600}) {
        SCOPED_TRACE(width);
        const int height = sheet->heightForWidth(width);
        EXPECT_EQ(painted->heightForWidth(width), height);
        // Both get the style sheet card's height. Images of different sizes would compare unequal
        // whatever they showed.
        sheet->resize(width, height);
        painted->resize(width, height);
        // The comparison is exact, with no tolerance for a pixel that is slightly off.
        EXPECT_TRUE(painted->grab().toImage() == sheet->grab().toImage());
    }
}

// --- Pop-up button.

using PopUp = NativePopUpButton<int>;

// Goes through the pop-up's life in order: no entries, filled, changed from outside, refilled,
// picked from and emptied. The later counts of writes build on the earlier steps.
TEST_F(ControlsTest, PopUpFollowsTheBindingWithoutWritingAndEveryPickWrites) {
    BoundValue<int> choice(2);
    Host host;
    auto* popup = host.add(new PopUp("lane.left.style", "Style", choice.binding()));
    EXPECT_FALSE(popup->isEnabled());
    EXPECT_EQ(popup->count(), 0);

    // Two entries with equal values: the first is shown.
    popup->setItems({{1, "One"}, {2, "Two"}, {2, "Also two"}});
    EXPECT_TRUE(popup->isEnabled());
    // The value 2 stands at indexes 1 and 2, and the search stops at the first.
    EXPECT_EQ(popup->currentIndex(), 1);

    // A value matching no entry leaves the shown entry.
    choice.changeFromOutside(9);
    EXPECT_EQ(popup->currentIndex(), 1);

    // Same titles: the menu is not rebuilt. New titles: rebuilt and the value found again.
    QSignalSpy removed(popup->model(), &QAbstractItemModel::rowsRemoved);
    // Moves the shown entry to index 0 before the same items are set again, so the next checks
    // also show that the selection outlives a call that rebuilds nothing.
    choice.changeFromOutside(1);
    popup->setItems({{1, "One"}, {2, "Two"}, {2, "Also two"}});
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(popup->currentIndex(), 0);
    popup->setItems({{3, "Uno"}, {1, "Dos"}, {2, "Tres"}});
    EXPECT_GT(removed.count(), 0);
    // The value is followed, not the position: 1 was at index 0 and is now at index 1, "Dos".
    // Keeping the index would show "Uno".
    EXPECT_EQ(popup->currentText(), "Dos");
    EXPECT_TRUE(choice.writes.isEmpty());

    // Picking the entry already shown writes it again.
    ASSERT_TRUE(host.show());
    // Return takes the entry highlighted when the list opens, which is the shown one, so each
    // round picks the value 1 that the model already holds. The two rounds give the writes {1, 1}.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(popup, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->view()->isVisible(); }, 2000));
        test::holdKey(popup->view(), Qt::Key_Return);
        // The list must be closed before the next round, or the next click would meet the open
        // list instead of the button.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->view()->isVisible(); }, 2000));
    }
    EXPECT_EQ(choice.writes, (QList<int>{1, 1}));

    // Emptied: disabled, the binding untouched.
    popup->setItems({});
    EXPECT_FALSE(popup->isEnabled());
    // Still the two writes of the picks: having no entries must not write a substitute value.
    EXPECT_EQ(choice.writes.size(), 2);
}

// Its caller fixes a row's pop-up narrower than the longest entry: the shown entry is cut and is
// the tool tip only where it does not fit, and the opened list is as wide as its entries.
TEST_F(ControlsTest, APopUpFixedNarrowerTipsTheCutEntryAndOpensAsWideAsItsEntries) {
    BoundValue<int> choice(1);
    Host host;
    auto* popup = host.add(new PopUp("profile.preset", "Style", choice.binding()));
    const QString longest = "A style with a rather long name";
    popup->setItems({{1, "Shape"}, {2, longest}});
    // Measured while the width is still free; this is the width at which the longest entry fits.
    const int full = popup->sizeHint().width();
    EXPECT_GE(popup->minimumSizeHint().width(), full) << "the longest entry sets the least width too";
    // Half the full width cuts the long entry but still leaves room for "Shape", so the tool tip
    // depends on which entry is shown.
    popup->setFixedWidth(full / 2);
    ASSERT_TRUE(host.show());
    EXPECT_EQ(popup->toolTip(), "") << "the shown entry fits";

    choice.changeFromOutside(2);
    EXPECT_EQ(popup->toolTip(), longest);
    // Here the entry stays and the width changes, so the tool tip has to be worked out again on a
    // resize as well as on a new value.
    popup->setFixedWidth(full);
    settle();
    EXPECT_EQ(popup->toolTip(), "") << "wide enough again";
    popup->setFixedWidth(full / 2);
    settle();
    EXPECT_EQ(popup->toolTip(), longest);

    QTest::mouseClick(popup, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->view()->isVisible(); }, 2000));
    // The viewport is measured, not the view, since a frame or scroll bar around it gives the text
    // no room.
    EXPECT_GE(popup->view()->viewport()->width(), popup->view()->fontMetrics().horizontalAdvance(longest));
    // Escape closes the list without a pick, which the empty list of writes below confirms.
    test::holdKey(popup->view(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->view()->isVisible(); }, 2000));
    EXPECT_TRUE(choice.writes.isEmpty());
}

// --- Accordion row.

class AccordionTest : public ControlsTest {
protected:
    // Makes a row whose callbacks do nothing but count, so a test can tell a click that asked the
    // caller from one that opened the row.
    AccordionRow* makeRow(Host& host, bool withDelete) {
        AccordionRowState state;
        state.title = "Deepgram";
        state.subtitle = "Needs API key";
        state.onActivate = [this] { ++activations; };
        // Left unset, the callback is what tells the row to hide its delete button.
        if (withDelete) state.onDelete = [this] { ++deletions; };
        // Called for each opening, not once per row. The new detail has no parent here; the row
        // takes it in and destroys it on collapse.
        return host.add(new AccordionRow("provider.deepgram", state, expanded.binding(), [this]() -> QWidget* {
            ++built;
            auto* detail = new QLineEdit("scratch");
            detail->setObjectName("provider.deepgram.model");
            lastDetail = detail;
            return detail;
        }));
    }
    static void clickAt(QWidget* w, QPoint p) { QTest::mouseClick(w, Qt::LeftButton, {}, p); }

    BoundValue<bool> expanded;
    int activations = 0, deletions = 0, built = 0;
    // A QPointer turns null when its widget is deleted, so it tells a destroyed detail from one
    // that is merely hidden.
    QPointer<QLineEdit> lastDetail;
};

// The row opens and closes several times here, and the totals of writes and built details at the
// end depend on the order of those steps.
TEST_F(AccordionTest, HeaderClicksToggleButtonsDoNotAndCollapseDestroysTheDetail) {
    Host host;
    AccordionRow* row = makeRow(host, true);
    ASSERT_TRUE(host.show());
    auto* header = find<QWidget>(host.window, "provider.deepgram.header");
    auto* indicator = find<QAbstractButton>(host.window, "provider.deepgram.indicator");
    auto* remove = find<QToolButton>(host.window, "provider.deepgram.delete");
    EXPECT_EQ(row->detail(), nullptr);

    // The gap between the title and the delete button belongs to the header.
    const int gapX = (find<QLabel>(host.window, "provider.deepgram.title")->geometry().right() + remove->x()) / 2;
    clickAt(header, QPoint(gapX, header->height() / 2));
    EXPECT_EQ(expanded.writes, QList<bool>{true});
    ASSERT_NE(row->detail(), nullptr);
    EXPECT_EQ(row->detail()->objectName(), "provider.deepgram.model");
    // Differs from the "scratch" of a new detail, so a kept and a rebuilt one can be told apart
    // after the row is opened again.
    lastDetail->setText("edited");

    clickAt(indicator, indicator->rect().center());
    clickAt(remove, remove->rect().center());
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(deletions, 1);
    // The one write is from the header click: the indicator and the delete button must not pass
    // their clicks on to the header.
    EXPECT_EQ(expanded.writes.size(), 1);

    // Collapse from the title text: the detail goes, and comes back fresh.
    clickAt(header, find<QLabel>(host.window, "provider.deepgram.title")->geometry().center());
    EXPECT_FALSE(expanded.value());
    EXPECT_TRUE(lastDetail.isNull());
    header->setFocus();
    test::holdKey(header, Qt::Key_Space);
    ASSERT_TRUE(lastDetail);
    EXPECT_EQ(lastDetail->text(), "scratch");
    test::holdKey(header, Qt::Key_Return);
    EXPECT_TRUE(lastDetail.isNull());
    // Built by the gap click and by Space; the two collapses build nothing.
    EXPECT_EQ(built, 2);

    // The caller opens it: the row follows without writing.
    expanded.changeFromOutside(true);
    EXPECT_NE(row->detail(), nullptr);
    // The four writes are the gap click, the title click, Space and Return. Opening from outside
    // adds none, though it does build a third detail.
    EXPECT_EQ(expanded.writes.size(), 4);
}

// One row passes through all the cases, so each change of style, state and help text has to take
// effect on a widget already shown.
TEST_F(AccordionTest, IndicatorIsARealRadioOrCheckBoxThatOnlyTheCallerChecks) {
    struct Case {
        bool active;
        AccordionSelectionStyle style;
        bool enabled;
        // Without a help text the tool tip is "Active" or "Set as active"; a given text replaces
        // either, as the active, disabled radio case shows.
        std::optional<QString> help;
        QAccessible::Role role;
        const char* name;
        const char* tooltip;
    };
    using S = AccordionSelectionStyle;
    const Case cases[] = {
        {true, S::Radio, true, {}, QAccessible::RadioButton, "Set Deepgram as active", "Active"},
        {false, S::Radio, true, {}, QAccessible::RadioButton, "Set Deepgram as active", "Set as active"},
        {true, S::Checkbox, true, {}, QAccessible::CheckBox, "Enable Deepgram", "Active"},
        {false, S::Checkbox, true, {}, QAccessible::CheckBox, "Enable Deepgram", "Set as active"},
        {false, S::Radio, false, QStringLiteral("Add a key first"), QAccessible::RadioButton, "Set Deepgram as active",
         "Add a key first"},
        {true, S::Radio, false, QStringLiteral("Add a key first"), QAccessible::RadioButton, "Set Deepgram as active",
         "Add a key first"},
        {true, S::Checkbox, false, {}, QAccessible::CheckBox, "Enable Deepgram", "Active"},
    };
    Host host;
    AccordionRow* row = makeRow(host, false);
    ASSERT_TRUE(host.show());
    auto* indicator = find<QAbstractButton>(host.window, "provider.deepgram.indicator");
    EXPECT_FALSE(find<QWidget>(host.window, "provider.deepgram.delete")->isVisible());
    const QColor accent = host.window.palette().color(QPalette::Highlight);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.tooltip + (c.active ? " active" : ""));
        // Starts from the row's present state, so the title and the callbacks carry over and just
        // the fields under test change.
        AccordionRowState state = row->state();
        state.isActive = c.active;
        state.selectionStyle = c.style;
        state.isSelectionEnabled = c.enabled;
        state.selectionHelp = c.help;
        state.subtitle = c.active ? QString() : QStringLiteral("Needs API key");
        row->setState(state);
        settle();
        EXPECT_EQ(indicator->isChecked(), c.active);
        EXPECT_EQ(indicator->toolTip(), c.tooltip);
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(indicator);
        ASSERT_NE(a11y, nullptr);
        EXPECT_EQ(a11y->role(), c.role);
        EXPECT_EQ(a11y->text(QAccessible::Name), c.name);
        EXPECT_EQ(a11y->text(QAccessible::Description), c.tooltip);
        EXPECT_EQ(bool(a11y->state().checked), c.active);
        EXPECT_EQ(bool(a11y->state().disabled), !c.enabled);
        EXPECT_EQ(find<QLabel>(host.window, "provider.deepgram.subtitle")->isVisible(), !c.active);

        // A click asks; the caller did not answer, so nothing is checked or unchecked, and a
        // disabled indicator's click neither asks nor opens the row.
        const int before = activations;
        // A checkable Qt button checks itself when clicked. This one must stay as the caller's
        // state has it, and onActivate here only counts.
        QTest::mouseClick(indicator, Qt::LeftButton);
        // Compared with the count before the click, since activations add up over the cases: an
        // enabled indicator adds 1, a disabled one 0.
        EXPECT_EQ(activations, before + (c.enabled ? 1 : 0));
        EXPECT_EQ(indicator->isChecked(), c.active);
        EXPECT_TRUE(expanded.writes.isEmpty());
        EXPECT_EQ(row->detail(), nullptr);

        // Active keeps the accent, enabled or not; inactive and not selectable fades.
        if (c.active) {
            EXPECT_EQ(row->indicatorColor(), accent);
        }
        // Both sides are compared as booleans, so the check also fails if any other case is faded.
        // In the table just the inactive, disabled radio has an alpha below 0.5.
        EXPECT_EQ(row->indicatorColor().alphaF() < 0.5, !c.active && !c.enabled);
        if (c.active && !c.enabled) {
            // Drawn as the enabled one: the accent mark shows in the pixels, not a greyed one.
            const QImage shot = indicator->grab().toImage();
            bool accentDrawn = false;
            for (int y = 0; y < shot.height() && !accentDrawn; ++y)
                for (int x = 0; x < shot.width() && !accentDrawn; ++x) {
                    const QColor px = shot.pixelColor(x, y);
                    // A pixel counts if its hue is less than 12 degrees from the accent's and it
                    // is clearly coloured: for an accent hue of 210, hues 199 to 221 pass. The
                    // saturation limit keeps greys out, which have no hue of their own.
                    accentDrawn = std::abs(px.hue() - accent.hue()) < 12 && px.saturation() > 80;
                }
            EXPECT_TRUE(accentDrawn);
        }
    }
}

TEST_F(AccordionTest, HeaderIsAnExpandableButtonWithExpandAndCollapseActions) {
    Host host;
    makeRow(host, true);
    ASSERT_TRUE(host.show());
    auto* header = find<QWidget>(host.window, "provider.deepgram.header");
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(header);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Button);
    EXPECT_EQ(a11y->text(QAccessible::Name), "Deepgram");
    EXPECT_EQ(a11y->text(QAccessible::Description), "Needs API key");
    // The labels are in its name; its children are the two buttons, named after the row.
    QStringList children;
    // The list is compared in order, so it fixes the order a screen reader meets the buttons in,
    // and an extra child such as a label would fail it.
    for (int i = 0; i < a11y->childCount(); ++i) children << a11y->child(i)->text(QAccessible::Name);
    EXPECT_EQ(children, (QStringList{"Set Deepgram as active", "Delete Deepgram"}));
    // Border is the role Qt reports for a plain QFrame, which would tell a screen reader nothing
    // about the row.
    EXPECT_NE(QAccessible::queryAccessibleInterface(find<QWidget>(host.window, "provider.deepgram"))->role(),
              QAccessible::Border);

    QAccessibleActionInterface* actions = a11y->actionInterface();
    ASSERT_NE(actions, nullptr);
    struct Step {
        QString action;
        bool open;
    };
    // Each step gives the state expected after it, from a row that starts closed. Collapse on a
    // closed row and Expand on an open one change nothing, while the press action toggles.
    const Step steps[] = {{"Collapse", false}, {"Expand", true}, {"Expand", true}, {"Collapse", false},
                          {QAccessibleActionInterface::pressAction(), true}, {"Collapse", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action.toStdString());
        actions->doAction(step.action);
        EXPECT_EQ(expanded.value(), step.open);
        EXPECT_EQ(bool(a11y->state().expandable), true);
        EXPECT_EQ(bool(a11y->state().expanded), step.open);
        EXPECT_EQ(bool(a11y->state().collapsed), !step.open);
        EXPECT_TRUE(actions->actionNames().contains(step.open ? "Collapse" : "Expand"));
    }
    // Six actions but four writes: the first Collapse and the second Expand found the row already
    // as asked.
    EXPECT_EQ(expanded.writes, (QList<bool>{true, false, true, false}));
}

// --- Hot-key picker.

class PickerTest : public ControlsTest {
protected:
    // Opens the field's menu as a click does and picks the entry named `action`.
    static void pick(HotKeyPickerField* field, const QString& action) {
        // Set by the timer's callback once the entry has been clicked, and checked at the end, so
        // a menu that did not open or lacks the entry fails the test by name.
        bool picked = false;
        QTimer::singleShot(200, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            // Entries are found by object name, such as "preset:right_command", so the visible
            // wording can change without breaking the pick.
            QAction* entry = menu->findChild<QAction*>(action);
            if (!entry) {
                // An open pop-up holds the mouse and keyboard, so it is closed before giving up.
                menu->close();
                return;
            }
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
            picked = true;
        });
        // The timer is started before this click, so it can fire even if the click does not return
        // until the menu closes.
        QTest::mouseClick(field->button(), Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return picked; }, 2000);
        EXPECT_TRUE(picked) << action.toStdString();
        settle();
    }
    // Reads the menu as it stands, without opening it. Separators become "-", so their place in
    // the order is compared too.
    static QStringList entries(HotKeyPickerField* field) {
        QStringList out;
        for (QAction* a : field->menu()->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
};

TEST_F(PickerTest, MenuListsThePresetsAndTheCustomEntryForTheBoundKey) {
    const HotKeyBinding chord = HotKeyBinding::custom(40, ModifierFlags::Command | ModifierFlags::Shift);
    BoundValue<HotKeyBinding> bound(chord);
    int recorderRequests = 0;
    Host host;
    auto* field = host.add(new HotKeyPickerField("style.polish.hotKey", bound.binding(), [&] { ++recorderRequests; }));
    ASSERT_TRUE(host.show());

    EXPECT_EQ(field->label(), chord.displayName());
    QStringList expected;
    for (const HotKeyPreset p : EnumCases<HotKeyPreset>::all) expected << displayName(p);
    // The expected titles come from the same display names the field uses, so the test fixes the
    // order and form of the menu, not the wording of each key.
    expected << "-" << "Edit Custom… (" + chord.displayName() + ")";
    EXPECT_EQ(entries(field), expected);

    pick(field, "custom");
    // The custom entry just asks for the recorder; the binding stays as it is until a chord has
    // been recorded.
    EXPECT_EQ(recorderRequests, 1);
    EXPECT_TRUE(bound.writes.isEmpty());

    // A preset replaces the chord; picking it again writes again.
    pick(field, "preset:right_command");
    pick(field, "preset:right_command");
    // Two equal writes: the second pick must not be dropped because the value is already bound.
    EXPECT_EQ(bound.writes, (QList<HotKeyBinding>(2, HotKeyBinding::preset(HotKeyPreset::RightCommand))));
    EXPECT_EQ(field->label(), displayName(HotKeyPreset::RightCommand));

    bound.changeFromOutside(HotKeyBinding());
    EXPECT_EQ(field->label(), "None (disabled)");
    // Emits the signal by hand in place of opening the menu, so that the last entry is read as an
    // opening user would find it.
    field->menu()->aboutToShow();
    EXPECT_EQ(entries(field).last(), "Custom…");
}

TEST_F(PickerTest, LongLabelsAreElidedAndTheButtonNeverNarrowerThan160) {
    // Every modifier and a long key name.
    BoundValue<HotKeyBinding> bound(HotKeyBinding::custom(
        117, ModifierFlags::Control | ModifierFlags::Option | ModifierFlags::Shift | ModifierFlags::Command));
    Host host;
    // Fixed narrow so that the long label cannot fit; in the Host's usual 640 pixels it might be
    // shown whole.
    host.window.setFixedWidth(260);
    auto* field = host.add(new HotKeyPickerField("hotKey", bound.binding(), {}));
    ASSERT_TRUE(host.show());
    settle();
    EXPECT_GE(field->button()->width(), 160);
    const QString shown = field->button()->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Without the ellipsis the rest must be the start of the full label, as "abc…" is for
    // "abcdef". So the cut is at the end, and label() still returns the whole text.
    EXPECT_TRUE(field->label().startsWith(shown.chopped(1)));
}

}  // namespace
}  // namespace tv
