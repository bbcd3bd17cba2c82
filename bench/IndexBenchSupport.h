#pragma once

// For the index benchmarks: medians of timed runs, and the index's rows read on the bare SQLite C
// API and materialised as the index hands them out (every column decoded into a SearchResult, its
// snippet made), for their references.
#include "history/TranscriptSearchIndex.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double timedMs(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

inline double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(timedMs(work));
    return median(times);
}

// Medians of two pieces of work timed in turns, a then b in every run, so that a change of the
// machine's load during the measure weighs on both alike instead of on whichever ran second.
// `check` sees both outputs of every run, outside the timed part. Work of a few microseconds is
// done `repeat` times in each run (the figure is per call), so that a run outlasts the clock's and
// the scheduler's own jitter.
template <typename T>
std::pair<double, double> alternatedMediansMs(int runs, const std::function<T()>& a, const std::function<T()>& b,
                                              const std::function<void(const T&, const T&)>& check, int repeat = 1) {
    std::vector<double> ta;
    std::vector<double> tb;
    for (int i = 0; i < runs; ++i) {
        T outA, outB;
        ta.push_back(timedMs([&] {
                         for (int k = 0; k < repeat; ++k) outA = a();
                     }) /
                     repeat);
        tb.push_back(timedMs([&] {
                         for (int k = 0; k < repeat; ++k) outB = b();
                     }) /
                     repeat);
        check(outA, outB);
    }
    return {median(ta), median(tb)};
}

// How many calls of `work` make a timed run of at least `floorMs`.
inline int repeatsFor(const std::function<void()>& work, double floorMs = 0.5) {
    const double each = timedMs([&] {
                            for (int k = 0; k < 5; ++k) work();
                        }) /
                        5;
    return std::clamp(int(floorMs / std::max(each, 1e-6)), 1, 1000);
}

inline QString columnText(sqlite3_stmt* s, int c) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), sqlite3_column_bytes(s, c));
}
inline std::optional<QString> optionalText(sqlite3_stmt* s, int c) {
    if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
    return columnText(s, c);
}

// "yyyy-MM-ddTHH:mm:ss.zzzZ" as the index writes it, read straight off the bytes.
inline QDateTime bareCreatedAt(sqlite3_stmt* s, int c) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
    if (sqlite3_column_bytes(s, c) != 24) return {};
    const auto n = [t](int at, int len) {
        int v = 0;
        for (int i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
        return v;
    };
    return QDateTime(QDate(n(0, 4), n(5, 2), n(8, 2)), QTime(n(11, 2), n(14, 2), n(17, 2), n(20, 3)), Qt::UTC);
}

// A result's snippet from its texts and the query it answers.
using SnippetRule = QString (*)(const QString& polishedText, const QString& rawText, const QString& highlight);

// The current row as the result search() hands out: every string and number decoded, the
// snippet made (by the index's own rule unless told), so that the references materialise what
// ours does.
inline TranscriptSearchIndex::SearchResult materialise(sqlite3_stmt* s, const QString& highlight,
                                                       SnippetRule snippet = &TranscriptSearchIndex::snippet) {
    TranscriptSearchIndex::SearchResult r;
    r.id = columnText(s, 0);
    r.createdAt = bareCreatedAt(s, 1);
    r.language = optionalText(s, 2);
    r.audioFilename = optionalText(s, 3);
    r.polisherKind = optionalText(s, 4).value_or(QStringLiteral("?"));
    r.modelName = optionalText(s, 5).value_or(QStringLiteral("?"));
    if (sqlite3_column_type(s, 6) != SQLITE_NULL) r.durationSeconds = sqlite3_column_double(s, 6);
    r.polishedText = columnText(s, 7);
    r.rawText = columnText(s, 8);
    r.snippet = snippet(r.polishedText, r.rawText, highlight);
    return r;
}

using Rows = QList<TranscriptSearchIndex::SearchResult>;

// Rowids as the JSON array the candidates' ordering statement reads.
inline std::string jsonArray(const std::vector<sqlite3_int64>& rowids) {
    std::string list = "[";
    for (sqlite3_int64 rowid : rowids) list += std::to_string(rowid) + ',';
    list.back() = ']';
    return list;
}

// Binds the texts and then the limit, steps a prepared statement to the end materialising every
// row as the index does, and leaves it reset and unbound.
inline Rows stepPrepared(sqlite3_stmt* s, const QList<QByteArray>& texts, int limit, const QString& highlight,
                         SnippetRule snippet = &TranscriptSearchIndex::snippet) {
    int i = 1;
    for (const QByteArray& t : texts) sqlite3_bind_text(s, i++, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, i, limit);
    Rows rows;
    while (sqlite3_step(s) == SQLITE_ROW) rows.append(materialise(s, highlight, snippet));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rows;
}

// Steps a statement to the end, materialising every row as the index does.
inline Rows stepAll(sqlite3* db, const char* sql, const QList<QByteArray>& texts, int limit, const QString& highlight,
                    SnippetRule snippet = &TranscriptSearchIndex::snippet) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
        return {};
    }
    Rows rows = stepPrepared(s, texts, limit, highlight, snippet);
    sqlite3_finalize(s);
    return rows;
}

}  // namespace tv::bench
