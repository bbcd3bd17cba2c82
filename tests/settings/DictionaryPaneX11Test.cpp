// The Dictionary pane over the real dictionary files in a private folder, driven with the mouse
// and keys held as a person holds them.
#include "settings/panes/SettingsPanes.h"

#include "refinement/DictionaryViewModel.h"
#include "settings/PreferencesViewModel.h"
#include "settings/panes/DictionaryRows.h"

#include "config/PreferencesFixture.h"
#include "settings/WindowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tv {
namespace {

using test::holdKey;
using test::settle;
using test::typeText;

// Also runs the deletions the pane left for later, so that a removed row is gone.
void settleAll() {
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <class T = QWidget>
T* find(QWidget* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

class DictionaryPaneTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        TV_REQUIRE_X();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        host.reset();
        vm.reset();
        dictionary.reset();
        PreferencesFixture::TearDown();
    }

    QString path(const QString& name) const { return dir.path() + u'/' + name; }

    // Writes a file as another program would (a comment, an empty line, the lines), with a
    // modification time of its own.
    void writeOutside(const QString& name, const QByteArray& lines, int stamp) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("# edited elsewhere\n\n" + lines);
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(stamp),
                                  QFileDevice::FileModificationTime));
    }

    QByteArray bytes(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The file's lines after its header and the empty line.
    QStringList body(const QString& name) const {
        const QString text = QString::fromUtf8(bytes(name));
        const qsizetype start = text.indexOf("\n\n");
        return start < 0 ? QStringList{} : text.mid(start + 2).split('\n', Qt::SkipEmptyParts);
    }

    // The dictionary objects over the folder as it is now, their model, and the pane in a window.
    QWidget* show() {
        vocabulary = std::make_unique<Vocabulary>(path("vocabulary.txt"));
        smart = std::make_unique<SmartCorrections>(path("smart_corrections.txt"));
        replacements = std::make_unique<WordReplacements>(path("word_replacements.txt"));
        learner = std::make_unique<ShadowLearner>(path("shadow_learning.json"));
        dictionary = std::make_unique<DictionaryViewModel>(*vocabulary, *smart, *replacements, learner.get());
        return showPane();
    }
    QWidget* showPane() {
        if (!vm) vm = std::make_unique<PreferencesViewModel>();
        vm->setDictionaryViewModel(dictionary.get());
        host = std::make_unique<QWidget>();
        host->resize(720, 900);
        auto* layout = new QVBoxLayout(host.get());
        layout->setAlignment(Qt::AlignTop);
        QWidget* pane = makeSettingsPane(PreferencesSection::Dictionary, *vm, services);
        EXPECT_NE(pane, nullptr);
        layout->addWidget(pane);
        EXPECT_TRUE(test::showAndActivate(host.get()));
        settle();
        return pane;
    }

    QString chipName(int index) const {
        return elementName("vocabulary", dictionary->vocabularyEntries().at(index).id);
    }
    QString replacementName(int index) const {
        return elementName("replacement", dictionary->replacementRules().at(index).id);
    }
    QString smartName(int index) const {
        return elementName("smartCorrection", dictionary->smartCorrectionRules().at(index).id);
    }

    // A key held on a widget that may go away while it is down (Return on a chip deletes it):
    // the release then goes to whatever has the focus, as the display would send it.
    static void holdKeyOn(QWidget* target, Qt::Key key) {
        QPointer<QWidget> w(target);
        QTest::keyPress(target, key);
        QTest::qWait(120);
        QWidget* receiver = w ? w.data() : QApplication::focusWidget();
        if (receiver) QTest::keyRelease(receiver, key);
    }

    static void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        settle();
    }

    QTemporaryDir dir;
    PaneServices services;
    std::unique_ptr<Vocabulary> vocabulary;
    std::unique_ptr<SmartCorrections> smart;
    std::unique_ptr<WordReplacements> replacements;
    std::unique_ptr<ShadowLearner> learner;
    std::unique_ptr<DictionaryViewModel> dictionary;
    std::unique_ptr<PreferencesViewModel> vm;
    std::unique_ptr<QWidget> host;
};

TEST_F(DictionaryPaneTest, WithoutADictionaryTheWindowShowsItsStub) {
    PreferencesViewModel model;
    EXPECT_EQ(makeSettingsPane(PreferencesSection::Dictionary, model, services), nullptr);
}

