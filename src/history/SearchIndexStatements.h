#pragma once

// The SQL of the transcript search index, shared with its benchmark.
namespace tv::search_index_sql {

inline constexpr const char* kCreateTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS transcripts_fts USING fts5(\n"
    "    id UNINDEXED,\n"
    "    created_at UNINDEXED,\n"
    "    language UNINDEXED,\n"
    "    audio_filename UNINDEXED,\n"
    "    polisher_kind UNINDEXED,\n"
    "    model_name UNINDEXED,\n"
    "    duration_seconds UNINDEXED,\n"
    "    raw_text,\n"
    "    polished_text,\n"
    "    tokenize = 'unicode61 remove_diacritics 2'\n"
    ");";
inline constexpr const char* kStoredDefinition = "SELECT sql FROM sqlite_master WHERE type='table' AND name=?;";
inline constexpr const char* kDropTable = "DROP TABLE transcripts_fts;";
// FTS5 keeps one row per document in its "_docsize" table (columnsize is on by default):
// counting that small table takes milliseconds, where COUNT(*) on the FTS5 table reads every
// row's texts (about 150 ms at 100,000 rows, on the GUI thread at every open).
inline constexpr const char* kCount = "SELECT COUNT(*) FROM transcripts_fts_docsize;";
inline constexpr const char* kEmpty = "DELETE FROM transcripts_fts;";
inline constexpr const char* kDeleteById = "DELETE FROM transcripts_fts WHERE id = ?;";
inline constexpr const char* kInsert =
    "INSERT INTO transcripts_fts\n"
    "    (id, created_at, language, audio_filename, polisher_kind, model_name, duration_seconds, raw_text, polished_text)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);";
inline constexpr const char* kLatest =
    "SELECT id, created_at, language, audio_filename, polisher_kind, model_name,\n"
    "       duration_seconds, polished_text, raw_text\n"
    "FROM transcripts_fts\n"
    "ORDER BY created_at DESC\n"
    "LIMIT ?;";
inline constexpr const char* kSearch =
    "SELECT id, created_at, language, audio_filename, polisher_kind, model_name,\n"
    "       duration_seconds, polished_text, raw_text\n"
    "FROM transcripts_fts\n"
    "WHERE polished_text LIKE ? ESCAPE '\\'\n"
    "   OR raw_text LIKE ? ESCAPE '\\'\n"
    "ORDER BY created_at DESC\n"
    "LIMIT ?;";

// The side table: where each id's row is, and the order of the rows. The FTS5 table keeps its
// id in an unindexed column, so finding a row by id there means reading every row.
inline constexpr const char* kCreateKeys =
    "CREATE TABLE IF NOT EXISTS transcripts_keys (\n"
    "    fts_rowid INTEGER PRIMARY KEY,\n"
    "    id TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS transcripts_keys_id ON transcripts_keys(id);\n"
    "CREATE INDEX IF NOT EXISTS transcripts_keys_created ON transcripts_keys(created_at);";
// The texts' trigrams, without a copy of the texts (contentless): a substring of three or more
// characters can only be in the rows this table names, so a search reads those rows instead of all.
// Its folding is wider than LIKE's, so it names a superset and LIKE still decides.
inline constexpr const char* kCreateTrigrams =
    "CREATE VIRTUAL TABLE IF NOT EXISTS transcripts_trigram USING fts5(\n"
    "    raw_text, polished_text, content = '', tokenize = 'trigram'\n"
    ");";
inline constexpr const char* kCountKeys = "SELECT COUNT(*) FROM transcripts_keys;";
inline constexpr const char* kCountTrigrams = "SELECT COUNT(*) FROM transcripts_trigram_docsize;";
inline constexpr const char* kFillSideTables =
    "DELETE FROM transcripts_keys;\n"
    "INSERT INTO transcripts_keys (fts_rowid, id, created_at)\n"
    "    SELECT rowid, id, created_at FROM transcripts_fts WHERE id IS NOT NULL AND created_at IS NOT NULL;\n"
    "INSERT INTO transcripts_trigram (transcripts_trigram) VALUES ('delete-all');\n"
    "INSERT INTO transcripts_trigram (rowid, raw_text, polished_text)\n"
    "    SELECT fts_rowid, raw_text, polished_text FROM transcripts_keys\n"
    "    CROSS JOIN transcripts_fts ON transcripts_fts.rowid = transcripts_keys.fts_rowid;";
inline constexpr const char* kRowsOfId = "SELECT fts_rowid FROM transcripts_keys WHERE id = ?;";
inline constexpr const char* kTextsOfRow = "SELECT raw_text, polished_text FROM transcripts_fts WHERE rowid = ?;";
inline constexpr const char* kDeleteTrigrams =
    "INSERT INTO transcripts_trigram (transcripts_trigram, rowid, raw_text, polished_text) VALUES ('delete', ?, ?, ?);";
inline constexpr const char* kDeleteRow = "DELETE FROM transcripts_fts WHERE rowid = ?;";
inline constexpr const char* kDeleteKeys = "DELETE FROM transcripts_keys WHERE id = ?;";
inline constexpr const char* kInsertKey = "INSERT INTO transcripts_keys (fts_rowid, id, created_at) VALUES (?, ?, ?);";
inline constexpr const char* kInsertTrigrams = "INSERT INTO transcripts_trigram (rowid, raw_text, polished_text) VALUES (?, ?, ?);";
inline constexpr const char* kEmptyKeys =
    "DELETE FROM transcripts_keys;\n"
    "INSERT INTO transcripts_trigram (transcripts_trigram) VALUES ('delete-all');";
// The metadata files the last rebuild took no row from (unreadable, or an id another file has),
// as they were then: while they stay so, the launch check counts them beside the rows.
inline constexpr const char* kCreateSkipped =
    "CREATE TABLE IF NOT EXISTS transcripts_skipped (\n"
    "    name TEXT PRIMARY KEY,\n"
    "    size INTEGER NOT NULL,\n"
    "    modified_ms INTEGER NOT NULL\n"
    ");";
inline constexpr const char* kEmptySkipped = "DELETE FROM transcripts_skipped;";
inline constexpr const char* kInsertSkipped =
    "INSERT OR REPLACE INTO transcripts_skipped (name, size, modified_ms) VALUES (?, ?, ?);";
inline constexpr const char* kReadFileKeys = "SELECT id, audio_filename FROM transcripts_fts;";
inline constexpr const char* kReadSkipped = "SELECT name, size, modified_ms FROM transcripts_skipped;";
// After a rebuild: each FTS5 index merged into one segment on the rebuild's worker, so that the
// next upserts and searches on the GUI thread do not do that merging bit by bit.
inline constexpr const char* kOptimize =
    "INSERT INTO transcripts_fts (transcripts_fts) VALUES ('optimize');\n"
    "INSERT INTO transcripts_trigram (transcripts_trigram) VALUES ('optimize');";
inline constexpr const char* kCandidates = "SELECT rowid FROM transcripts_trigram WHERE transcripts_trigram MATCH ? LIMIT ?;";
// The candidates (a JSON array of rowids) in the walk's order, from the side table alone.
inline constexpr const char* kCandidatesInOrder =
    "SELECT k.fts_rowid FROM json_each(?) AS c CROSS JOIN transcripts_keys AS k ON k.fts_rowid = c.value\n"
    "ORDER BY k.created_at DESC, k.fts_rowid DESC;";
// A candidate read whole when LIKE holds.
inline constexpr const char* kMatchingRowById =
    "SELECT id, created_at, language, audio_filename, polisher_kind, model_name,\n"
    "       duration_seconds, polished_text, raw_text\n"
    "FROM transcripts_fts WHERE rowid = ? AND (polished_text LIKE ? ESCAPE '\\' OR raw_text LIKE ? ESCAPE '\\');";
// Rows newest first by the side table, each looked up by rowid: only the rows walked are read.
inline constexpr const char* kLatestByKeys =
    "SELECT f.id, f.created_at, f.language, f.audio_filename, f.polisher_kind, f.model_name,\n"
    "       f.duration_seconds, f.polished_text, f.raw_text\n"
    "FROM transcripts_keys AS k CROSS JOIN transcripts_fts AS f ON f.rowid = k.fts_rowid\n"
    "ORDER BY k.created_at DESC\n"
    "LIMIT ?;";
inline constexpr const char* kSearchByKeys =
    "SELECT f.id, f.created_at, f.language, f.audio_filename, f.polisher_kind, f.model_name,\n"
    "       f.duration_seconds, f.polished_text, f.raw_text\n"
    "FROM transcripts_keys AS k CROSS JOIN transcripts_fts AS f ON f.rowid = k.fts_rowid\n"
    "WHERE f.polished_text LIKE ? ESCAPE '\\'\n"
    "   OR f.raw_text LIKE ? ESCAPE '\\'\n"
    "ORDER BY k.created_at DESC\n"
    "LIMIT ?;";

// Up to this many candidate rows are put in order through the side table and checked newest
// first; with more the matches are dense, and walking the rows newest first reaches the limit as
// soon without reading every candidate's key.
inline constexpr int kCandidateLimit = 3000;

}  // namespace tv::search_index_sql
