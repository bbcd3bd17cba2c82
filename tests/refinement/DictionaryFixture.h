#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tv::test {

// A private data folder per test, with helpers that edit its files the way another program
// would: bytes written directly, modification times set by hand.
class DictionaryFixture : public testing::Test {
protected:
    QString path(const QString& name) const { return dir.path() + u'/' + name; }

    static void writeBytes(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(file);
        f.write(bytes);
    }

    static QByteArray readBytes(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }

    // Moves the file's modification time to a fixed point that differs from any write of ours.
    static void setTime(const QString& file, int secondsFromEpoch2020) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(secondsFromEpoch2020),
                                  QFileDevice::FileModificationTime));
    }

    // Writes new bytes and keeps the modification time where it was.
    static void writeKeepingTime(const QString& file, const QByteArray& bytes) {
        const QDateTime before = QFileInfo(file).fileTime(QFileDevice::FileModificationTime);
        writeBytes(file, bytes);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(before, QFileDevice::FileModificationTime));
    }

    // Files beside `name` that an unreadable one was moved to.
    QStringList asideFiles(const QString& name) const {
        return QDir(dir.path()).entryList({name + QStringLiteral(".unreadable-*")}, QDir::Files);
    }

    QTemporaryDir dir;
};

}  // namespace tv::test