TEST_F(DictionaryPaneTest, ShowingThePaneWritesNothingAndEmptyListsShowTheirTexts) {
    writeOutside("smart_corrections.txt", "# mine\nthyme => time\n", 10);
    const QByteArray before = bytes("smart_corrections.txt");
    QWidget* pane = show();
    EXPECT_EQ(bytes("smart_corrections.txt"), before);
    EXPECT_FALSE(QFileInfo::exists(path("vocabulary.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("word_replacements.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("shadow_learning.json")));

    EXPECT_FALSE(find(pane, "suggestions")->isVisible()) << "no card without suggestions";
    EXPECT_TRUE(find(pane, "vocabulary.empty")->isVisible());
    EXPECT_FALSE(find(pane, "vocabulary.box")->isVisible());
    EXPECT_FALSE(find(pane, "smartCorrections.empty")->isVisible());
    EXPECT_TRUE(find(pane, "replacements.empty")->isVisible());
    auto* box = find(pane, "replacements.box");
    EXPECT_TRUE(box->isVisible()) << "the empty box stands below its text";
    EXPECT_EQ(box->height(), 140);
    EXPECT_EQ(find<QLineEdit>(pane, smartName(0) + ".to")->text(), "time");
}

// "Add" follows the draft trimmed of blanks only: a line break is text, which the file then refuses.
TEST_F(DictionaryPaneTest, AddButtonsFollowTheTrimmedDraftsAndRefusalsShowInTheCard) {
    QWidget* pane = show();
    struct Case {
        std::function<void()> set;
        const char* button;
        bool enabled;
    };
    DictionaryViewModel& m = *dictionary;
    const Case cases[] = {
        {[&] { m.setDraftVocabularyEntry(" \t\u3000"); }, "addVocabularyEntry", false},
        {[&] { m.setDraftVocabularyEntry("\n"); }, "addVocabularyEntry", true},
        {[&] { m.setDraftSmartCorrectionFrom("thyme"); m.setDraftSmartCorrectionTo("  "); }, "addSmartCorrectionRule", false},
        {[&] { m.setDraftSmartCorrectionTo("time"); }, "addSmartCorrectionRule", true},
        {[&] { m.setDraftReplacementPattern(" "); m.setDraftReplacementText("x"); }, "addReplacementRule", false},
        {[&] { m.setDraftReplacementPattern("uh"); m.setDraftReplacementText(""); }, "addReplacementRule", true},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(find<QPushButton>(pane, c.button)->isEnabled(), c.enabled) << c.button;
    }

    // Return in a field whose draft is blank adds nothing and keeps the text.
    m.setDraftVocabularyEntry("");
    auto* field = find<QLineEdit>(pane, "draftVocabularyEntry");
    field->setFocus();
    typeText(field, "  ");
    holdKey(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(field->text(), "  ");
    EXPECT_TRUE(m.vocabularyEntries().isEmpty());
    // Return in "misheard form" does nothing even with both sides filled.
    auto* from = find<QLineEdit>(pane, "draftSmartCorrectionFrom");
    from->setFocus();
    holdKey(from, Qt::Key_Return);
    settle();
    EXPECT_TRUE(m.smartCorrectionRules().isEmpty());

    // A word the file would read back as a comment: refused, said in the card, the field kept.
    m.setDraftVocabularyEntry("#tag");
    click(find(pane, "addVocabularyEntry"));
    auto* notice = find<QLabel>(pane, "vocabulary.error");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().startsWith("Not saved: vocabulary.txt cannot hold")) << notice->text().toStdString();
    EXPECT_EQ(field->text(), "#tag");
    m.setDraftVocabularyEntry("Kubernetes");
    click(find(pane, "addVocabularyEntry"));
    EXPECT_FALSE(notice->isVisible()) << "the next write that succeeds clears it";
    EXPECT_EQ(body("vocabulary.txt"), QStringList{"Kubernetes"});
    EXPECT_FALSE(find(pane, "vocabulary.empty")->isVisible());
    EXPECT_TRUE(find(pane, "vocabulary.box")->isVisible());

    // An empty replacement is allowed; both switches are off again afterwards.
    m.setDraftReplacementIsRegex(true);
    m.setDraftReplacementCaseSensitive(true);
    click(find(pane, "addReplacementRule"));
    EXPECT_EQ(body("word_replacements.txt"), QStringList{"/uh/ => "});
    EXPECT_FALSE(find<QCheckBox>(pane, "draftReplacementIsRegex")->isChecked());
    EXPECT_FALSE(find<QCheckBox>(pane, "draftReplacementCaseSensitive")->isChecked());
}

TEST_F(DictionaryPaneTest, AFileThatCannotBeReadIsSetAsideAndTheCardSaysWhere) {
    writeOutside("vocabulary.txt", "Tokyo\n\xff\xfe\n", 10);
    QWidget* pane = show();
    dictionary->setDraftVocabularyEntry("Kyoto");
    click(find(pane, "addVocabularyEntry"));
    auto* notice = find<QLabel>(pane, "vocabulary.error");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains("vocabulary.txt could not be read; it was moved to vocabulary.txt.unreadable-"))
        << notice->text().toStdString();
    EXPECT_EQ(body("vocabulary.txt"), QStringList{"Kyoto"});
}

