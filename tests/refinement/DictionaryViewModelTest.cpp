#include "DictionaryFixture.h"

#include "refinement/DictionaryViewModel.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>

using namespace tv;

namespace {

class DictionaryViewModelTest : public tv::test::DictionaryFixture {
protected:
    void SetUp() override {
        vocabulary = std::make_unique<Vocabulary>(path("vocabulary.txt"));
        smart = std::make_unique<SmartCorrections>(path("smart_corrections.txt"));
        replacements = std::make_unique<WordReplacements>(path("word_replacements.txt"));
        learner = std::make_unique<ShadowLearner>(path("shadow_learning.json"));
    }

    std::unique_ptr<DictionaryViewModel> model(bool withLearner = true) {
        return std::make_unique<DictionaryViewModel>(*vocabulary, *smart, *replacements,
                                                     withLearner ? learner.get() : nullptr);
    }

    // The file's lines after its header and the empty line.
    QStringList bodyOf(const QString& name) {
        const QString text = QString::fromUtf8(readBytes(path(name)));
        const qsizetype start = text.indexOf("\n\n");
        if (start < 0) return {};
        return text.mid(start + 2).split('\n', Qt::SkipEmptyParts);
    }

    QStringList chips(const DictionaryViewModel& m) {
        QStringList out;
        for (const auto& e : m.vocabularyEntries()) out << e.text;
        return out;
    }

    static void turnEventLoop() { QCoreApplication::processEvents(); }

    std::unique_ptr<Vocabulary> vocabulary;
    std::unique_ptr<SmartCorrections> smart;
    std::unique_ptr<WordReplacements> replacements;
    std::unique_ptr<ShadowLearner> learner;
};

}  // namespace

TEST_F(DictionaryViewModelTest, ChipsAreTrimmedWrittenAtOnceAndEmptyInputIsIgnored) {
    auto m = model();
    QSignalSpy changed(m.get(), &DictionaryViewModel::vocabularyEntriesChanged);
    m->setDraftVocabularyEntry(" Kubernetes ");
    m->addVocabularyEntry();
    EXPECT_EQ(chips(*m), QStringList{"Kubernetes"});
    EXPECT_EQ(m->draftVocabularyEntry(), "");
    EXPECT_EQ(bodyOf("vocabulary.txt"), QStringList{"Kubernetes"});
    EXPECT_GE(changed.count(), 1);

    m->setDraftVocabularyEntry("  \t");
    m->addVocabularyEntry();
    EXPECT_EQ(m->draftVocabularyEntry(), "  \t") << "the field keeps its text";
    EXPECT_EQ(chips(*m), QStringList{"Kubernetes"});

    // A case variant shows as a second chip; the file keeps the first; a rebuild drops it.
    m->setDraftVocabularyEntry("kubernetes");
    m->addVocabularyEntry();
    EXPECT_EQ(chips(*m), (QStringList{"Kubernetes", "kubernetes"}));
    EXPECT_EQ(bodyOf("vocabulary.txt"), QStringList{"Kubernetes"});
    m->reload();
    EXPECT_EQ(chips(*m), QStringList{"Kubernetes"});

    m->updateVocabularyEntry(m->vocabularyEntries().first().id, "   ");
    EXPECT_TRUE(chips(*m).isEmpty()) << "an edit to empty removes the chip";
    EXPECT_TRUE(bodyOf("vocabulary.txt").isEmpty());
}

