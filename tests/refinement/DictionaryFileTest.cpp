#include "DictionaryFixture.h"

#include "refinement/SmartCorrections.h"
#include "refinement/Vocabulary.h"
#include "refinement/WordReplacements.h"
#include "support/FileAccessOverride.h"
#include "support/LogCapture.h"

#include <functional>
#include <memory>

using namespace tv;

namespace {

// One of the three dictionary files, seen through what all three share: each content line is a
// term (vocabulary) or the left side of a rule "<term> => x".
struct Kind {
    const char* fileName;
    bool rules;
    std::function<QStringList(const QString&)> open;  // constructs over the path, gives the terms
};

QStringList termsOf(const Vocabulary& v) { return v.currentEntries(); }
QStringList termsOf(const WordReplacements& w) {
    QStringList out;
    for (const auto& r : w.currentRules()) out << r.pattern();
    return out;
}
QStringList termsOf(const SmartCorrections& s) {
    QStringList out;
    for (const auto& r : s.currentRules()) out << r.from;
    return out;
}

const Kind kKinds[] = {
    {"vocabulary.txt", false, [](const QString& p) { return termsOf(Vocabulary(p)); }},
    {"word_replacements.txt", true, [](const QString& p) { return termsOf(WordReplacements(p)); }},
    {"smart_corrections.txt", true, [](const QString& p) { return termsOf(SmartCorrections(p)); }},
};

class DictionaryFileTest : public tv::test::DictionaryFixture {};

}  // namespace

TEST_F(DictionaryFileTest, LinesCommentsAndSeparatorsAreTheSameForAllThreeFiles) {
    struct Case {
        const char* name;
        QStringList lines;  // joined by the separator below, with " => x" on rule files
        QString separator;
        QStringList terms;
    };
    const QString nbsp = QString(QChar(0x00A0)), ideographicSpace = QString(QChar(0x3000));
    const Case cases[] = {
        {"LF", {"Tokyo", "Kyoto"}, "\n", {"Tokyo", "Kyoto"}},
        {"CR LF", {"Tokyo", "Kyoto"}, "\r\n", {"Tokyo", "Kyoto"}},
        {"CR", {"Tokyo", "Kyoto"}, "\r", {"Tokyo", "Kyoto"}},
        {"U+2028", {"Tokyo", "Kyoto"}, QString(QChar(0x2028)), {"Tokyo", "Kyoto"}},
        {"VT FF NEL U+2029 mixed", {"a", "b", "c", "d", "e"}, QString("\v\f") + QChar(0x85) + QChar(0x2029),
         {"a", "b", "c", "d", "e"}},
        {"blank and comment lines", {"", "  \t", "  # note", "#", "Tokyo"}, "\n", {"Tokyo"}},
        {"hash inside a term", {"C# dev", "a#b"}, "\n", {"C# dev", "a#b"}},
        {"spaces, tabs and Unicode spaces trimmed, inner kept",
         {"\t New  York " + nbsp, ideographicSpace + "Kyoto"}, "\n", {"New  York", "Kyoto"}},
    };
    for (const Kind& kind : kKinds) {
        for (const Case& c : cases) {
            QStringList lines = c.lines;
            if (kind.rules)
                for (QString& l : lines)
                    if (!l.trimmed().isEmpty() && !l.trimmed().startsWith('#')) l += " => x";
            const QString file = path(kind.fileName);
            writeBytes(file, lines.join(c.separator).toUtf8());
            EXPECT_EQ(kind.open(file), c.terms) << kind.fileName << ": " << c.name;
        }
    }
}