TEST_F(DictionaryPaneTest, SuggestionsAreAcceptedIntoTheReplacementsAndLeaveOnceTheLearnerSaysSo) {
    for (int i = 0; i < 4; ++i) {
        ShadowLearner seed(path("shadow_learning.json"));
        seed.record("we deploy to cooper netties today", "we deploy to Kubernetes today");
    }
    for (int i = 0; i < 3; ++i) {
        ShadowLearner seed(path("shadow_learning.json"));
        seed.record("push it to get hub", "push it to GitHub");
    }
    QWidget* pane = show();
    ASSERT_EQ(dictionary->suggestions().size(), 2);
    EXPECT_TRUE(find(pane, "suggestions")->isVisible());
    EXPECT_EQ(find(pane, "suggestions")->findChild<QLabel*>("cardTitle")->text(), "Suggestions (2)");
    const LearningSuggestion k8s = dictionary->suggestions().at(dictionary->suggestions().at(0).to == "Kubernetes" ? 0 : 1);
    const QString row = "suggestion." + k8s.id();
    EXPECT_EQ(find<QLabel>(pane, row + ".seen")->text(), QString::fromUtf8("seen 4\u00d7"));

    click(find(pane, row + ".accept"));
    EXPECT_EQ(body("word_replacements.txt"), QStringList{"cooper netties => Kubernetes | auto"});
    EXPECT_EQ(replacements->apply("to Cooper Netties now"), "to Kubernetes now");
    settleAll();
    EXPECT_EQ(pane->findChild<QWidget*>(row), nullptr);
    EXPECT_EQ(find(pane, "suggestions")->findChild<QLabel*>("cardTitle")->text(), "Suggestions (1)");
    // The new rule shows with the badge of what auto-learning found.
    EXPECT_FALSE(find<QLabel>(pane, replacementName(0) + ".badge")->toolTip().isEmpty());

    const LearningSuggestion other = dictionary->suggestions().first();
    click(find(pane, "suggestion." + other.id() + ".reject"));
    settle();
    EXPECT_FALSE(find(pane, "suggestions")->isVisible());
    EXPECT_EQ(dictionary->replacementRules().size(), 1);
}