TEST_F(DictionaryViewModelTest, AnOutsideEditSurvivesTheNextOperation) {
    vocabulary->setEntries({"Tokyo", "Kyoto"});
    auto m = model();
    const QUuid tokyo = m->vocabularyEntries().at(0).id;

    // The file is edited in a text editor, and the dictation cycle may even have read it since.
    writeBytes(path("vocabulary.txt"), "Tokyo\nKyoto\nOsaka\n");
    setTime(path("vocabulary.txt"), 50);
    vocabulary->reloadIfChanged();

    m->setDraftVocabularyEntry("Nara");
    m->addVocabularyEntry();
    EXPECT_EQ(bodyOf("vocabulary.txt"), (QStringList{"Tokyo", "Kyoto", "Osaka", "Nara"}));
    EXPECT_EQ(chips(*m), (QStringList{"Tokyo", "Kyoto", "Osaka", "Nara"}));
    // A row still in the file kept its identity through that.
    m->removeVocabularyEntry(tokyo);
    EXPECT_EQ(bodyOf("vocabulary.txt"), (QStringList{"Kyoto", "Osaka", "Nara"}));

    // An in-place edit waiting for its commit is kept too, and so is the outside line.
    smart->setRules({{"thyme", "time", false}});
    m->reload();
    const QUuid thyme = m->smartCorrectionRules().first().id;
    m->editSmartCorrectionRule(thyme, "thyme", "timing");
    writeBytes(path("smart_corrections.txt"), "thyme => time\nsee => sea\n");
    setTime(path("smart_corrections.txt"), 60);
    m->commitSmartCorrections();
    EXPECT_EQ(bodyOf("smart_corrections.txt"), (QStringList{"thyme => timing", "see => sea"}));
}

TEST_F(DictionaryViewModelTest, RowsEditedToEmptyAndUnstorableRulesAreRefusedAndKept) {
    auto m = model(false);
    m->setDraftReplacementPattern(" uh ");
    m->addReplacementRule();  // an empty replacement is allowed
    m->setDraftReplacementPattern("  ");
    m->setDraftReplacementText("x");
    m->addReplacementRule();  // an empty pattern is not
    EXPECT_EQ(m->draftReplacementText(), "x");
    m->setDraftReplacementPattern("teh");
    m->setDraftReplacementText("the");
    m->addReplacementRule();
    EXPECT_EQ(bodyOf("word_replacements.txt"), (QStringList{"uh => ", "teh => the"}));

    // Edited to an empty pattern or side: refused at every commit of its file, also one made for
    // another row, and kept until fixed; nothing of it vanishes from the file without a word.
    m->setDraftSmartCorrectionFrom("thyme");
    m->setDraftSmartCorrectionTo("time");
    m->addSmartCorrectionRule();
    m->setDraftSmartCorrectionFrom("see");
    m->setDraftSmartCorrectionTo("sea");
    m->addSmartCorrectionRule();
    {
        tv::test::LogCapture emptied;
        m->editSmartCorrectionRule(m->smartCorrectionRules().first().id, "thyme", "  ");
        m->editSmartCorrectionRule(m->smartCorrectionRules().last().id, "see", "seas");
        const QString refusal = m->commitSmartCorrections();  // the other row's edit ends
        EXPECT_TRUE(
            refusal.startsWith("Not saved: smart_corrections.txt cannot hold a rule with an empty side"))
            << refusal.toStdString();
        EXPECT_EQ(m->smartCorrectionRules().size(), 2);
        EXPECT_EQ(bodyOf("smart_corrections.txt"), (QStringList{"thyme => time", "see => sea"}));
        m->editSmartCorrectionRule(m->smartCorrectionRules().first().id, "thyme", "thine");
        EXPECT_EQ(m->commitSmartCorrections(), "");
        EXPECT_EQ(bodyOf("smart_corrections.txt"), (QStringList{"thyme => thine", "see => seas"}));
        m->editSmartCorrectionRule(m->smartCorrectionRules().first().id, "", "thine");
        EXPECT_FALSE(m->removeSmartCorrectionRule(m->smartCorrectionRules().last().id).isEmpty());
        EXPECT_EQ(m->removeSmartCorrectionRule(m->smartCorrectionRules().first().id),
                  "");  // deleting it ends it
        EXPECT_TRUE(bodyOf("smart_corrections.txt").isEmpty());

        const QUuid uh = m->replacementRules().first().id;
        m->editReplacementRule(uh, " ", "", false, false);
        m->setDraftReplacementPattern("recieve");
        m->setDraftReplacementText("receive");
        EXPECT_TRUE(
            m->addReplacementRule().startsWith("Not saved: word_replacements.txt cannot hold a rule with an "
                                               "empty pattern"));
        EXPECT_EQ(m->replacementRules().size(), 3);
        EXPECT_EQ(bodyOf("word_replacements.txt"), (QStringList{"uh => ", "teh => the"}));
        EXPECT_EQ(replacements->apply("abc"), "abc");
        EXPECT_EQ(m->removeReplacementRule(uh), "");
        EXPECT_EQ(bodyOf("word_replacements.txt"), (QStringList{"teh => the", "recieve => receive"}));
        EXPECT_EQ(emptied.errors().size(), 3);
        m->removeReplacementRule(m->replacementRules().last().id);
    }

    // Rules the file cannot hold: the add is refused and its fields stay; a commit writes nothing.
    tv::test::LogCapture log;
    struct Refused {
        QString pattern, replacement;
        bool isRegex;
    };
    for (const Refused& r : {Refused{"a", "b | c", false}, Refused{"a => b", "c", false}, Refused{"/x", "y", false},
                             Refused{"a=>b", "c", true}}) {
        m->setDraftReplacementPattern(r.pattern);
        m->setDraftReplacementText(r.replacement);
        m->setDraftReplacementIsRegex(r.isRegex);
        m->addReplacementRule();
        EXPECT_EQ(m->draftReplacementPattern(), r.pattern);
        EXPECT_EQ(m->replacementRules().size(), 1) << qPrintable(r.pattern);
    }
    m->setDraftSmartCorrectionFrom("a => b");
    m->setDraftSmartCorrectionTo("c");
    m->addSmartCorrectionRule();
    EXPECT_TRUE(m->smartCorrectionRules().isEmpty());
    EXPECT_EQ(m->draftSmartCorrectionFrom(), "a => b");

    const QByteArray before = readBytes(path("word_replacements.txt"));
    m->editReplacementRule(m->replacementRules().first().id, "teh", "the | case", false, false);
    m->commitReplacements();
    EXPECT_EQ(readBytes(path("word_replacements.txt")), before);
    EXPECT_EQ(log.errors().size(), 6);
    EXPECT_TRUE(log.contains("[dictionary] not saved"));

    // A term starting with "#" would be read back as a comment and lost: refused the same way.
    m->setDraftVocabularyEntry("Kubernetes");
    m->addVocabularyEntry();
    m->setDraftVocabularyEntry(" #tag");
    m->addVocabularyEntry();
    EXPECT_EQ(m->draftVocabularyEntry(), " #tag");
    m->updateVocabularyEntry(m->vocabularyEntries().first().id, "#k8s");
    EXPECT_EQ(chips(*m), QStringList{"Kubernetes"});
    EXPECT_EQ(bodyOf("vocabulary.txt"), QStringList{"Kubernetes"});
    EXPECT_EQ(log.errors().size(), 8);
    EXPECT_TRUE(log.contains("[dictionary] not saved: a rule cannot be written to vocabulary.txt"));
}

