#pragma once

#include "settings/SetupChecks.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tv::test {

// Answers what the test sets (header-only; link tv_settings). Asked on a worker thread.
class FakeSetupProbes final : public SetupProbes {
public:
    std::atomic<bool> microphone{false};
    std::atomic<bool> trusted{false};
    // While set, the accessibility question does not answer (a bus that stalls; 10 s at most).
    std::atomic<bool> hold{false};
    bool microphoneReady() override { return microphone; }
    bool accessibilityTrusted() override {
        for (int i = 0; hold && i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return trusted;
    }
};

}  // namespace tv::test
