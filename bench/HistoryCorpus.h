/*
 * Makes up dictation records and writes them to a folder, one file each. A `WordMix` is built once
 * and then only read: its word list and running weights turn random numbers into sentences, which
 * `makeRecord` wraps in a record and `writeFolder` encodes to disk. Words and ids come from the
 * global random generator and differ from run to run, while the dates and the places of the rare
 * word in a folder depend on the record's number alone.
 */
#pragma once

// Transcripts for the history benchmarks: about 40 words each from a Zipf-like mix, written as
// the metadata store writes them.
#include "history/TranscriptMetadata.h"
#include "history/TranscriptMetadataStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tv::bench {

// A Zipf-like mix: a few very common words, a long tail of rarer ones.
struct WordMix {
    // In order of rank, the most frequent first. `cumulative` runs parallel to it, one entry per
    // word, so a change to one needs the same change to the other.
    QStringList words;
    std::vector<double> cumulative;

    WordMix() {
        // The pieces join into one string that is split at single spaces, so each piece but the
        // last must end in a space or two words would merge.
        const QStringList common = QString(
            "the of and to a in is it you that he was for on are with as I his they be at one have this from or had by "
            "not word but what some we can out other were all there when up use your how said an each she which do "
            "their time if will way about many then them write would like so these her long make thing see him two "
            "has look more day could go come did number sound no most people my over know water than call first who "
            "may down side been now find any new work part take get place made live where after back little only round "
            "man year came show every good me give our under name very through just form sentence great think say help "
            "low line differ turn cause much mean before move right boy old too same tell does set three want air well "
            "also play small end put home read hand port large spell add even land here must big high such follow act "
            "why ask men change went light kind off need house picture try us again animal point mother world near "
            "build self earth father head stand own page should country found answer school grow study still learn "
            "plant cover food sun four between state keep eye never last let thought city tree cross farm hard start "
            "might story saw far sea draw left late run while press close night real life few north open seem together "
            "next white children begin got walk example ease paper group always music those both mark often letter "
            "until mile river car feet care second book carry took science eat room friend began idea fish mountain "
            "stop once base hear horse cut sure watch color face wood main enough plain girl usual young ready above "
            "ever red list though feel talk bird soon body dog family direct pose leave song measure door product "
            "black short numeral class wind question happen complete ship area half rock order fire south problem "
            "piece told knew pass since top whole king space heard best hour better true during hundred five remember "
            "step early hold west ground interest reach fast verb sing listen six table travel less morning ten simple "
            "several vowel toward war lay against pattern slow center love person money serve appear road map rain "
            "rule govern pull cold notice voice unit power town fine certain fly fall lead cry dark machine note wait "
            "plan figure star box noun field rest correct able pound done beauty drive stood contain front teach week "
            "final gave green oh quick develop ocean warm free minute strong special mind behind clear tail produce "
            "fact street inch multiply nothing course stay wheel full force blue object decide surface deep moon "
            "island foot system busy test record boat common gold possible plane stead dry wonder laugh thousand ago "
            "ran check game shape equate hot miss brought heat snow tire bring yes distant fill east paint language "
            "among").split(' ');
        words = common;
        auto* random = QRandomGenerator::global();
        // Without q, x, y and z, no made-up word can be "quixotic" or "zyzzyva", which the search
        // benchmark counts on being rare and absent.
        const QString letters = "abcdefghijklmnoprstuvw";
        for (int i = 0; i < 4000; ++i) {
            QString w;
            // Four to nine letters. Repeats are not filtered out; a repeated word just holds two
            // ranks.
            for (int n = 4 + int(random->bounded(6)); n > 0; --n) w += letters[int(random->bounded(int(letters.size())))];
            words << w;
        }
        double total = 0;
        // Rank r weighs 1/r, kept as a running sum: three words would give 1, 1.5 and 1.83.
        for (int rank = 1; rank <= words.size(); ++rank) cumulative.push_back(total += 1.0 / rank);
        // Scales the sums to end at exactly 1, as the last one is divided by itself: 0.55, 0.82, 1
        // in the example of three words.
        for (double& c : cumulative) c /= total;
    }
    const QString& pick() const {
        const double u = QRandomGenerator::global()->generateDouble();
        // Takes the first word whose running weight reaches u. With 0.55, 0.82, 1, a u of 0.6
        // gives the second word. As u stays below 1 and the last weight is 1, the search never
        // runs past the end.
        return words[int(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin())];
    }
    QString sentence(int count) const {
        QString s;
        for (int i = 0; i < count; ++i) s += (i ? QStringLiteral(" ") : QString()) + pick();
        return s;
    }
};

inline TranscriptMetadata makeRecord(const WordMix& mix, const QDateTime& at, int n) {
    TranscriptMetadata r;
    r.id = QUuid::createUuid();
    r.createdAt = at;
    // The number is padded to six digits, 42 becoming 000042, and tells apart records made in the
    // same millisecond.
    r.audioFilename = QStringLiteral("%1-%2.wav").arg(at.toString("yyyy-MM-dd'T'HH-mm-ss.zzz")).arg(n, 6, 10, QLatin1Char('0'));
    r.durationSeconds = 5 + n % 20;
    // 36 to 44 words, 40 on average.
    r.rawText = mix.sentence(36 + int(QRandomGenerator::global()->bounded(9)));
    r.polishedText = r.rawText;
    // Needs a text that is not empty, which the minimum of 36 words ensures. The write detaches
    // the shared string, so `rawText` keeps its small letter.
    r.polishedText[0] = r.polishedText[0].toUpper();
    r.polishedText += '.';
    r.language = "en";
    r.polisherKind = "llm";
    r.modelName = "whisper-base";
    return r;
}

// Plain file writes: the bench measures the rebuild, not making its input.
inline void writeFolder(const QString& folder, int count, const WordMix& mix, const QString& rareWord) {
    QDir().mkpath(folder);
    // A fixed start and steps of 300 s give each record its own time, so newest first has just one
    // right order. 100,000 records span about 347 days.
    const QDateTime start = QDateTime::fromString("2023-01-01T00:00:00Z", Qt::ISODate);
    // The rare word first appears at n = 1234 and then every 5,000 records: 20 times in 100,000
    // records, twice in 10,000 and not at all in 1,000.
    for (int n = 0; n < count; ++n) {
        TranscriptMetadata r = makeRecord(mix, start.addSecs(qint64(n) * 300), n);
        // The rare word sits in about one record in 5,000.
        if (n % 5000 == 1234) r.polishedText += ' ' + rareWord;
        QFile f(QDir(folder).filePath(TranscriptMetadataStore::fileName(r)));
        // Stops the whole process, since a folder short of records would skew the figures measured
        // on it.
        if (!f.open(QIODevice::WriteOnly) || f.write(TranscriptMetadataStore::encode(r)) < 0) std::abort();
    }
}

}  // namespace tv::bench
