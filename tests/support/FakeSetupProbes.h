#pragma once

#include "settings/SetupChecks.h"

namespace tv::test {

// Answers what the test sets (header-only; link tv_settings).
class FakeSetupProbes final : public SetupProbes {
public:
    bool microphone = false;
    bool trusted = false;
    bool microphoneReady() override { return microphone; }
    bool accessibilityTrusted() override { return trusted; }
};

}  // namespace tv::test
