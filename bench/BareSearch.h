#pragma once

// The transcript search written bare on the SQLite C API, for the search references: statements
// of its own on the index's tables and a snippet of its own, handing out what search() does.
#include "IndexBenchSupport.h"

#include <QTextBoundaryFinder>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tv::bench {

// The search written bare: statements of its own on the same tables, and its own snippet on
// QTextBoundaryFinder. Short queries, and those whose trigrams name more than 3,000 rows, walk the
// rows newest first by the side table with LIKE; otherwise the named rows are put in that order by
// one statement on the side table and read one by one with LIKE until the limit, as many as the
// index reads (one statement joining them all read the text of every named row, and the trigram
// match twice).
inline const char* const kBareColumns =
    "f.id, f.created_at, f.language, f.audio_filename, f.polisher_kind, f.model_name, f.duration_seconds, "
    "f.polished_text, f.raw_text";
inline const std::string kBareNewest = std::string("SELECT ") + kBareColumns +
                                " FROM transcripts_keys AS k CROSS JOIN transcripts_fts AS f ON f.rowid = k.fts_rowid"
                                " ORDER BY k.created_at DESC LIMIT ?1;";
inline const std::string kBareWalk = std::string("SELECT ") + kBareColumns +
                              " FROM transcripts_keys AS k CROSS JOIN transcripts_fts AS f ON f.rowid = k.fts_rowid"
                              " WHERE f.polished_text LIKE ?1 ESCAPE '\\' OR f.raw_text LIKE ?1 ESCAPE '\\'"
                              " ORDER BY k.created_at DESC LIMIT ?2;";
inline const char* const kBareNamedRows = "SELECT rowid FROM transcripts_trigram WHERE transcripts_trigram MATCH ?1 LIMIT 3001;";
inline const char* const kBareNamedOrder =
    "SELECT k.fts_rowid FROM json_each(?1) AS c CROSS JOIN transcripts_keys AS k ON k.fts_rowid = c.value"
    " ORDER BY k.created_at DESC, k.fts_rowid DESC;";
inline const std::string kBareNamedRow = std::string("SELECT ") + kBareColumns +
                                  " FROM transcripts_fts AS f WHERE f.rowid = ?1"
                                  " AND (f.polished_text LIKE ?2 ESCAPE '\\' OR f.raw_text LIKE ?2 ESCAPE '\\');";

// The match with up to 48 characters on each side, "..." where the text goes on, the match in
// << >>; characters as the user sees them.
inline QString bareExcerpt(const QString& text, qsizetype from, qsizetype length) {
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    f.setPosition(from);
    const qsizetype matchStart = f.isAtBoundary() ? from : f.toPreviousBoundary();
    f.setPosition(from + length);
    const qsizetype matchEnd = f.isAtBoundary() ? from + length : f.toNextBoundary();
    qsizetype start = matchStart, end = matchEnd;
    f.setPosition(start);
    for (int n = 0; n < 48 && start > 0; ++n) start = f.toPreviousBoundary();
    f.setPosition(end);
    for (int n = 0; n < 48 && end < text.size(); ++n) end = f.toNextBoundary();
    return (start > 0 ? QStringLiteral("...") : QString()) + text.mid(start, matchStart - start) + QStringLiteral("<<") +
           text.mid(matchStart, matchEnd - matchStart) + QStringLiteral(">>") + text.mid(matchEnd, end - matchEnd) +
           (end < text.size() ? QStringLiteral("...") : QString());
}

inline QString bareSnippet(const QString& polished, const QString& raw, const QString& query) {
    if (!query.isEmpty()) {
        if (const qsizetype at = polished.indexOf(query, 0, Qt::CaseInsensitive); at >= 0)
            return bareExcerpt(polished, at, query.size());
        if (const qsizetype at = raw.indexOf(query, 0, Qt::CaseInsensitive); at >= 0)
            return QStringLiteral("[raw] ") + bareExcerpt(raw, at, query.size());
    }
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, polished);
    qsizetype end = 0;
    for (int n = 0; n < 160 && end < polished.size(); ++n) end = f.toNextBoundary();
    return polished.left(end);
}

// The statements prepared once on the connection, as a program of its own would keep them, with
// the planner's stability guarantee: otherwise a bound LIKE pattern expires a statement and its
// next step prepares it anew, which the index no longer pays either.
class BareSearch {
public:
    explicit BareSearch(sqlite3* db) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
        for (auto [stmt, sql] : {std::pair{&newest_, kBareNewest.c_str()}, {&walk_, kBareWalk.c_str()},
                                 {&namedRows_, kBareNamedRows}, {&namedOrder_, kBareNamedOrder},
                                 {&namedRow_, kBareNamedRow.c_str()}})
            if (sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
                std::abort();
            }
    }
    ~BareSearch() {
        for (sqlite3_stmt* stmt : {newest_, walk_, namedRows_, namedOrder_, namedRow_}) sqlite3_finalize(stmt);
    }
    BareSearch(const BareSearch&) = delete;
    BareSearch& operator=(const BareSearch&) = delete;

    Rows search(const QString& query, int limit) const {
        const QString q = query.trimmed();
        if (q.isEmpty()) return stepPrepared(newest_, {}, limit, q, bareSnippet);
        QString like = q;
        for (const char* special : {"\\", "%", "_"}) like.replace(QLatin1String(special), u'\\' + QLatin1String(special));
        const QByteArray pattern = ('%' + like + '%').toUtf8();
        if (q.toUcs4().size() >= 3) {
            QString quoted = q;
            const QByteArray phrase = ('"' + quoted.replace(u'"', QStringLiteral("\"\"")) + '"').toUtf8();
            sqlite3_bind_text(namedRows_, 1, phrase.constData(), int(phrase.size()), SQLITE_STATIC);
            std::vector<sqlite3_int64> named;
            while (sqlite3_step(namedRows_) == SQLITE_ROW) named.push_back(sqlite3_column_int64(namedRows_, 0));
            sqlite3_reset(namedRows_);
            sqlite3_clear_bindings(namedRows_);
            if (named.empty()) return {};
            if (named.size() <= 3000) return readNamed(jsonArray(named), pattern, limit, q);
        }
        return stepPrepared(walk_, {pattern}, limit, q, bareSnippet);
    }

private:
    Rows readNamed(const std::string& rowids, const QByteArray& pattern, int limit, const QString& q) const {
        Rows rows;
        sqlite3_bind_text(namedOrder_, 1, rowids.c_str(), int(rowids.size()), SQLITE_STATIC);
        sqlite3_bind_text(namedRow_, 2, pattern.constData(), int(pattern.size()), SQLITE_STATIC);
        while (rows.size() < limit && sqlite3_step(namedOrder_) == SQLITE_ROW) {
            sqlite3_bind_int64(namedRow_, 1, sqlite3_column_int64(namedOrder_, 0));
            if (sqlite3_step(namedRow_) == SQLITE_ROW) rows.append(materialise(namedRow_, q, bareSnippet));
            sqlite3_reset(namedRow_);
        }
        for (sqlite3_stmt* stmt : {namedOrder_, namedRow_}) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
        return rows;
    }

    sqlite3_stmt* newest_ = nullptr;
    sqlite3_stmt* walk_ = nullptr;
    sqlite3_stmt* namedRows_ = nullptr;
    sqlite3_stmt* namedOrder_ = nullptr;
    sqlite3_stmt* namedRow_ = nullptr;
};

}  // namespace tv::bench
