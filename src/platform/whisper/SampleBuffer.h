#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tv {

// The growing record of one stream's 16 kHz mono samples: one thread appends, others read and
// wait for more. Nothing is ever dropped, so the whole recording stays readable.
class SampleBuffer {
public:
    void append(const float* samples, std::size_t count);
    std::size_t size() const;
    // Samples [from, to), clipped to what is there.
    std::vector<float> copy(std::size_t from, std::size_t to) const;
    std::vector<float> all() const;
    // Waits until more than `have` samples are there, close() was called, or the time-out ends;
    // returns the size then.
    std::size_t waitForMore(std::size_t have, std::chrono::milliseconds timeout) const;
    // Wakes every waiter for good.
    void close();
    bool isClosed() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
    std::vector<float> samples_;
    bool closed_ = false;
};

}  // namespace tv