// How a chip edit ends decides what is written.
TEST_F(DictionaryPaneTest, AChipCommitsOnReturnAndFocusLossAndEscapeDiscards) {
    enum class End { Return, ClickElsewhere, Escape };
    struct Case {
        const char* name;
        bool byPencil;
        QString typed;
        End end;
        QStringList file;
    };
    const Case cases[] = {
        {"Return", false, "Kubernetes", End::Return, {"Kubernetes", "Nara"}},
        {"focus loss", true, "Osaka", End::ClickElsewhere, {"Osaka", "Nara"}},
        {"Escape", false, "Osaka", End::Escape, {"Tokyo", "Nara"}},
        {"blanks", true, "  ", End::Return, {"Nara"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOutside("vocabulary.txt", "Tokyo\nNara\n", 10);
        host.reset();
        QWidget* pane = show();
        const QString chip = chipName(0);
        if (c.byPencil)
            click(find(pane, chip + ".edit"));
        else
            QTest::mouseDClick(find(pane, chip + ".text"), Qt::LeftButton);
        settle();
        auto* field = find<QLineEdit>(pane, chip + ".field");
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->text(), "Tokyo");
        field->selectAll();
        holdKey(field, Qt::Key_Backspace);
        typeText(field, c.typed);
        switch (c.end) {
            case End::Return: holdKeyOn(field, Qt::Key_Return); break;
            case End::Escape: holdKey(field, Qt::Key_Escape); break;
            case End::ClickElsewhere: click(find(pane, "draftVocabularyEntry")); break;
        }
        settleAll();
        EXPECT_EQ(body("vocabulary.txt"), c.file);
        if (pane->findChild<QWidget*>(chip)) {
            EXPECT_FALSE(field->isVisible()) << "back to display mode";
            EXPECT_EQ(find<QLabel>(pane, chip + ".text")->text(), c.file.first());
            // A screen reader names the buttons by the entry they now stand by.
            EXPECT_EQ(find(pane, chip + ".edit")->accessibleName(), "Edit " + c.file.first());
            EXPECT_EQ(find(pane, chip + ".delete")->accessibleName(), "Delete " + c.file.first());
        }
    }
}

TEST_F(DictionaryPaneTest, RuleRowsWriteOnlyOnReturnOrASwitchAndReturnWritesTheWholeList) {
    writeOutside("smart_corrections.txt", "thyme => time\nsee => sea\n", 10);
    writeOutside("word_replacements.txt", "teh => the\n", 11);
    QWidget* pane = show();
    const QString first = smartName(0), second = smartName(1);

    // Typed without Return, then another control clicked: in the row and the model, not the file.
    // The delete button is named by the rule as the row shows it.
    EXPECT_EQ(find(pane, first + ".delete")->accessibleName(), "Delete thyme \u2192 time");
    auto* to = find<QLineEdit>(pane, first + ".to");
    click(to);
    to->end(false);
    typeText(to, "r");
    click(find(pane, "draftSmartCorrectionFrom"));
    EXPECT_EQ(body("smart_corrections.txt"), (QStringList{"thyme => time", "see => sea"}));
    EXPECT_EQ(dictionary->smartCorrectionRules().at(0).to, "timer");
    EXPECT_EQ(to->text(), "timer");
    EXPECT_EQ(find(pane, first + ".delete")->accessibleName(), "Delete thyme \u2192 timer");

    // Return in the other row writes both rows as they stand.
    auto* from = find<QLineEdit>(pane, second + ".from");
    click(from);
    from->end(false);
    typeText(from, "n");
    holdKey(from, Qt::Key_Return);
    settle();
    EXPECT_EQ(body("smart_corrections.txt"), (QStringList{"thyme => timer", "seen => sea"}));

    // Each change of a switch writes once; the rows never change where a rule came from.
    const QString rule = replacementName(0);
    auto* regex = find<QCheckBox>(pane, rule + ".regex");
    regex->setFocus();
    holdKey(regex, Qt::Key_Space);
    settle();
    EXPECT_EQ(body("word_replacements.txt"), QStringList{"/teh/ => the"});
    holdKey(regex, Qt::Key_Space);
    settle();
    EXPECT_EQ(body("word_replacements.txt"), QStringList{"teh => the"});
    EXPECT_EQ(find(pane, rule + ".delete")->accessibleName(), "Delete teh \u2192 the");
    EXPECT_EQ(find<QLabel>(pane, rule + ".badge")->toolTip(), "") << "a manual rule: the empty slot";

    // Delete removes the rule the row shows.
    click(find(pane, first + ".delete"));
    settleAll();
    EXPECT_EQ(body("smart_corrections.txt"), QStringList{"seen => sea"});
    EXPECT_EQ(pane->findChild<QWidget*>(first), nullptr);
}

// An edit made in a text editor (the Advanced pane's "Edit Vocabulary") shows when the window is
// active again and survives the pane's next write.
TEST_F(DictionaryPaneTest, AnOutsideEditShowsOnReturnToTheWindowAndSurvivesTheNextCommit) {
    writeOutside("vocabulary.txt", "Tokyo\n", 10);
    writeOutside("word_replacements.txt", "teh => the\n", 11);
    QWidget* pane = show();
    const QString tokyo = chipName(0);

    QWidget editor;
    editor.resize(200, 100);
    ASSERT_TRUE(test::showAndActivate(&editor));
    writeOutside("vocabulary.txt", "Tokyo\nOsaka\n", 20);
    writeOutside("word_replacements.txt", "teh => the\nadn => and\n", 21);
    ASSERT_TRUE(test::showAndActivate(host.get()));
    settle();
    ASSERT_EQ(dictionary->vocabularyEntries().size(), 2);
    EXPECT_NE(pane->findChild<QWidget*>(tokyo), nullptr) << "the chip of a line still there is kept";
    EXPECT_EQ(find<QLabel>(pane, chipName(1) + ".text")->text(), "Osaka");
    EXPECT_EQ(find<QLineEdit>(pane, replacementName(1) + ".pattern")->text(), "adn");

    dictionary->setDraftVocabularyEntry("Nara");
    click(find(pane, "addVocabularyEntry"));
    EXPECT_EQ(body("vocabulary.txt"), (QStringList{"Tokyo", "Osaka", "Nara"}));
    auto* pattern = find<QLineEdit>(pane, replacementName(0) + ".replacement");
    click(pattern);
    holdKey(pattern, Qt::Key_Return);
    settle();
    EXPECT_EQ(body("word_replacements.txt"), (QStringList{"teh => the", "adn => and"}));
}

TEST_F(DictionaryPaneTest, TabVisitsEveryControlInReadingOrder) {
    for (int i = 0; i < 3; ++i) {
        ShadowLearner seed(path("shadow_learning.json"));
        seed.record("push it to get hub", "push it to GitHub");
    }
    writeOutside("vocabulary.txt", "Tokyo\nNara\n", 10);
    writeOutside("smart_corrections.txt", "thyme => time\n", 11);
    writeOutside("word_replacements.txt", "teh => the\n", 12);
    QWidget* pane = show();
    // A chip added after the pane was made goes where it reads, not at the end.
    dictionary->setDraftVocabularyEntry("Osaka");
    click(find(pane, "addVocabularyEntry"));

    const QString s = "suggestion." + dictionary->suggestions().first().id();
    QStringList expected = {s + ".accept", s + ".reject"};
    for (int i = 0; i < 3; ++i) expected << chipName(i) + ".edit" << chipName(i) + ".delete";
    expected << "draftVocabularyEntry" << "addVocabularyEntry";
    expected << smartName(0) + ".from" << smartName(0) + ".to" << smartName(0) + ".delete";
    expected << "draftSmartCorrectionFrom" << "draftSmartCorrectionTo" << "addSmartCorrectionRule";
    const QString r = replacementName(0);
    expected << r + ".pattern" << r + ".replacement" << r + ".regex" << r + ".caseSensitive" << r + ".delete";
    expected << "draftReplacementPattern" << "draftReplacementText" << "draftReplacementIsRegex"
             << "draftReplacementCaseSensitive" << "addReplacementRule";

    // Every "Add" is enabled here, so that none is left out of the order.
    dictionary->setDraftVocabularyEntry("Kobe");
    dictionary->setDraftSmartCorrectionFrom("a");
    dictionary->setDraftSmartCorrectionTo("b");
    dictionary->setDraftReplacementPattern("c");
    find<QWidget>(pane, expected.first())->setFocus(Qt::TabFocusReason);
    settle();
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        visited << (focus ? focus->objectName() : QString("(none)"));
        holdKey(focus ? focus : host.get(), Qt::Key_Tab, {}, 100);
        settle();
    }
    EXPECT_EQ(visited, expected);
}

