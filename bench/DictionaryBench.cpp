// Word replacements over a dictation: WordReplacements::apply with 1,000 rules (900 literal, 100
// regex) read from a generated file, over a 10,000-word transcript, against a plain loop of
// QString::replace over the same compiled expressions; alternating, median of 25 rounds each, every
// round's output compared with the first reference output. Also the reload of that file (every
// reload checked to hold the 1,000 rules) and one ShadowLearner::record with 500 candidates on
// disk (median of 20, each checked to have kept the new pair in memory and on disk).
#include "refinement/ShadowLearner.h"
#include "refinement/WordReplacements.h"

#include "BenchReport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A fixed pseudo-random sequence, so every run measures the same data.
struct Lcg {
    quint64 state = 0x9E3779B97F4A7C15ull;
    quint32 next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return quint32(state >> 33);
    }
    int below(int n) { return int(next() % quint32(n)); }
};

QString pseudoWord(Lcg& rng) {
    static const char* syllables[] = {"ka", "lo", "mi", "tes", "ran", "do", "vi", "nor", "pel", "su", "gar", "qui"};
    QString w;
    const int n = 2 + rng.below(3);
    for (int i = 0; i < n; ++i) w += QLatin1String(syllables[rng.below(12)]);
    return w;
}

double medianMs(std::vector<qint64>& ns) {
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;

    Lcg rng;
    QStringList pool;
    for (int i = 0; i < 3000; ++i) pool << pseudoWord(rng);

    // The rule file: 700 one-word and 200 two-word literal rules, then 100 regex rules.
    QStringList lines;
    for (int i = 0; i < 900; ++i) {
        const QString pattern = i < 700 ? pool[i * 3] : pool[i * 3] + u' ' + pool[i * 3 + 1];
        lines << pattern + QStringLiteral(" => ") + pattern.toUpper() + (i % 10 == 0 ? QStringLiteral(" | case") : QString());
    }
    for (int i = 0; i < 100; ++i)
        lines << (i % 2 ? QStringLiteral("/\\b(\\d+) %1\\b/ => $1 %2").arg(pool[2000 + i], pool[2000 + i].toUpper())
                        : QStringLiteral("/%1(s|ed)?\\b/ => X%2$1").arg(pool[2100 + i]).arg(i));
    const QString file = dir.path() + QStringLiteral("/word_replacements.txt");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(lines.join(u'\n').toUtf8());
    }

    // The transcript: 10,000 words, some of them rule words and numbers.
    QStringList words;
    for (int i = 0; i < 10000; ++i) {
        if (i % 37 == 0)
            words << QString::number(rng.below(1000));
        else
            words << pool[rng.below(pool.size())];
    }
    const QString transcript = words.join(u' ');

    tv::WordReplacements ours(file);
    if (ours.currentRules().size() != 1000) {
        std::fprintf(stderr, "expected 1000 rules, read %d\n", int(ours.currentRules().size()));
        return 1;
    }
    // The raw reference: the same compiled expressions, Qt's own replace with its "\1" templates.
    std::vector<std::pair<QRegularExpression, QString>> raw;
    for (const auto& rule : ours.currentRules()) {
        QString after = rule.replacement();
        if (rule.isRegex())
            after.replace(QStringLiteral("$1"), QStringLiteral("\\1"));
        raw.emplace_back(*rule.compiled(), after);
    }

    const auto rawApply = [&] {
        QString text = transcript;
        for (const auto& [re, after] : raw) text.replace(re, after);
        return text;
    };
    const QString expected = rawApply();
    tv::bench::Work applied;
    applied.check(expected != transcript, "the rules replaced nothing");
    std::vector<qint64> oursNs, rawNs;
    for (int round = 0; round < 50; ++round) {
        QElapsedTimer t;
        QString out;
        t.start();
        if (round % 2 == 0) {
            out = ours.apply(transcript);
            oursNs.push_back(t.nsecsElapsed());
        } else {
            out = rawApply();
            rawNs.push_back(t.nsecsElapsed());
        }
        applied.check(out == expected, round % 2 == 0 ? "ours gave another text" : "the reference gave another text");
    }
    const double o = medianMs(oursNs), r = medianMs(rawNs);
    std::printf("apply, 1000 rules (900 literal, 100 regex) over 10000 words: ours %.2f ms, QString::replace loop "
                "%.2f ms, ours/raw %.3f (median of 25 each, alternating)\n",
                o, r, o / r);
    tv::bench::reportRow({.measure = "dictionary: 1000 rules over 10000 words (median of 25; ref. QString::replace loop)",
                          .ours = o,
                          .reference = r,
                          .referenceName = "QString::replace loop",
                          .unit = "ms"},
                         applied);

    // The rules' fields only: a copy of the rules would keep their matchers alive across the reload.
    const auto fields = [&] {
        QStringList out;
        for (const auto& rule : ours.currentRules()) out << rule.pattern() + u'\0' + rule.replacement();
        return out;
    };
    const QStringList read = fields();
    std::vector<qint64> reloadNs;
    tv::bench::Work reloaded;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        ours.reload();
        reloadNs.push_back(t.nsecsElapsed());
        reloaded.check(read.size() == 1000 && fields() == read, "a reload did not read the 1000 rules again");
    }
    std::printf("reload of that file (read, parse, compile 1000 rules): %.2f ms (median of 20)\n", medianMs(reloadNs));
    tv::bench::reportRow(
        {.measure = "dictionary: reload of 1000 rules (median of 20)", .ours = medianMs(reloadNs), .unit = "ms"},
        reloaded);

    // 500 candidates on disk; each record is a new pair, so it also evicts one and saves 500.
    QHash<QString, tv::ShadowCandidate> seeded;
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 500; ++i) {
        const QString from = pool[i], to = pool[i].toUpper();
        seeded.insert(tv::ShadowLearner::candidateKey(from, to),
                      tv::ShadowCandidate{from, to, 1 + i % 4, base.addSecs(i), base.addSecs(i), false, false});
    }
    const QString learnerFile = dir.path() + QStringLiteral("/shadow_learning.json");
    {
        QFile f(learnerFile);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(tv::ShadowLearner::encode(seeded));
    }
    tv::ShadowLearner learner(learnerFile);
    std::vector<qint64> recordNs;
    tv::bench::Work recorded;
    for (int i = 0; i < 20; ++i) {
        const QString raw1 = QStringLiteral("we deploy %1 today").arg(pool[1000 + i]);
        const QString polished = QStringLiteral("we deploy %1 today").arg(pool[1000 + i].toUpper());
        QElapsedTimer t;
        t.start();
        learner.record(raw1, polished);
        recordNs.push_back(t.nsecsElapsed());
        const QString key = tv::ShadowLearner::candidateKey(pool[1000 + i], pool[1000 + i].toUpper());
        QFile saved(learnerFile);
        const auto onDisk = saved.open(QIODevice::ReadOnly) ? tv::ShadowLearner::decode(saved.readAll()) : std::nullopt;
        recorded.check(learner.candidates().contains(key) && onDisk && onDisk->contains(key),
                       "a record did not keep its pair");
    }
    std::printf("ShadowLearner::record with 500 candidates (extract, evict, save, recompute): %.2f ms (median of 20)\n",
                medianMs(recordNs));
    tv::bench::reportRow({.measure = "shadow learner: record with 500 candidates (median of 20)",
                          .ours = medianMs(recordNs),
                          .unit = "ms"},
                         recorded);
    return 0;
}
