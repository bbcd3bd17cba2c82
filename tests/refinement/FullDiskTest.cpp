#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "refinement/ShadowLearner.h"
#include "refinement/SmartCorrections.h"
#include "refinement/Vocabulary.h"
#include "refinement/WordReplacements.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tv {
namespace {

QStringList terms(int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << QStringLiteral("term%1").arg(i);
    return out;
}

template <typename Rules>
QList<typename Rules::Rule> rules(int count) {
    QList<typename Rules::Rule> out;
    for (int i = 0; i < count; ++i) out << *Rules::parse(QStringLiteral("word%1 => other%1").arg(i));
    return out;
}

// Candidates first.. first+count-1 of a learner, each seen once.
void teach(ShadowLearner& learner, int first, int count) {
    for (int i = first; i < first + count; ++i)
        learner.record(QStringLiteral("say wrong%1 now").arg(i), QStringLiteral("say right%1 now").arg(i));
}

struct StoreCase {
    const char* name;
    const char* file;
    void (*seed)(const QString& path);
    // Run under the limit: a save that outgrows it. Gives the failure, or none when it was saved.
    std::optional<QString> (*save)(const QString& path);
};

const StoreCase kStores[] = {
    {"vocabulary", "vocabulary.txt", [](const QString& path) { ASSERT_EQ(Vocabulary(path).setEntries(terms(3)), std::nullopt); },
     [](const QString& path) { return Vocabulary(path).setEntries(terms(1000)); }},
    {"smart corrections", "smart_corrections.txt",
     [](const QString& path) { ASSERT_EQ(SmartCorrections(path).setRules(rules<SmartCorrections>(3)), std::nullopt); },
     [](const QString& path) { return SmartCorrections(path).setRules(rules<SmartCorrections>(500)); }},
    {"word replacements", "word_replacements.txt",
     [](const QString& path) { ASSERT_EQ(WordReplacements(path).setRules(rules<WordReplacements>(3)), std::nullopt); },
     [](const QString& path) { return WordReplacements(path).setRules(rules<WordReplacements>(500)); }},
    {"shadow learner", "shadow_learning.json",
     [](const QString& path) {
         ShadowLearner learner(path);
         teach(learner, 0, 3);
     },
     [](const QString& path) -> std::optional<QString> {
         ShadowLearner learner(path);
         int posts = 0;
         ScopedObserver observer(NotificationCenter::defaultCenter(),
                                 NotificationCenter::defaultCenter().addObserver(
                                     Notifications::ShadowLearnerDidChange, nullptr, [&](const Notification&) { ++posts; }));
         test::LogCapture log;
         teach(learner, 3, 1);
         test::report(QStringLiteral("posts %1").arg(posts));
         return log.errors().isEmpty() ? std::nullopt : std::optional(log.errors().last());
     }},
};

// A save that runs out of room (no file may grow past the old one's size) reports it and leaves
// the file it would have replaced whole, with no temporary file beside it; the learner tells no
// listener of the change it could not keep.
TEST(DictionaryFullDiskTest, AFullDiskLeavesEachFileWhole) {
    if (const auto argument = test::limitedChildArgument()) {
        const QString name = argument->section(u'|', 0, 0), path = argument->section(u'|', 1);
        for (const StoreCase& c : kStores) {
            if (name != QLatin1String(c.name)) continue;
            const std::optional<QString> failure = c.save(path);
            test::report(failure ? QStringLiteral("failed: ") + *failure : QStringLiteral("saved"));
        }
        return;
    }

    for (const StoreCase& c : kStores) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QLatin1String(c.file));
        c.seed(path);
        const QMap<QString, QByteArray> before = test::folderContents(dir.path());
        ASSERT_EQ(before.keys(), QStringList{QLatin1String(c.file)});

        const test::LimitedRun run =
            test::runUnderFileSizeLimit(before.first().size() + 1, QLatin1String(c.name) + u'|' + path);
        ASSERT_TRUE(run.exitedCleanly) << qPrintable(run.output);
        ASSERT_FALSE(run.reports.isEmpty()) << qPrintable(run.output);
        const QString& result = run.reports.last();
        EXPECT_TRUE(result.startsWith(QLatin1String("failed: ")) && result.contains(QLatin1String("File too large")))
            << qPrintable(result);
        if (QLatin1String(c.name) == QLatin1String("shadow learner")) {
            EXPECT_EQ(run.reports.first(), QStringLiteral("posts 0"));
        }
        EXPECT_EQ(test::folderContents(dir.path()), before);
    }
}

}  // namespace
}  // namespace tv