// Long files: the rows are made as they scroll into view or Tab reaches them, and edits reach the
// file all the same.
TEST_F(DictionaryPaneTest, LongListsAreBuiltAsTheyComeIntoView) {
    QByteArray lines;
    for (int i = 0; i < 400; ++i) lines += "w" + QByteArray::number(i) + " => W" + QByteArray::number(i) + "\n";
    writeOutside("word_replacements.txt", lines, 10);
    QWidget* pane = show();
    auto* box = find<LazyRuleBox>(pane, "replacements.box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->height(), 260);
    EXPECT_LT(box->builtCount(), 40);
    EXPECT_EQ(pane->findChild<QWidget*>(replacementName(399)), nullptr);

    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    settle();
    auto* last = find<QLineEdit>(pane, replacementName(399) + ".replacement");
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isVisible());
    EXPECT_LT(box->builtCount(), 80);

    click(last);
    last->end(false);
    typeText(last, "x");
    holdKey(last, Qt::Key_Return);
    settle();
    const QStringList file = body("word_replacements.txt");
    ASSERT_EQ(file.size(), 400);
    EXPECT_EQ(file.last(), "w399 => W399x");
    EXPECT_EQ(file.at(200), "w200 => W200");

    // Shift+Tab from the add row's first field enters the list at its last row.
    auto* pattern = find<QLineEdit>(pane, "draftReplacementPattern");
    pattern->setFocus(Qt::TabFocusReason);
    holdKey(pattern, Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), replacementName(399) + ".delete");
}