// Bytes that are no UTF-8 inside the file, and a file cut inside a character's sequence (the rest
// of "\u6771" missing), which a decoder keeping state for a next chunk would take as valid.
TEST_F(DictionaryFileTest, InvalidUtf8ReadsEmptyIsNotRereadUntilItsTimeMovesAndIsSetAsideIntact) {
    for (const bool cut : {false, true})
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(cut ? "cut at the end" : "invalid inside");
        const QString file = path(kind.fileName);
        const QByteArray first = kind.rules ? QByteArray("Tokyo => x\n") : QByteArray("Tokyo\n");
        const QByteArray broken = cut           ? first + "\xe6\x9d"
                                  : kind.rules ? first + "\xff\xfe bad => y\n"
                                               : first + "\xff\xfe\n";
        for (const QString& old : asideFiles(kind.fileName)) QFile::remove(path(old));
        writeBytes(file, broken);
        setTime(file, 100);
        tv::test::LogCapture log;

        if (!kind.rules) {
            Vocabulary v(file);
            EXPECT_TRUE(v.currentEntries().isEmpty());
            EXPECT_TRUE(log.contains("vocabulary.txt is not valid UTF-8"));
            // Fixed without moving the time: not noticed.
            writeKeepingTime(file, "Tokyo\n");
            v.reloadIfChanged();
            EXPECT_TRUE(v.currentEntries().isEmpty());
            // Broken again, time moved: re-read, still empty; then the next write sets it aside.
            writeBytes(file, broken);
            setTime(file, 200);
            v.reloadIfChanged();
            EXPECT_TRUE(v.currentEntries().isEmpty());
            v.setEntries({"Osaka"});
        } else if (QString(kind.fileName) == "word_replacements.txt") {
            WordReplacements w(file);
            EXPECT_TRUE(w.currentRules().isEmpty());
            w.setRules({WordReplacements::Rule("Osaka", "x", false, false, false)});
        } else {
            SmartCorrections s(file);
            EXPECT_TRUE(s.currentRules().isEmpty());
            s.setRules({{"Osaka", "x", false}});
        }
        const QStringList aside = asideFiles(kind.fileName);
        ASSERT_EQ(aside.size(), 1) << kind.fileName;
        EXPECT_EQ(readBytes(path(aside.first())), broken) << kind.fileName;
        EXPECT_EQ(kind.open(file), QStringList{"Osaka"}) << kind.fileName;
        EXPECT_TRUE(log.contains("moved it to " + aside.first())) << kind.fileName;
    }
}

TEST_F(DictionaryFileTest, AFileThatCannotBeMovedAsideIsNotOverwritten) {
    const QString folder = path("locked");
    QDir().mkpath(folder);
    const QString file = folder + "/vocabulary.txt";
    writeBytes(file, "\xff");
    Vocabulary v(file);
    const auto writable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    {
        // The save runs on this thread.
        const tv::test::WithoutFileAccessOverride unprivileged;
        if (QFile probe(folder + "/probe"); probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(folder, writable);
            GTEST_SKIP() << "the read-only folder takes new files here";
        }
        tv::test::LogCapture log;
        v.setEntries({"Tokyo"});
        EXPECT_TRUE(log.contains("could not be moved aside"));
    }
    QFile::setPermissions(folder, writable);
    EXPECT_EQ(readBytes(file), "\xff");
    EXPECT_EQ(v.currentEntries(), QStringList{"Tokyo"}) << "the list stays in memory";
}

TEST_F(DictionaryFileTest, ChangeDetectionFollowsTheModificationTime) {
    const QString file = path("vocabulary.txt");
    Vocabulary v(file);
    EXPECT_TRUE(v.currentEntries().isEmpty());
    v.reloadIfChanged();  // absent on both sides: nothing to do

    writeBytes(file, "Tokyo\n");
    v.reloadIfChanged();  // appeared
    EXPECT_EQ(v.currentEntries(), QStringList{"Tokyo"});

    // Our own write records its time: an outside edit that keeps that time goes unnoticed.
    v.setEntries({"Kyoto"});
    writeKeepingTime(file, "Osaka\n");
    v.reloadIfChanged();
    EXPECT_EQ(v.currentEntries(), QStringList{"Kyoto"});
    setTime(file, 5);  // touched
    v.reloadIfChanged();
    EXPECT_EQ(v.currentEntries(), QStringList{"Osaka"});

    QFile::remove(file);  // deleted
    v.reloadIfChanged();
    EXPECT_TRUE(v.currentEntries().isEmpty());
    writeBytes(file, "Nara\n");  // recreated
    v.reloadIfChanged();
    EXPECT_EQ(v.currentEntries(), QStringList{"Nara"});
}

TEST_F(DictionaryFileTest, WrittenFilesMatchTheirFormatByteForByte) {
    Vocabulary v(path("sub/dir/vocabulary.txt"));  // folders are created on write
    v.setEntries({"Tokyo", "tokyo ", "", "TOKYO", "\tNew York "});
    EXPECT_EQ(v.currentEntries(), (QStringList{"Tokyo", "New York"}));
    EXPECT_EQ(readBytes(path("sub/dir/vocabulary.txt")),
              "# Talvaron vocabulary\n# One entry per line. Edited via Preferences > Dictionary.\n\nTokyo\nNew York\n");
    v.setEntries({});
    EXPECT_EQ(readBytes(path("sub/dir/vocabulary.txt")),
              "# Talvaron vocabulary\n# One entry per line. Edited via Preferences > Dictionary.\n\n");

    WordReplacements w(path("word_replacements.txt"));
    w.setRules({});
    EXPECT_EQ(readBytes(path("word_replacements.txt")),
              "# Talvaron word replacements\n"
              "# Edited via Preferences > Dictionary. Format: pattern => replacement\n"
              "# Add `| case` for case-sensitive matching, /.../ for raw regex.\n\n");

    SmartCorrections s(path("smart_corrections.txt"));
    s.setRules({{"thyme", "time", true}, {QString::fromUtf8("哈马斯"), "Hermes", false}});
    EXPECT_EQ(readBytes(path("smart_corrections.txt")),
              QString::fromUtf8("# Talvaron smart corrections\n"
                                "# Edited via Preferences > Dictionary. Format: from => to\n"
                                "# Add `| auto` to mark a rule as auto-learned.\n"
                                "# These are LLM hints — applied only when context fits.\n\n"
                                "thyme => time | auto\n哈马斯 => Hermes\n")
                  .toUtf8());
}

