// The one main of every test binary: private XDG folders, then the Qt application object
// (offscreen unless the test's environment chose a platform), then the tests.
#include "base/ProcessExit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <malloc.h>

namespace {

// Automake's code for a skipped test; tests/CMakeLists.txt hands it to CTest.
constexpr int kAllSkipped = 77;

// Settings and data of a test run never touch the user's own, and each case starts with empty
// folders of its own, also where several cases share a process.
class FreshFolders : public ::testing::EmptyTestEventListener {
public:
    explicit FreshFolders(QString root) : root_(std::move(root)) {}
    bool make() {
        const QString home = root_ + QLatin1Char('/') + QString::number(++cases_);
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString dir = home + QLatin1Char('/') + QLatin1String(var);
            if (!QDir().mkpath(dir)) return false;
            ::setenv(var, dir.toUtf8().constData(), 1);
        }
        ::setenv("TALVARON_TEST_HOME", home.toUtf8().constData(), 1);
        return true;
    }
    void OnTestStart(const ::testing::TestInfo&) override {
        if (!make()) ADD_FAILURE() << "cannot make the test's folders under " << qPrintable(root_);
    }

private:
    QString root_;
    int cases_ = 0;
};

int run(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The build lists every program's tests: no test runs, so no folders and no Qt application.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // whisper.cpp never writes the weight buffer of a vocabulary-only test model, so its contents
    // are whatever the allocator hands out, and reused heap memory makes NaNs that trip ggml's
    // checks. A fixed mmap threshold gives every large buffer fresh, zeroed pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/talvaron-test-XXXXXX"));
    if (!home.isValid()) return 2;
    auto* folders = new FreshFolders(home.path());
    // The application object is made with folders of its own in place; each case then gets new ones.
    if (!folders->make()) return 2;
    ::testing::UnitTest::GetInstance()->listeners().Append(folders);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // An x11 test outside the headless session has no display: start offscreen, so that it can
    // skip (or fail under CI) with a message instead of aborting in QApplication.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Every case that ran skipped: CTest takes this code for a skip (SKIP_RETURN_CODE), so a suite
    // run in one process, or a case without its session, does not read as passed.
    const auto* suite = ::testing::UnitTest::GetInstance();
    if (result == 0 && suite->successful_test_count() == 0 && suite->skipped_test_count() > 0) return kAllSkipped;
    return result;
}

}  // namespace

int main(int argc, char** argv) { tv::exitWithoutLibraryTeardown(run(argc, argv)); }
