/*
 * Guards a growing sample vector with one mutex and wakes waiters through a condition variable
 * whenever it grows or is closed. Readers get copies, so a later append cannot invalidate what
 * they hold.
 */
#include "platform/whisper/SampleBuffer.h"

#include <algorithm>

namespace tv {

void SampleBuffer::append(const float* samples, std::size_t count) {
    if (count == 0) return;
    {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), samples, samples + count);
    }
    grown_.notify_all();
}

std::size_t SampleBuffer::size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::vector<float> SampleBuffer::copy(std::size_t from, std::size_t to) const {
    std::lock_guard lock(mutex_);
    to = std::min(to, samples_.size());
    // Also covers a start beyond the end: with 100 samples, copy(120, 200) is empty.
    if (from >= to) return {};
    return {samples_.begin() + std::ptrdiff_t(from), samples_.begin() + std::ptrdiff_t(to)};
}

std::vector<float> SampleBuffer::all() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::size_t SampleBuffer::waitForMore(std::size_t have, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wake-ups. After close() it holds at once, so the returned
    // size may equal `have`.
    grown_.wait_for(lock, timeout, [&] { return closed_ || samples_.size() > have; });
    return samples_.size();
}

void SampleBuffer::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    grown_.notify_all();
}

bool SampleBuffer::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace tv
