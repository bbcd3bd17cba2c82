// The one main of every test binary: private XDG folders, then the Qt application object
// (offscreen unless the test's environment chose a platform), then the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <malloc.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    // whisper.cpp never writes the weight buffer of a vocabulary-only test model, so its contents
    // are whatever the allocator hands out, and reused heap memory makes NaNs that trip ggml's
    // checks. A fixed mmap threshold gives every large buffer fresh, zeroed pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    // Settings and data of a test run never touch the user's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/talvaron-test-XXXXXX"));
    if (!home.isValid()) return 2;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QByteArray dir = (home.path() + QLatin1Char('/') + QLatin1String(var)).toUtf8();
        QDir().mkpath(QString::fromUtf8(dir));
        ::setenv(var, dir.constData(), 1);
    }
    ::setenv("TALVARON_TEST_HOME", home.path().toUtf8().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // An x11 test outside the headless session has no display: start offscreen, so that it can
    // skip (or fail under CI) with a message instead of aborting in QApplication.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
