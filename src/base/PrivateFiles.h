#pragma once

#include <QString>

namespace tv {

// The user's data is nobody else's: our folders are 0700 and our files 0600, whatever the umask.
namespace PrivateFiles {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;

// As QDir::mkpath, but every folder it makes is 0700. False when the path is not a folder after.
bool makeFolder(const QString& path);

// Makes an empty file of ours (0600) unless something of the name is there; for files another
// library creates later (its own mode would be the umask's). False when it could not be made.
bool createFile(const QString& path);

// Takes group and other bits off a file or folder of ours (`mode` is what may stay). A symbolic
// link is left alone and not followed; a missing path is fine. False when the bits could not be
// changed.
bool tighten(const QString& path, unsigned mode);

}  // namespace PrivateFiles
}  // namespace tv
