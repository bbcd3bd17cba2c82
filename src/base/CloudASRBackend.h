#pragma once

#include "base/DescribedError.h"
#include "base/TranscriptionOutput.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <utility>

namespace tv {

// The failure a cloud speech backend reports, through onError or a failed future. Backends
// derive their own error kinds from it; `description()` is a complete English sentence.
class CloudASRError : public DescribedError {
public:
    using DescribedError::DescribedError;
};

// The one interface through which a dictation cycle drives a cloud streaming speech service.
// One backend is made per dictation and owned by the cycle (std::shared_ptr); callbacks that
// refer back to it hold it weakly.
//
// Threads: everything here is called on the GUI thread and every callback is delivered on the
// GUI thread, except pushSamples(), which the recorder calls on the audio capture thread.
// pushSamples() must return at once without blocking, keep chunks in arrival order, and hand
// each chunk over to the backend's GUI-thread context itself (for example a queued invocation
// per chunk). It may arrive before start() has completed (keep those samples and send them once
// the connection is ready) and after cancel() (drop them). It runs concurrently with the GUI-thread
// calls, cancel() included, so it touches no state they change; and the span is valid only for the
// call, so a chunk handed on is a copy. The audio-thread caller holds a strong reference for the
// length of each call, so a backend is never destroyed under it.
//
// Futures: start() and finish() complete on the GUI thread; a failure is a CloudASRError (or a
// subclass) stored as the future's exception, so callers use .then(context, ...) and
// .onFailed(context, [](const CloudASRError&) {...}).
class CloudASRBackend {
public:
    using TextCallback = std::function<void(const QString&)>;
    using ErrorCallback = std::function<void(const CloudASRError&)>;

    virtual ~CloudASRBackend() = default;

    // Set by the cycle right after creation, before start(); read and called by the backend on
    // the GUI thread only.
    TextCallback onPartialText;  // the whole live text so far, not a delta
    TextCallback onFinalText;    // the final text, when set; the cycle does not use it
    ErrorCallback onError;       // a failure after start() succeeded; the recording goes on

    // Reads the service's settings and credentials and opens the connection; completes when the
    // service accepted it. Fails when credentials are missing or the connection cannot be opened.
    // Called once per backend, after the recorder has begun feeding samples.
    virtual QFuture<void> start(const std::optional<QString>& preferredLanguage) = 0;

    // 16 kHz mono 32-bit float samples in -1...1, any chunk length. Audio thread; see above.
    virtual void pushSamples(std::span<const float> samples) = 0;

    // Called once, after the recorder stopped: ends the audio stream and waits for the final
    // result (text only: no language, no segments). While start() still waits, it waits for the
    // start and then finishes, or fails with the start's error (the audio is never dropped for an
    // empty text). Fails when no connection exists (never opened, or closed by cancel()), with the
    // service's or connection's error, and when the final result does not come in time.
    virtual QFuture<TranscriptionOutput> finish() = 0;

    // Harmless in any state, more than once, before or after start(). Afterwards no callback that
    // changes the cycle's state is delivered, and the connection and its tasks end.
    virtual void cancel() = 0;

protected:
    CloudASRBackend() = default;
    CloudASRBackend(const CloudASRBackend&) = delete;
    CloudASRBackend& operator=(const CloudASRBackend&) = delete;
};

}  // namespace tv
