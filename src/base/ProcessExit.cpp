#include "base/ProcessExit.h"

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_LEAK_CHECK 1
#endif
#endif

#ifdef TV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace tv {

void exitWithoutLibraryTeardown(int code) {
    std::fflush(nullptr);
#ifdef TV_LEAK_CHECK
    // Runs at exit otherwise, which _exit skips. The thread sanitizer's report comes from _exit.
    __lsan_do_leak_check();
#endif
    ::_exit(code);
}

}  // namespace tv

#undef TV_LEAK_CHECK  // the unity build joins this file to others
