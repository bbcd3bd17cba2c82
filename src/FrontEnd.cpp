// `talvaron`: the shortcut verbs and --help run here, from talvaron-verbs.so; anything else is
// the application, which this process becomes (same pid, argv and environment) by exec'ing
// talvaron-app. Both are looked for in our own folder (a build tree), then in the installed
// layout's libexec folder relative to it. Looking relative to ourselves rather than on PATH keeps
// a build tree or an unpacked copy from starting some other installation. This program links no
// Qt: the verbs' module is opened only when there are arguments, so a plain start does not load
// Qt twice.
#include <dlfcn.h>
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

// The verb's exit code, -1 when argv names none (the application starts), or -2 when the module
// could not be used (said on stderr).
int runVerbs(const std::string& folder, int argc, char** argv) {
    const std::string beside = folder + "talvaron-verbs.so";
    const std::string installed = folder + TALVARON_APP_FROM_FRONT_END "/talvaron-verbs.so";
    void* module = nullptr;
    std::string opened, failure;
    for (const std::string& path : {beside, installed}) {
        if (::access(path.c_str(), F_OK) != 0) continue;
        opened = path;
        module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) failure = ::dlerror();
        break;
    }
    if (!module) {
        if (failure.empty())
            std::fprintf(stderr, "talvaron: cannot find %s or %s\n", beside.c_str(), installed.c_str());
        else
            std::fprintf(stderr, "talvaron: cannot load the shortcut verbs: %s\n", failure.c_str());
        return -2;
    }
    using Run = int (*)(int, char**);
    const auto run = reinterpret_cast<Run>(::dlsym(module, "talvaron_shortcut_verbs"));
    if (!run) {
        std::fprintf(stderr, "talvaron: %s has no shortcut verbs: %s\n", opened.c_str(), ::dlerror());
        return -2;
    }
    return run(argc, argv);  // the module stays loaded: the process ends or execs next
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = ownFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "talvaron: cannot find its own executable: %s\n", std::strerror(errno));
        return 127;
    }
    if (argc > 1) {
        const int verbExit = runVerbs(folder, argc, argv);
        if (verbExit == -2) return 127;
        if (verbExit >= 0) return verbExit;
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