TEST_F(DictionaryViewModelTest, ACaseSensitiveRegexRowMatchesWithCaseUntilTheFileIsReadAgain) {
    auto m = model(false);
    m->setDraftReplacementPattern("Ab+");
    m->setDraftReplacementText("x");
    m->setDraftReplacementIsRegex(true);
    m->setDraftReplacementCaseSensitive(true);
    m->addReplacementRule();
    EXPECT_FALSE(m->draftReplacementIsRegex());
    EXPECT_FALSE(m->draftReplacementCaseSensitive());
    EXPECT_EQ(replacements->apply("abb Abb"), "abb x");
    EXPECT_EQ(bodyOf("word_replacements.txt"), QStringList{"/Ab+/ => x"});

    m->reload();
    ASSERT_EQ(m->replacementRules().size(), 1);
    EXPECT_FALSE(m->replacementRules().first().caseSensitive);
    EXPECT_EQ(replacements->apply("abb Abb"), "x x");

    // Plain rows: "Mr." is bounded before only, "AT&T" on both sides.
    m->setDraftReplacementPattern("Mr.");
    m->setDraftReplacementText("Mister");
    m->addReplacementRule();
    EXPECT_EQ(replacements->apply("Mr. X, xMr. Y"), "Mister X, xMr. Y");
}