// A chip's place is worked out from its text before the chip exists: the measure must be what the
// chip's label asks once built, or chips jump as they come into view.
TEST(ChipLabelSizeTest, IsWhatAPlainTextLabelAsks) {
    QFont big = QApplication::font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    for (const QFont& font : {QApplication::font(), big}) {
        for (const QString& text : {QString("Tokyo"), QString("a\tb"), QString("R&D"), QString::fromUtf8("東京"),
                                    QString::fromUtf8("naïve café"), QString::fromUtf8("\U0001F642 ok"), QString(120, u'W')}) {
            QLabel label;
            label.setFont(font);
            label.setTextFormat(Qt::PlainText);
            label.setText(text);
            EXPECT_EQ(chipLabelSize(QFontMetrics(font), text), label.sizeHint()) << text.toStdString();
        }
    }
}

// Built chips, in list order, each after the one before in its row or in a row below, none over
// another.
void expectChipsInReadingOrder(QWidget* pane, const QList<VocabularyEntry>& entries) {
    QRect previous;
    int built = 0;
    for (const VocabularyEntry& e : entries) {
        auto* chip = pane->findChild<VocabularyChip*>(elementName("vocabulary", e.id));
        if (!chip) {
            previous = QRect();
            continue;
        }
        ++built;
        const QRect r = chip->geometry();
        EXPECT_EQ(r.size(), chip->sizeHint()) << e.text.toStdString();
        if (previous.isValid()) {
            EXPECT_TRUE(r.top() == previous.top() ? r.left() >= previous.right() + 1 + 6 : r.top() >= previous.bottom() + 1 + 6)
                << e.text.toStdString();
        }
        previous = r;
    }
    EXPECT_GT(built, 0);
}

// A long vocabulary: chips are made as they scroll into view or Tab reaches them, and a chip that
// grows while edited moves those after it.
TEST_F(DictionaryPaneTest, LongVocabularyBuildsTheChipsInView) {
    QByteArray lines;
    for (int i = 0; i < 1000; ++i) lines += (i % 7 == 3 ? QByteArray("Naïve 東京") : QByteArray("term")) + QByteArray::number(i) + "\n";
    writeOutside("vocabulary.txt", lines, 10);
    QWidget* pane = show();
    auto* box = find<LazyChipBox>(pane, "vocabulary.box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->height(), 260);
    EXPECT_EQ(box->chipCount(), 1000);
    EXPECT_LT(box->builtCount(), 200);
    EXPECT_EQ(pane->findChild<QWidget*>(chipName(999)), nullptr);
    expectChipsInReadingOrder(pane, dictionary->vocabularyEntries());

    // Shift+Tab from the add field enters the list at its last chip.
    auto* draft = find<QLineEdit>(pane, "draftVocabularyEntry");
    draft->setFocus(Qt::TabFocusReason);
    holdKey(draft, Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), chipName(999) + ".delete");

    // Tab from the last chip built in view goes on to the next one, made for it.
    box->verticalScrollBar()->setValue(0);
    settle();
    int last = 0;
    while (pane->findChild<QWidget*>(chipName(last + 1))) ++last;
    auto* lastDelete = find<QWidget>(pane, chipName(last) + ".delete");
    lastDelete->setFocus(Qt::TabFocusReason);
    holdKey(lastDelete, Qt::Key_Tab);
    settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), chipName(last + 1) + ".edit");

    // Chips made as they come into view take the places measured for them: nothing moves.
    auto* canvas = find<QWidget>(pane, "vocabulary.chips");
    const int height = canvas->minimumHeight();
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    settle();
    EXPECT_EQ(canvas->minimumHeight(), height);
    auto* end = find<QLabel>(pane, chipName(998) + ".text");
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(end->isVisible());
    EXPECT_LT(box->builtCount(), 400);
    expectChipsInReadingOrder(pane, dictionary->vocabularyEntries());

    // The first chip, edited to a long text, pushes the rest of its row along.
    box->verticalScrollBar()->setValue(0);
    settle();
    const QRect second = find<QWidget>(pane, chipName(1))->geometry();
    QTest::mouseDClick(find(pane, chipName(0) + ".text"), Qt::LeftButton);
    settle();
    auto* field = find<QLineEdit>(pane, chipName(0) + ".field");
    ASSERT_NE(field, nullptr);
    typeText(field, "abcdefghijklmnop");
    settle();
    EXPECT_NE(find<QWidget>(pane, chipName(1))->geometry().topLeft(), second.topLeft());
    expectChipsInReadingOrder(pane, dictionary->vocabularyEntries());
    holdKey(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(body("vocabulary.txt").first(), "term0abcdefghijklmnop");
    expectChipsInReadingOrder(pane, dictionary->vocabularyEntries());
}

}  // namespace
}  // namespace tv
