#include "support/FileSizeLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace tv::test {
namespace {

constexpr char kArgumentVariable[] = "TALVARON_TEST_LIMITED_CHILD";
constexpr char kReportPrefix[] = "@report ";

}  // namespace

LimitedRun runUnderFileSizeLimit(qint64 limitBytes, const QString& argument) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kArgumentVariable), argument);
    environment.remove(QStringLiteral("GTEST_OUTPUT"));  // the parent's report file is not the child's
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setChildProcessModifier([limitBytes] {
        const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
    });

    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                            QString::fromUtf8(test->name()))});
    if (child.waitForStarted()) loop.exec();

    LimitedRun run;
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    run.output = QString::fromUtf8(child.readAll());
    run.exitedCleanly = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                        child.error() == QProcess::UnknownError;
    for (const QString& line : run.output.split(u'\n'))
        if (line.startsWith(QLatin1String(kReportPrefix))) run.reports << line.mid(int(sizeof kReportPrefix) - 1);
    return run;
}

QMap<QString, QByteArray> folderContents(const QString& folder) {
    QMap<QString, QByteArray> files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        files.insert(root.relativeFilePath(file.fileName()), file.open(QIODevice::ReadOnly) ? file.readAll() : "?");
    }
    return files;
}

std::optional<QString> limitedChildArgument() {
    if (!qEnvironmentVariableIsSet(kArgumentVariable)) return std::nullopt;
    return qEnvironmentVariable(kArgumentVariable);
}

void report(const QString& line) {
    std::printf("%s%s\n", kReportPrefix, line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace tv::test
