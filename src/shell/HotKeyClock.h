#pragma once

#include <functional>

namespace tv {

// Monotonic seconds; tests substitute their own.
using HotKeyClock = std::function<double()>;
HotKeyClock steadyHotKeyClock();

}  // namespace tv
