#pragma once

#include <QString>

#include <optional>

namespace tv {

// Copies the SQLite database at `from` into a new file `to` through SQLite's online backup: the
// copy is the database as one read transaction saw it, whole even while another connection
// (the running index) writes, with no "-wal" or "-shm" file to carry along. `to` must not exist;
// on failure nothing is left there and the reason comes back.
std::optional<QString> backupDatabase(const QString& from, const QString& to);

}  // namespace tv
