#include "base/AtomicFile.h"

#include "base/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tv {
namespace {

QString describe(int error) { return QString::fromStdString(std::error_code(error, std::generic_category()).message()); }

// The file a path names once its symbolic links are followed, even when that file is missing.
QString resolvedTarget(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth) info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.absoluteFilePath();
}

QString freshName(const QString& target) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = target + QStringLiteral(".tmp-");
    for (int i = 0; i < 6; ++i) name += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(62)]);
    return name;
}

}  // namespace

AtomicFile::AtomicFile(QString target, QString temporaryPath)
    : target_(std::move(target)), temporary_(std::move(temporaryPath)), namedTemporary_(!temporary_.isEmpty()) {}

AtomicFile::~AtomicFile() { discard(); }

std::optional<QString> AtomicFile::fail(const QString& what, int error) {
    if (!failure_) failure_ = what + QStringLiteral(": ") + describe(error);
    return failure_;
}

std::optional<QString> AtomicFile::open() {
    if (fd_ >= 0) return std::nullopt;
    if (!namedTemporary_) target_ = resolvedTarget(target_);
    const QString folder = QFileInfo(target_).absolutePath();
    if (!PrivateFiles::makeFolder(folder)) {
        failure_ = QStringLiteral("could not create the folder %1").arg(folder);
        return failure_;
    }
    for (int attempt = 0; fd_ < 0 && attempt < 16; ++attempt) {
        if (!namedTemporary_) temporary_ = freshName(target_);
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (namedTemporary_ ? O_TRUNC : O_EXCL);
        fd_ = ::open(QFile::encodeName(temporary_).constData(), flags, PrivateFiles::kFileMode);
        if (fd_ < 0 && (namedTemporary_ || errno != EEXIST)) break;
    }
    if (fd_ < 0) {
        const int error = errno;
        fail(QStringLiteral("could not create %1").arg(temporary_), error);
        temporary_.clear();  // not ours to remove
        return failure_;
    }
    // Ours are private whatever the umask; a file that was there keeps what its owner gave it.
    struct stat existing {};
    if (::stat(QFile::encodeName(target_).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        (void)::fchmod(fd_, existing.st_mode & 07777);
    else
        (void)::fchmod(fd_, PrivateFiles::kFileMode);
    return std::nullopt;
}

std::optional<QString> AtomicFile::write(QByteArrayView bytes) {
    if (failure_) return failure_;
    if (fd_ < 0) {
        failure_ = QStringLiteral("%1 is not open for writing").arg(target_);
        return failure_;
    }
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(QStringLiteral("could not write %1").arg(temporary_), errno);
        }
        data += n;
        left -= n;
        written_ += n;
    }
    return std::nullopt;
}

std::optional<QString> AtomicFile::commit() {
    if (!failure_ && fd_ < 0) failure_ = QStringLiteral("%1 is not open for writing").arg(target_);
    if (!failure_ && ::fsync(fd_) != 0) fail(QStringLiteral("could not write %1").arg(temporary_), errno);
    if (!failure_) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(QStringLiteral("could not write %1").arg(temporary_), errno);
    }
    if (!failure_ && ::rename(QFile::encodeName(temporary_).constData(), QFile::encodeName(target_).constData()) != 0)
        fail(QStringLiteral("could not replace %1").arg(target_), errno);
    if (failure_) {
        discard();
        return failure_;
    }
    temporary_.clear();
    // The rename is durable once the folder's entry is.
    const int folder = ::open(QFile::encodeName(QFileInfo(target_).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return std::nullopt;
}

void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.isEmpty()) {
        ::unlink(QFile::encodeName(temporary_).constData());
        temporary_.clear();
    }
}

std::optional<QString> writeFileAtomically(const QString& path, QByteArrayView bytes) {
    AtomicFile file(path);
    if (auto failure = file.open()) return failure;
    if (auto failure = file.write(bytes)) return failure;
    return file.commit();
}

}  // namespace tv
