// A fuzz target without libFuzzer, for the test tree's sanitizers: every input of the folders
// given, then a fixed number of mutants of each, seeded by the input's name so that a failure
// comes back on the next run. A sanitizer report, a crash or an input slower than the bound ends
// the run with the input written to the findings folder.
//   fuzz_<target> [-mutants=N] [-slow_seconds=S] [-findings=DIR] FOLDER...
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
// The sanitizers' runtime, when linked: called once a report has been printed, before the exit.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

// What is running now, for the death callback and the signal handler: prepared before each run,
// so that writing it out calls nothing but open and write.
std::vector<uint8_t> g_current;
std::string g_findingPath;
std::string g_currentLabel;

// Once: a sanitizer's report ends in an abort, which the signal handler sees too.
void writeCurrent() {
    static volatile sig_atomic_t written = 0;
    if (g_findingPath.empty() || written) return;
    written = 1;
    const int fd = ::open(g_findingPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < g_current.size()) {
        const ssize_t n = ::write(fd, g_current.data() + done, g_current.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    const char* lead = "fuzz replay: the input that was running is in ";
    (void)!::write(STDERR_FILENO, lead, std::strlen(lead));
    (void)!::write(STDERR_FILENO, g_findingPath.c_str(), g_findingPath.size());
    (void)!::write(STDERR_FILENO, " (", 2);
    (void)!::write(STDERR_FILENO, g_currentLabel.c_str(), g_currentLabel.size());
    (void)!::write(STDERR_FILENO, ")\n", 2);
}

void onFatalSignal(int signal) {
    writeCurrent();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

template <typename Bytes>
uint64_t fnv1a(const Bytes& text) {
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// One to four of libFuzzer's plainer moves on a copy of the input, with another input of the same
// target to splice from.
std::vector<uint8_t> mutate(std::vector<uint8_t> data, const std::vector<uint8_t>& other, SplitMix& rng) {
    static const uint8_t kBytes[] = {0x00, 0xff, 0x7f, 0x80, 0x01, '{', '}', '[', ']', '"', ':',
                                     ',', '\\', '\n', '\r', '=', '<', '>', '%', '&', ' '};
    constexpr size_t kMaxSize = 1 << 16;
    const size_t moves = 1 + rng.below(4);
    for (size_t m = 0; m < moves; ++m) {
        const size_t at = rng.below(data.size() + 1);
        switch (rng.below(8)) {
        case 0:  // flip a bit
            if (!data.empty()) data[rng.below(data.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
            break;
        case 1:  // a byte that parsers treat apart
            if (!data.empty()) data[rng.below(data.size())] = kBytes[rng.below(sizeof kBytes)];
            break;
        case 2:  // insert a few bytes
            if (data.size() < kMaxSize) {
                const size_t count = 1 + rng.below(8);
                for (size_t i = 0; i < count; ++i)
                    data.insert(data.begin() + static_cast<std::ptrdiff_t>(at),
                                static_cast<uint8_t>(rng.next()));
            }
            break;
        case 3:  // erase a range
            if (at < data.size()) {
                const size_t count = 1 + rng.below(std::min<size_t>(data.size() - at, 64));
                data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + count));
            }
            break;
        case 4:  // repeat a range
            if (at < data.size() && data.size() < kMaxSize) {
                const size_t count = 1 + rng.below(std::min<size_t>(data.size() - at, 256));
                const std::vector<uint8_t> range(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                 data.begin() + static_cast<std::ptrdiff_t>(at + count));
                data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), range.begin(), range.end());
            }
            break;
        case 5:  // cut the end off
            data.resize(at);
            break;
        case 6:  // a little-endian 32-bit value that is a bound somewhere
            if (data.size() >= 4) {
                static const uint32_t kValues[] = {0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0xfffffffeu};
                const uint32_t value = kValues[rng.below(std::size(kValues))];
                const size_t pos = rng.below(data.size() - 3);
                std::memcpy(data.data() + pos, &value, 4);
            }
            break;
        default:  // splice: the head of this input, the tail of another
            if (!other.empty()) {
                const size_t from = rng.below(other.size());
                data.resize(at);
                data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
            break;
        }
    }
    if (data.size() > kMaxSize) data.resize(kMaxSize);
    return data;
}

bool readFile(const fs::path& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string hexOf(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    long mutants = 100;
    double slowSeconds = 10.0;
    std::string findings = "fuzz-findings";
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-mutants=", 0) == 0) {
            mutants = std::strtol(arg.c_str() + 9, nullptr, 10);
        } else if (arg.rfind("-slow_seconds=", 0) == 0) {
            slowSeconds = std::strtod(arg.c_str() + 14, nullptr);
        } else if (arg.rfind("-findings=", 0) == 0) {
            findings = arg.substr(10);
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "fuzz replay: unknown option %s\n", arg.c_str());
            return 2;
        } else {
            folders.emplace_back(arg);
        }
    }
    if (folders.empty() || mutants < 0 || slowSeconds <= 0) {
        std::fprintf(stderr, "usage: %s [-mutants=N] [-slow_seconds=S] [-findings=DIR] FOLDER...\n", argv[0]);
        return 2;
    }

    std::vector<Input> inputs;
    for (const fs::path& folder : folders) {
        std::error_code error;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.is_regular_file()) files.push_back(entry.path());
        if (error) {
            std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", folder.c_str(), error.message().c_str());
            return 2;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            Input input{file.filename().string(), {}};
            if (!readFile(file, &input.bytes)) {
                std::fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
                return 2;
            }
            inputs.push_back(std::move(input));
        }
    }
    // An empty corpus would read as a clean run of nothing.
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz replay: no inputs in the folders given\n");
        return 2;
    }

    std::error_code error;
    fs::create_directories(findings, error);
    if (error) {
        std::fprintf(stderr, "fuzz replay: cannot make %s: %s\n", findings.c_str(), error.message().c_str());
        return 2;
    }
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(writeCurrent);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, onFatalSignal);
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    long runs = 0;
    double slowest = 0;
    auto runOne = [&](const std::vector<uint8_t>& bytes, const std::string& label) {
        g_current = bytes;
        g_currentLabel = label;
        const std::string id = hexOf(fnv1a(bytes));
        g_findingPath = findings + "/crash-" + id;
        const auto started = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ++runs;
        slowest = std::max(slowest, seconds);
        if (seconds > slowSeconds) {
            g_findingPath = findings + "/slow-" + id;
            std::fprintf(stderr, "fuzz replay: one input took %.1f s (bound %.1f s)\n", seconds, slowSeconds);
            writeCurrent();
            std::exit(1);
        }
    };

    for (const Input& input : inputs) runOne(input.bytes, input.name);
    for (size_t i = 0; i < inputs.size(); ++i) {
        SplitMix rng{fnv1a(inputs[i].name)};
        const std::vector<uint8_t>& other = inputs[(i + 1) % inputs.size()].bytes;
        for (long k = 0; k < mutants; ++k)
            runOne(mutate(inputs[i].bytes, other, rng), inputs[i].name + ", mutant " + std::to_string(k));
    }
    g_findingPath.clear();  // a leak found at exit belongs to no one input
    std::printf("runs %ld, inputs %zu, slowest %.3f s\n", runs, inputs.size(), slowest);
    return 0;
}