TEST_F(DictionaryFileTest, DefaultFilesAreWrittenOnceAndHoldNoEntries) {
    struct Default {
        const char* fileName;
        std::function<QString(const QString&)> ensure;
        QString text;
        QByteArray firstLine;
        int lines;
    };
    const Default defaults[] = {
        {"vocabulary.txt", [](const QString& p) { return Vocabulary(p).ensureFileExists(); },
         Vocabulary::defaultFileText(), "# Talvaron vocabulary\n", 11},
        {"word_replacements.txt", [](const QString& p) { return WordReplacements(p).ensureFileExists(); },
         WordReplacements::defaultFileText(), "# Talvaron word replacements\n", 12},
        {"smart_corrections.txt", [](const QString& p) { return SmartCorrections(p).ensureFileExists(); },
         SmartCorrections::defaultFileText(), "# Talvaron smart corrections\n", 10},
    };
    for (const Default& d : defaults) {
        const QString file = path(d.fileName);
        EXPECT_EQ(d.ensure(file), file);
        const QByteArray bytes = readBytes(file);
        EXPECT_EQ(bytes, d.text.toUtf8());
        EXPECT_TRUE(bytes.startsWith(d.firstLine)) << d.fileName;
        EXPECT_FALSE(bytes.endsWith('\n')) << d.fileName;
        EXPECT_EQ(bytes.count('\n') + 1, d.lines) << d.fileName;
        for (const Kind& kind : kKinds) {
            if (QString(kind.fileName) == d.fileName) {
                EXPECT_TRUE(kind.open(file).isEmpty()) << d.fileName;
            }
        }

        writeBytes(file, "");  // an existing file, even an empty one, is left alone
        d.ensure(file);
        EXPECT_EQ(readBytes(file), "") << d.fileName;
    }
    EXPECT_TRUE(WordReplacements::defaultFileText().endsWith("/ => Visual Studio"));
}

TEST_F(DictionaryFileTest, ATermWithALineBreakComesBackAsTwoTerms) {
    Vocabulary v(path("vocabulary.txt"));
    v.setEntries({"Tokyo\nKyoto"});
    v.reload();
    EXPECT_EQ(v.currentEntries(), (QStringList{"Tokyo", "Kyoto"}));
}

TEST_F(DictionaryFileTest, InitialPromptStaysUnderItsCapInUserPerceivedCharacters) {
    const QString file = path("vocabulary.txt");
    Vocabulary v(file);
    const auto prompt = [&](const QStringList& entries) {
        v.setEntries(entries);
        return v.initialPromptText();
    };
    EXPECT_EQ(prompt({}), "");
    EXPECT_EQ(prompt({"A", "B"}), "Vocabulary: A, B.");
    EXPECT_EQ(prompt({QString(388, 'x')}), "") << "12 + 388 reaches 400";
    EXPECT_EQ(prompt({QString(387, 'x')}), "Vocabulary: " + QString(387, 'x') + ".");
    // 12 + 380 + 2 + 5 = 399 fits; one more term does not, and a shorter one after it is not tried.
    EXPECT_EQ(prompt({QString(380, 'a'), "bbbbb", "cccccc", "d"}), "Vocabulary: " + QString(380, 'a') + ", bbbbb.");
    // An e with a combining accent is one character: 387 of them still fit.
    QString accented;
    for (int i = 0; i < 387; ++i) accented += QString("e") + QChar(0x0301);
    EXPECT_EQ(prompt({accented}), "Vocabulary: " + accented + ".");
    // The prompt follows an outside edit of the file.
    writeBytes(file, "Nara\n");
    setTime(file, 9);
    EXPECT_EQ(v.initialPromptText(), "Vocabulary: Nara.");
}
