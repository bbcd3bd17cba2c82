/*
 * Runs a live transcription on the thread that calls startStreaming(). The source fills buffer_,
 * and each time a step of new audio has arrived pass() decodes what lies after settled_, the
 * sample index up to which the audio is done with. Confirmed text and settled_ move forward
 * together, while the hypothesis after them is thrown away and decoded afresh in the next pass.
 * stopStreaming() ends the loop from another thread, and a last pass then settles the remainder.
 */
#include "platform/whisper/WhisperStreamLoop.h"

#include <algorithm>
#include <chrono>

namespace tv {
namespace {

constexpr double kRate = 16000.0;

// Negative durations become zero, since converting a negative double to an unsigned type is
// undefined. Half a second gives 8000 samples.
std::size_t samplesOf(double seconds) { return std::size_t(std::max(0.0, seconds) * kRate); }

}  // namespace

WhisperStreamLoop::WhisperStreamLoop(std::unique_ptr<WindowDecoder> decoder,
                                     std::unique_ptr<SpeechDetector> detector,
                                     std::unique_ptr<WhisperAudioSource> source, WhisperLiveOptions options)
    : WhisperStreamLoop(std::move(decoder), std::move(detector), std::move(source), std::move(options),
                        Tuning{}) {}

WhisperStreamLoop::WhisperStreamLoop(std::unique_ptr<WindowDecoder> decoder,
                                     std::unique_ptr<SpeechDetector> detector,
                                     std::unique_ptr<WhisperAudioSource> source, WhisperLiveOptions options,
                                     Tuning tuning)
    : decoder_(std::move(decoder)),
      detector_(std::move(detector)),
      source_(std::move(source)),
      options_(std::move(options)),
      tuning_(tuning) {}

// Taking runMutex_ waits for a running startStreaming() to leave, so the members outlive their use
// on that thread. The object must not be destroyed from a state callback, which is called with
// that mutex held.
WhisperStreamLoop::~WhisperStreamLoop() {
    stopStreaming();
    std::lock_guard wait(runMutex_);
}

void WhisperStreamLoop::stopStreaming() {
    // Set before the buffer is closed, so the loop finds the flag when the close wakes it.
    // startStreaming() does not clear it.
    stopRequested_ = true;
    buffer_.close();  // wakes the loop's wait
}

std::vector<float> WhisperStreamLoop::capturedSamples() const { return buffer_.all(); }

bool WhisperStreamLoop::startStreaming(QString* error) {
    std::lock_guard running(runMutex_);
    if (stopRequested_) return true;
    if (!source_->start(buffer_, error)) return false;

    const std::size_t step = std::max<std::size_t>(1, samplesOf(tuning_.stepSeconds));
    bool ok = true;
    while (!stopRequested_) {
        const std::size_t have =
            buffer_.waitForMore(lastPassSize_ + step - 1, std::chrono::milliseconds(200));
        if (stopRequested_) break;
        // The wait can end early, so the amount is checked again. With lastPassSize_ at 16000 and
        // a step of 8000, a pass runs from 24000 samples on.
        if (have < lastPassSize_ + step) continue;
        if (!pass(false, error)) {
            ok = false;
            break;
        }
    }
    // Capture ends before the last pass so that the pass sees the whole recording. This is also
    // reached after a failed pass, which skips only the last one.
    source_->stop();
    if (options_.onCaptureEnded) options_.onCaptureEnded();
    // The words since the last pass are not lost: one more pass settles everything.
    if (ok) ok = pass(true, error);
    return ok;
}

// Decodes samples from..to into `out`. The final pass hands over no cancel flag, because
// stopRequested_ is usually set by then and would abort it. Ok with an empty `out` is a normal
// outcome.
WhisperStreamLoop::Decoded WhisperStreamLoop::decodeWindow(std::size_t from, std::size_t to, bool final,
                                                           std::vector<WhisperSegment>& out, QString* error) {
    out.clear();
    if (to <= from) return Decoded::Ok;
    const auto window =
        decoder_->decode(buffer_.copy(from, to), options_.decoding, final ? nullptr : &stopRequested_, error);
    if (!window) return !final && stopRequested_ ? Decoded::Aborted : Decoded::Failed;

    const auto& tokens = window->tokenTexts;
    const std::size_t check = std::size_t(std::max(0, options_.compressionCheckWindow));
    // Text stuck in a loop compresses unusually well, so a high ratio over the last tokens
    // discards the window's text. With a check of 60 and 100 tokens, the tokens from index 40 on
    // are measured.
    if (check > 0 && !tokens.empty()) {
        QByteArray tail;
        for (std::size_t i = tokens.size() > check ? tokens.size() - check : 0; i < tokens.size(); ++i)
            tail += tokens[i];
        if (compressionRatio(tail) > options_.decoding.compressionRatioThreshold) return Decoded::Ok;
    }

    // The decoder's times count from the start of the window. A window from sample 48000 is
    // shifted by 3 seconds, and pass() relies on these absolute times to move settled_.
    const float offset = float(double(from) / kRate);
    for (WhisperSegment segment : window->segments) {
        segment.start += offset;
        segment.end += offset;
        out.push_back(std::move(segment));
    }
    return Decoded::Ok;
}

// False means the detector or the decoder failed; a decoding cut short by a stop still returns
// true.
bool WhisperStreamLoop::pass(bool final, QString* error) {
    const std::size_t n = buffer_.size();
    lastPassSize_ = n;
    WhisperStreamState next = state_;
    next.unconfirmedSegments.clear();
    next.currentText.clear();
    if (n <= settled_) {
        publish(std::move(next));
        return true;
    }

    std::vector<SpeechSpan> spans;
    if (detector_) {
        // The buffer only grows, so the same range is the same audio.
        if (!detection_ || detection_->from != settled_ || detection_->to != n) {
            auto found = detector_->detect(buffer_.copy(settled_, n), error);
            if (!found) return false;
            detection_ = Detection{settled_, n, std::move(*found)};
        }
        // Detected spans count from settled_, so with settled_ at 32000 a span 4000..20000 becomes
        // 36000..52000.
        for (const SpeechSpan& s : detection_->spans)
            spans.push_back({settled_ + s.start, std::min(n, settled_ + s.end)});
        // The last pass confirmed the start of an utterance still going on: the audio right after
        // it belongs to that utterance, even where the detector, given a cut that begins
        // mid-word, hears speech only later.
        if (insideSpeech_) {
            if (spans.empty())
                spans.push_back({settled_, n});
            else
                spans.front().start = settled_;
        }
    } else {
        spans.push_back({settled_, n});
    }

    if (spans.empty()) {
        // Silence: nothing to decode, but keep a lead-in in case speech is just starting.
        const std::size_t keep = samplesOf(tuning_.leadInSeconds);
        // With n at 160000 and a lead-in of 8000, settled_ becomes 152000; the maximum keeps it
        // from moving back.
        settled_ = final ? n : std::max(settled_, n > keep ? n - keep : 0);
        insideSpeech_ = false;
        publish(std::move(next));
        return true;
    }

    const std::size_t pad = samplesOf(tuning_.paddingSeconds);
    const std::size_t closing = samplesOf(tuning_.closingSilenceSeconds);
    const std::size_t required = std::size_t(std::max(0, options_.requiredSegmentsForConfirmation));
    std::vector<WhisperSegment> segments;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const SpeechSpan& span = spans[i];
        const bool isLast = i + 1 == spans.size();
        // A span is closed once another follows it or enough silence does. With 16000 samples of
        // closing silence and n at 100000, a span ending at 80000 is closed. Without a detector
        // the span reaches to n and stays open until the final pass.
        const bool closed = detector_ && (final || !isLast || n - std::min(n, span.end) >= closing);
        // Padding must not reach back into settled audio, or its words would appear twice. The
        // comparison with pad avoids unsigned wraparound near the start.
        const std::size_t from = std::max(settled_, span.start > pad ? span.start - pad : 0);

        // Moves `next` away, so the pass has to return right after calling it.
        const auto stopped = [&] {
            // What this pass settled before the stop is kept; the last pass does the rest.
            publish(std::move(next));
            return true;
        };
        if (closed || final) {
            const std::size_t to = std::min(n, span.end + pad);
            const Decoded d = decodeWindow(from, to, final, segments, error);
            if (d == Decoded::Failed) return false;
            if (d == Decoded::Aborted) return stopped();
            next.confirmedSegments.insert(next.confirmedSegments.end(), segments.begin(), segments.end());
            settled_ = std::max(settled_, to);
            insideSpeech_ = false;
            continue;
        }

        const Decoded d = decodeWindow(from, n, final, segments, error);
        if (d == Decoded::Failed) return false;
        if (d == Decoded::Aborted) return stopped();
        // The newest segments may still change as audio arrives, so `required` of them are held
        // back. With 5 segments and 2 required, three are confirmed and settled_ moves to the end
        // of the third.
        if (segments.size() > required) {
            const std::size_t confirm = segments.size() - required;
            next.confirmedSegments.insert(next.confirmedSegments.end(), segments.begin(),
                                          segments.begin() + std::ptrdiff_t(confirm));
            const std::size_t end = samplesOf(double(segments[confirm - 1].end));
            // The decoder's end time may lie outside the captured range, and settled_ must neither
            // go back nor pass n.
            settled_ = std::clamp(end, settled_, n);
            insideSpeech_ = true;
            segments.erase(segments.begin(), segments.begin() + std::ptrdiff_t(confirm));
        }
        next.unconfirmedSegments = std::move(segments);
    }
    if (final) {
        settled_ = n;
        insideSpeech_ = false;
    }
    publish(std::move(next));
    return true;
}

// state_ is replaced before the callback runs, and an unchanged state causes no call.
void WhisperStreamLoop::publish(WhisperStreamState next) {
    if (next == state_) return;
    WhisperStreamState old = std::exchange(state_, std::move(next));
    if (options_.onStateChange) options_.onStateChange(old, state_);
}

double WhisperStreamLoop::compressionRatio(const QByteArray& text) {
    if (text.isEmpty()) return 0.0;
    // qCompress prefixes the zlib stream with a 4-byte length.
    const qsizetype compressed = qCompress(text, 9).size() - 4;
    return compressed > 0 ? double(text.size()) / double(compressed) : 0.0;
}

}  // namespace tv
