#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tv {

// How every whole file of ours reaches the disk. The bytes go to a temporary file beside the
// target, written unbuffered so that every write is checked (a full disk or a file-size limit
// shows at the write that hit it, not at a flush nobody looks at), then fsync'ed and renamed over
// the target. A reader, a crash or a full disk therefore sees the whole old file or the whole new
// one, never a short one. On any failure the temporary file is removed, the target is left as it
// was and the failure comes back as a description.
//
// A target that is a symbolic link keeps the link: the file it points to is replaced (with a
// temporary file named by the caller the target is replaced as named). A target that exists keeps
// its permission bits; a new one is 0600 whatever the umask, and a missing folder is made 0700.
// Not for sharing between threads.
class AtomicFile {
public:
    // The temporary file is "<target>.tmp-XXXXXX" (a fresh name) unless one is given; a given
    // name is truncated on open.
    explicit AtomicFile(QString target, QString temporaryPath = {});
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the target's folder (0700) and the temporary file.
    std::optional<QString> open();
    // Appends every byte or fails; after a failure each later call gives the first one again.
    std::optional<QString> write(QByteArrayView bytes);
    // fsync, close, rename over the target; the folder is synced after (best effort: the new
    // file is whole either way). The temporary file is gone afterwards, committed or not.
    std::optional<QString> commit();
    // Drops the temporary file; the target stays as it was.
    void discard();

    const QString& target() const { return target_; }
    const QString& temporaryPath() const { return temporary_; }
    qint64 bytesWritten() const { return written_; }

private:
    std::optional<QString> fail(const QString& what, int error);

    QString target_;
    QString temporary_;
    bool namedTemporary_;
    int fd_ = -1;
    qint64 written_ = 0;
    std::optional<QString> failure_;
};

// Open, write all the bytes, commit: the whole-file case.
std::optional<QString> writeFileAtomically(const QString& path, QByteArrayView bytes);

}  // namespace tv