TEST_F(DictionaryViewModelTest, AnAcceptedSuggestionBecomesAnAutoLearnedRuleAndLeavesAfterTheEventLoopTurns) {
    for (int i = 0; i < 3; ++i) learner->record("we deploy to cooper netties today", "we deploy to Kubernetes today");
    auto m = model();
    ASSERT_EQ(m->suggestions().size(), 1);
    const LearningSuggestion s = m->suggestions().first();

    QSignalSpy refreshed(m.get(), &DictionaryViewModel::suggestionsChanged);
    m->acceptSuggestion(s);
    EXPECT_EQ(bodyOf("word_replacements.txt"), QStringList{"cooper netties => Kubernetes | auto"});
    EXPECT_EQ(m->suggestions().size(), 1) << "not inside the learner's call";
    EXPECT_EQ(refreshed.count(), 0);
    m->acceptSuggestion(s);  // before the refresh: a second row, as the pane asked
    EXPECT_EQ(m->replacementRules().size(), 2);
    turnEventLoop();
    EXPECT_TRUE(m->suggestions().isEmpty());
    EXPECT_GE(refreshed.count(), 1);

    const ReplacementRule& row = m->replacementRules().first();
    EXPECT_EQ(row.source, RuleSource::AutoLearned);
    EXPECT_FALSE(row.isRegex);
    EXPECT_FALSE(row.caseSensitive);
    EXPECT_EQ(replacements->apply("to Cooper Netties now"), "to Kubernetes now");
    EXPECT_TRUE(learner->candidates().begin()->promoted);

    // Rejecting adds no row; the suggestion leaves once the notification is handled.
    for (int i = 0; i < 3; ++i) learner->record("on github now", "on GitHub now");
    turnEventLoop();
    ASSERT_EQ(m->suggestions().size(), 1);
    m->rejectSuggestion(m->suggestions().first());
    turnEventLoop();
    EXPECT_TRUE(m->suggestions().isEmpty());
    EXPECT_EQ(m->replacementRules().size(), 2);
}

// A pair learned between CJK texts becomes a rule that matches inside running CJK text, where
// no spaces mark the word.
TEST_F(DictionaryViewModelTest, AnAcceptedCjkSuggestionAppliesInsideASentence) {
    for (int i = 0; i < 3; ++i) learner->record("我用瑞克特写代码", "我用React写代码");
    auto m = model();
    ASSERT_EQ(m->suggestions().size(), 1);
    EXPECT_EQ(m->suggestions().first().from, QStringLiteral("瑞克特"));
    m->acceptSuggestion(m->suggestions().first());
    EXPECT_EQ(replacements->apply("他们用瑞克特做网站"), QStringLiteral("他们用React做网站"));
}

TEST_F(DictionaryViewModelTest, WithoutALearnerAcceptStillWritesAndAnUnstorableSuggestionAddsNothing) {
    for (int i = 0; i < 3; ++i) learner->record("a cooper netties", "a Kubernetes");
    auto m = model(false);
    EXPECT_TRUE(m->suggestions().isEmpty());
    const QDateTime t = QDateTime::currentDateTimeUtc();
    m->acceptSuggestion({"teh", "the", 3, t, t});
    EXPECT_EQ(bodyOf("word_replacements.txt"), QStringList{"teh => the | auto"});
    m->rejectSuggestion({"x", "y", 3, t, t});

    tv::test::LogCapture log;
    auto withLearner = model();
    withLearner->acceptSuggestion({"a|b", "c | d", 3, t, t});
    EXPECT_EQ(withLearner->replacementRules().size(), 1);
    EXPECT_TRUE(log.contains("[dictionary] not saved"));
    EXPECT_EQ(learner->pendingSuggestions().size(), 1) << "the learner is told nothing";
}

// The learner's change is queued for both models; the one still there refreshes in that turn,
// the one gone is not called (under the address sanitizer a call would be a use after free).
TEST_F(DictionaryViewModelTest, ANotificationAfterTheModelIsGoneIsDropped) {
    for (int i = 0; i < 3; ++i) learner->record("a cooper netties", "a Kubernetes");
    auto gone = model();
    auto kept = model();
    ASSERT_EQ(gone->suggestions().size(), 1);
    QSignalSpy refreshed(kept.get(), &DictionaryViewModel::suggestionsChanged);
    learner->clearAll();
    gone.reset();
    turnEventLoop();
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_TRUE(kept->suggestions().isEmpty());
}
