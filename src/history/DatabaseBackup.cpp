#include "history/DatabaseBackup.h"

#include "base/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace tv {

namespace {

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
    QString error() const { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory"); }
};

}  // namespace

std::optional<QString> backupDatabase(const QString& from, const QString& to) {
    if (QFileInfo(to).exists() || QFileInfo(to).isSymLink()) return QStringLiteral("File exists");
    Connection source, target;
    const QByteArray fromPath = QFile::encodeName(from);
    const QByteArray toPath = QFile::encodeName(to);
    // Read-write though it only reads: a read-only connection to a database in WAL mode makes its
    // "-wal" and "-shm" files and cannot remove them, which would leave them in the old folder.
    if (sqlite3_open_v2(fromPath.constData(), &source.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return source.error();
    // The writer may hold its lock for a moment; waiting is on the copying thread.
    sqlite3_busy_timeout(source.db, 5000);
    std::optional<QString> failure;
    // SQLite would make the file 0644 less the umask, and its journal as the database is.
    PrivateFiles::createFile(to);
    if (sqlite3_open_v2(toPath.constData(), &target.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        failure = target.error();
    } else if (sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", source.db, "main")) {
        // All pages in one step: one read transaction, so one consistent state.
        const int step = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (step != SQLITE_DONE) failure = QString::fromUtf8(sqlite3_errstr(step));
    } else {
        failure = target.error();
    }
    sqlite3_close_v2(target.db);
    target.db = nullptr;
    if (failure) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(to + QLatin1String(suffix));
    }
    return failure;
}

}  // namespace tv
