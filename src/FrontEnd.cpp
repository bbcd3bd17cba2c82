// `talvaron`: the shortcut verbs and --help run here; anything else is the application, which
// this process becomes (same pid, argv and environment) by exec'ing talvaron-app from its own
// folder (a build tree) or from the installed layout's libexec folder relative to it. Looking
// relative to ourselves rather than on PATH keeps a build tree or an unpacked copy from starting
// some other installation.
#include "platform/dbus/CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Our own folder with its trailing slash; empty when the kernel does not tell.
std::string ownFolder() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return path.substr(0, slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto verbExit = tv::CommandLine::run(argc, argv)) return *verbExit;

    const std::string folder = ownFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "talvaron: cannot find its own executable: %s\n", std::strerror(errno));
        return 127;
    }
    const std::string beside = folder + "talvaron-app";
    const std::string installed = folder + TALVARON_APP_FROM_FRONT_END "/talvaron-app";
    for (const std::string& app : {beside, installed}) {
        ::execv(app.c_str(), argv);
        if (errno != ENOENT) {
            std::fprintf(stderr, "talvaron: cannot start %s: %s\n", app.c_str(), std::strerror(errno));
            return 127;
        }
    }
    std::fprintf(stderr, "talvaron: cannot start %s or %s: %s\n", beside.c_str(), installed.c_str(),
                 std::strerror(ENOENT));
    return 127;
}
