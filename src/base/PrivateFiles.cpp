#include "base/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace tv::PrivateFiles {

bool makeFolder(const QString& path) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st {};
    if (::stat(QFile::encodeName(clean).constData(), &st) == 0) return S_ISDIR(st.st_mode);
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makeFolder(parent)) return false;
    const QByteArray name = QFile::encodeName(clean);
    if (::mkdir(name.constData(), kFolderMode) != 0) {
        // Made meanwhile by someone else: fine if it is a folder now.
        return errno == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // A umask wider than 077 would leave us without access; a narrower one changes nothing here.
    (void)::chmod(name.constData(), kFolderMode);
    return true;
}

bool createFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return errno == EEXIST;
    (void)::fchmod(fd, kFileMode);
    ::close(fd);
    return true;
}

bool tighten(const QString& path, unsigned mode) {
    // Opened without following a link, so a link put in our place changes nothing outside.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ELOOP;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        const mode_t current = st.st_mode & 07777;
        const mode_t wanted = current & (mode | S_ISVTX);
        if (wanted != current) ok = ::fchmod(fd, wanted) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace tv::PrivateFiles
