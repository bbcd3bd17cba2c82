#include "base/ProcessExit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace tv {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// What the libraries would tear down at exit stays up, and what the process wrote still arrives.
TEST(ProcessExitTest, SkipsTheExitTimeTeardownButNotTheBufferedOutput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static char buffer[256];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            std::atexit([] { std::fputs("torn down", stderr); });
            std::fputs("still written", stderr);
            exitWithoutLibraryTeardown(3);
        },
        ::testing::ExitedWithCode(3), AllOf(HasSubstr("still written"), Not(HasSubstr("torn down"))));
}

void* volatile lastBlock = nullptr;

[[gnu::noinline]] void leakSome() {
    for (int i = 0; i < 16; ++i) lastBlock = std::malloc(48);
    lastBlock = nullptr;
}

// The leak check normally runs at exit: skipping the exit must not let a leak pass.
TEST(ProcessExitTest, ALeakStillFailsTheProcess) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "built without the address sanitizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            leakSome();
            exitWithoutLibraryTeardown(0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); },
        HasSubstr("detected memory leaks"));
}

}  // namespace
}  // namespace tv
