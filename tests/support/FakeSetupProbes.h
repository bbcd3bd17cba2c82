#pragma once

#include "settings/SetupChecks.h"

#include <atomic>

namespace tv::test {

// Answers what the test sets (header-only; link tv_settings). Asked on a worker thread.
class FakeSetupProbes final : public SetupProbes {
public:
    std::atomic<bool> microphone{false};
    std::atomic<bool> trusted{false};
    bool microphoneReady() override { return microphone; }
    bool accessibilityTrusted() override { return trusted; }
};

}  // namespace tv::test
