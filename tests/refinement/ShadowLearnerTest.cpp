#include "DictionaryFixture.h"

#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "refinement/ShadowLearner.h"
#include "support/LogCapture.h"

#include <QRegularExpression>

#include <optional>

using namespace tv;

namespace {

using Pair = std::optional<std::pair<QString, QString>>;

class ShadowLearnerTest : public tv::test::DictionaryFixture {
protected:
    void SetUp() override {
        observer = ScopedObserver(NotificationCenter::defaultCenter(),
                                  NotificationCenter::defaultCenter().addObserver(
                                      Notifications::ShadowLearnerDidChange, nullptr,
                                      [this](const Notification&) { ++posts; }));
    }

    // A learner whose clock moves one second per reading.
    std::unique_ptr<ShadowLearner> learner(const QString& file) {
        return std::make_unique<ShadowLearner>(file, [this] { return now = now.addSecs(1); });
    }

    QString file() const { return path("shadow_learning.json"); }

    QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(8, 30), Qt::UTC);
    int posts = 0;
    ScopedObserver observer;
};

QString nfd(const char* s) { return QString::fromUtf8(s).normalized(QString::NormalizationForm_D); }

}  // namespace

TEST(ShadowLearnerExtraction, FindsTheOneDifferingStretch) {
    struct Case {
        QString raw, polished;
        Pair pair;
    };
    const Case cases[] = {
        {"we deploy to cooper netties today", "we deploy to Kubernetes today", Pair{{"cooper netties", "Kubernetes"}}},
        {"send it", "send it", std::nullopt},
        {"send it", "send it now", std::nullopt},
        {"send it now", "send it", std::nullopt},
        {"ok thanks", "OK, thanks.", Pair{{"ok thanks", "OK, thanks."}}},
        {"a b c d", "A b c d.", Pair{{"a b c d", "A b c d."}}},
        {"a b c d e", "A b c d e.", std::nullopt},
        {QString::fromUtf8("我用瑞克特写代码"), QString::fromUtf8("我用React写代码"),
         Pair{{QString::fromUtf8("瑞克特"), "React"}}},
        {QString::fromUtf8("用 iphone 拍"), QString::fromUtf8("用 iPhone 拍"), Pair{{"iphone", "iPhone"}}},
        // Canonically equivalent tokens are equal: the prefix runs through the accented word.
        {nfd("café cooper netties"), QString::fromUtf8("café Kubernetes"), Pair{{"cooper netties", "Kubernetes"}}},
        {nfd("the café menu"), QString::fromUtf8("the café menu"), std::nullopt},
        {"  ", "text", std::nullopt},
        {"line one\nfoo", "line one\nbar", Pair{{"foo", "bar"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShadowLearner::extractSubstitution(c.raw, c.polished), c.pair)
            << qPrintable(c.raw) << " -> " << qPrintable(c.polished);

    EXPECT_EQ(ShadowLearner::tokenize(QString::fromUtf8("我用React, ok.  x")),
              (QStringList{QString::fromUtf8("我"), QString::fromUtf8("用"), "React,", "ok.", "x"}));
    // Kana and Hangul are not split into characters.
    EXPECT_EQ(ShadowLearner::tokenize(QString::fromUtf8("カタカナ 한국어")),
              (QStringList{QString::fromUtf8("カタカナ"), QString::fromUtf8("한국어")}));
    EXPECT_EQ(ShadowLearner::joinTokens({QString::fromUtf8("瑞"), QString::fromUtf8("克"), "React", QString::fromUtf8("特")}),
              QString::fromUtf8("瑞克 React 特"));
}

TEST(ShadowLearnerExtraction, RefusesPunctuationOnlyAndOverlongSides) {
    struct Case {
        QString from, to;
        bool reasonable;
    };
    QString e32;
    for (int i = 0; i < 32; ++i) e32 += QString("e") + QChar(0x0301);  // 32 characters, 64 code units
    const Case cases[] = {
        {",", ".", false},
        {"...", "!?", false},
        {"a", "+", true},
        {"$", "dollar", true},
        {QString(32, 'x'), "y", true},
        {QString(33, 'x'), "y", false},
        {"y", QString(33, 'x'), false},
        {e32, "y", true},
        {"iphone", "iPhone", true},
        {"same", "same", false},
        {nfd("café"), QString::fromUtf8("café"), false},
        {" ", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShadowLearner::isReasonableCandidate(c.from, c.to), c.reasonable)
            << qPrintable(c.from) << " -> " << qPrintable(c.to);
}

TEST_F(ShadowLearnerTest, ThreeSightingsMakeASuggestionAndTheFileHoldsThemInItsExactForm) {
    auto l = learner(file());
    EXPECT_EQ(posts, 1) << "construction recomputes";
    for (int i = 0; i < 3; ++i) l->record("we deploy to cooper netties today", "we deploy to Kubernetes today");
    l->record("we deploy to cooper netties today", "we deploy to cooper netties today");  // counts nothing
    EXPECT_EQ(posts, 4);
    ASSERT_EQ(l->pendingSuggestions().size(), 1);
    const LearningSuggestion s = l->pendingSuggestions().first();
    EXPECT_EQ(s.id(), QString("cooper netties") + QChar(0x2192) + "Kubernetes");
    EXPECT_EQ(s.occurrences, 3);

    const QString key = QString("cooper netties") + QChar(0) + "kubernetes";
    ASSERT_TRUE(l->candidates().contains(key));
    EXPECT_EQ(QString::fromUtf8(readBytes(file())),
              "{\n"
              "    \"candidates\": {\n"
              "        \"cooper netties\\u0000kubernetes\": {\n"
              "            \"firstSeen\": \"2025-03-01T08:30:01Z\",\n"
              "            \"from\": \"cooper netties\",\n"
              "            \"lastSeen\": \"2025-03-01T08:30:03Z\",\n"
              "            \"occurrences\": 3,\n"
              "            \"promoted\": false,\n"
              "            \"rejected\": false,\n"
              "            \"to\": \"Kubernetes\"\n"
              "        }\n"
              "    }\n"
              "}\n");

    // Read back by a new learner: the same candidate, with its NUL-bearing key.
    auto again = learner(file());
    EXPECT_EQ(again->candidates(), l->candidates());
    EXPECT_EQ(again->pendingSuggestions(), l->pendingSuggestions());
}

TEST_F(ShadowLearnerTest, CaseVariantsShareACandidateAndFlagsStopSuggestionsForGood) {
    auto l = learner(file());
    l->record("on Github now", "on GitHub now");
    l->record("on github now", "on GitHub now");
    ASSERT_EQ(l->candidates().size(), 1);
    EXPECT_EQ(l->candidates().begin()->from, "Github");
    EXPECT_EQ(l->candidates().begin()->occurrences, 2);

    l->record("on github now", "on GitHub now");
    ASSERT_EQ(l->pendingSuggestions().size(), 1);
    l->rejectSuggestion(l->pendingSuggestions().first());
    EXPECT_TRUE(l->pendingSuggestions().isEmpty());
    l->record("on github now", "on GitHub now");
    EXPECT_EQ(l->candidates().begin()->occurrences, 4);
    EXPECT_TRUE(l->pendingSuggestions().isEmpty()) << "a rejected pair goes on counting, never pending";

    // Accepting a suggestion whose candidate is gone still saves and posts.
    const LearningSuggestion stale{"a", "b", 3, now, now};
    l->clearAll();
    EXPECT_EQ(QString::fromUtf8(readBytes(file())), "{\n    \"candidates\": {\n    }\n}\n");
    QFile::remove(file());
    const int before = posts;
    l->acceptSuggestion(stale);
    EXPECT_EQ(posts, before + 1);
    EXPECT_TRUE(QFile::exists(file()));
}

TEST_F(ShadowLearnerTest, TheFiveHundredAndFirstCandidateEvictsTheLeastRecentlySeen) {
    // 500 candidates on disk, w0 the least recently seen (and rejected), w1 next.
    QHash<QString, ShadowCandidate> seeded;
    for (int i = 0; i < 500; ++i) {
        const QDateTime seen = now.addSecs(i - 1000);
        seeded.insert(ShadowLearner::candidateKey(QString("w%1").arg(i), QString("v%1").arg(i)),
                      ShadowCandidate{QString("w%1").arg(i), QString("v%1").arg(i), 1, seen, seen, false, i == 0});
    }
    writeBytes(file(), ShadowLearner::encode(seeded));
    auto l = learner(file());
    ASSERT_EQ(l->candidates().size(), 500);
    l->record("x w1 y", "x v1 y");  // w1 is now recent
    l->record("x fresh y", "x new y");
    EXPECT_EQ(l->candidates().size(), 500);
    EXPECT_FALSE(l->candidates().contains(ShadowLearner::candidateKey("w0", "v0"))) << "even a rejected one";
    EXPECT_TRUE(l->candidates().contains(ShadowLearner::candidateKey("w1", "v1")));
    EXPECT_TRUE(l->candidates().contains(ShadowLearner::candidateKey("fresh", "new")));
}

TEST_F(ShadowLearnerTest, AFailedSaveLogsAndKeepsTheStateInMemory) {
    writeBytes(path("not-a-folder"), "x");
    auto l = learner(path("not-a-folder/shadow_learning.json"));
    tv::test::LogCapture log;
    for (int i = 0; i < 3; ++i) l->record("a cooper netties", "a Kubernetes");
    EXPECT_EQ(l->pendingSuggestions().size(), 1);
    EXPECT_EQ(posts, 1);  // the load's; no unsaved change is announced
    ASSERT_EQ(log.errors().size(), 3);
    EXPECT_TRUE(log.errors().first().startsWith("ShadowLearner save failed: ")) << qPrintable(log.errors().first());
}

// A folder of the file's name is the user's: it is neither read nor moved aside, and saves fail on it.
TEST_F(ShadowLearnerTest, AFolderOfTheFilesNameIsLeftAsItIs) {
    ASSERT_TRUE(QDir().mkpath(file()));
    writeBytes(file() + "/notes.txt", "mine");
    tv::test::LogCapture log;
    auto l = learner(file());
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors().first().contains("is not a file")) << qPrintable(log.errors().first());
    l->record("x foo y", "x bar y");
    EXPECT_TRUE(QFileInfo(file()).isDir());
    EXPECT_EQ(readBytes(file() + "/notes.txt"), "mine");
    EXPECT_EQ(QDir(dir.path()).entryList({"shadow_learning.json.*"}, QDir::AllEntries), QStringList());
    ASSERT_EQ(log.errors().size(), 2);
    EXPECT_TRUE(log.errors().last().startsWith("ShadowLearner save failed: ")) << qPrintable(log.errors().last());
}

TEST_F(ShadowLearnerTest, AFileThatDoesNotDecodeStartsEmptyAndIsSetAsideBeforeTheNextSave) {
    const QByteArray good = ShadowLearner::encode(
        {{ShadowLearner::candidateKey("a", "b"), ShadowCandidate{"a", "b", 3, now, now, false, false}}});
    ASSERT_TRUE(ShadowLearner::decode(good).has_value());
    QByteArray fractional = good;
    fractional.replace("08:30:00Z", "08:30:00.5Z");
    QByteArray missing = good;
    missing.replace("\"promoted\": false,", "");
    QByteArray offset = good;
    offset.replace("08:30:00Z", "08:30:00+00:00");
    QByteArray fractionalCount = good;
    fractionalCount.replace("\"occurrences\": 3", "\"occurrences\": 3.5");
    for (const QByteArray& bad : {fractional, missing, offset, fractionalCount, QByteArray("not json"),
                                  QByteArray("{\"candidates\": []}")})
        EXPECT_FALSE(ShadowLearner::decode(bad).has_value()) << bad.constData();

    writeBytes(file(), missing);
    tv::test::LogCapture log;
    auto l = learner(file());
    EXPECT_TRUE(l->candidates().isEmpty());
    EXPECT_TRUE(l->pendingSuggestions().isEmpty());
    EXPECT_EQ(readBytes(file()), missing) << "nothing is written before a change";
    l->record("x foo y", "x bar y");
    const QStringList aside = asideFiles("shadow_learning.json");
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readBytes(path(aside.first())), missing);
    EXPECT_EQ(learner(file())->candidates().size(), 1);
    EXPECT_TRUE(log.contains("moved it to " + aside.first()));
}
