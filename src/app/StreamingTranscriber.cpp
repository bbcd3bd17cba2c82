/*
 * Runs one live recognition stream at a time and turns its end into a transcript and a WAV file. A
 * start loads an engine on a worker, then launch() creates the live transcriber and gives its
 * blocking loop a thread of its own. State, end of capture and end of loop are posted back with
 * the number of their stream, so the members are touched on the object's thread without a lock. A
 * stop asks the loop to end, and finishStop() builds the result once that end is reported. The
 * recording may already be on its way to disk by then.
 */
#include "app/StreamingTranscriber.h"

#include "app/TranscriptionService.h"
#include "base/Logger.h"
#include "base/PostTo.h"
#include "config/DataLocation.h"
#include "config/VocabularyPrompt.h"
#include "history/AudioArchive.h"
#include "platform/whisper/WavAudio.h"
#include "platform/whisper/WhisperModelStore.h"

#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QStringList>
#include <QThread>

#include <new>
#include <utility>

namespace tv {
namespace {

constexpr int kSegmentsForConfirmation = 2;
constexpr float kSilenceThreshold = 0.3f;
constexpr int kCompressionCheckWindow = 60;

QString joined(const std::vector<WhisperSegment>& segments) {
    QStringList texts;
    for (const WhisperSegment& s : segments) texts << s.text;
    return texts.join(u' ');
}

// A future that is finished before the caller sees it, for the calls that have nothing to wait
// for.
template <typename T>
QFuture<T> readyFuture(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

QFuture<void> readyFuture() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

}  // namespace

StreamingError::StreamingError(Kind kind, QString description)
    : DescribedError(std::move(description)), kind_(kind) {}

StreamingError StreamingError::tokenizerUnavailable() {
    return {Kind::TokenizerUnavailable, QStringLiteral("Whisper tokenizer is not available.")};
}

StreamingError StreamingError::bufferAllocationFailed() {
    return {Kind::BufferAllocationFailed,
            QStringLiteral("Could not allocate audio buffer for streaming archive.")};
}

StreamingTranscriber::StreamingTranscriber(const AudioArchive& archive,
                                           std::shared_ptr<WhisperRuntime> runtime, QObject* parent)
    : QObject(parent), archive_(archive), runtime_(std::move(runtime)) {}

// The order matters: the loop thread uses the live transcriber through a raw pointer, so it is
// told to stop and waited for before the members are destroyed. The workers are waited for last.
StreamingTranscriber::~StreamingTranscriber() {
    if (streamer_) streamer_->stopStreaming();
    if (loop_) loop_->wait();
    workers_.waitForDone();
}

WhisperDecodingOptions StreamingTranscriber::liveDecodingOptions(VocabularyPrompt* vocabulary,
                                                                 const WhisperTokenizer* tokenizer) {
    // Built on the batch options so that language, thresholds and vocabulary prompt are the same
    // in both ways of transcribing; only the fields set below differ.
    WhisperDecodingOptions options = TranscriptionService::batchDecodingOptions(vocabulary, tokenizer);
    options.withoutTimestamps = false;
    options.chunking = WhisperDecodingOptions::Chunking::None;  // the live loop finds the speech itself
    return options;
}

// Confirmed "One." and "Two.", unconfirmed "Three." and current "four" give "One. Two. Three.
// four". An empty state leaves only the joining spaces, which the trim removes; handleState()
// relies on that to report no empty text.
QString StreamingTranscriber::textOf(const WhisperStreamState& state) {
    return (joined(state.confirmedSegments) + u' ' + joined(state.unconfirmedSegments) + u' ' +
            state.currentText)
        .trimmed();
}

// Four cases: a running stream answers at once, a start under way shares its future, a start
// behind a cancelled one is put off, and otherwise a new load begins. The cancelled load cannot be
// interrupted, which is why the third case waits instead of loading a second engine beside it.
QFuture<void> StreamingTranscriber::start(const QString& modelName,
                                          std::shared_ptr<VocabularyPrompt> vocabulary) {
    if (streamer_) return readyFuture();                     // already recording
    if (starting_ && !startCancelled_) return startFuture_;  // the start under way answers for both
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (starting_) {
        // A stop cancelled the start whose engine is still loading: this one begins once that
        // load ends, so its answer is about a stream that records (or a failure).
        if (deferred_) return deferred_->promise->future();
        deferred_ = DeferredStart{modelName, std::move(vocabulary), promise};
        return future;
    }
    beginStart(modelName, std::move(vocabulary), promise);
    return future;
}

// Expects that no other load is under way: it resets the flags that stop() and start() read, and
// makes this promise the one that later start() calls share.
void StreamingTranscriber::beginStart(const QString& modelName, std::shared_ptr<VocabularyPrompt> vocabulary,
                                      std::shared_ptr<QPromise<void>> promise) {
    WhisperEngineConfig config;
    config.modelName = modelName;
    config.downloadBase = DataLocation::modelsDownloadBase();
    // The folder stays empty when the model is not found on disk.
    config.modelFolder =
        WhisperModelStore::locateExistingModel(config.downloadBase, modelName).value_or(QString());
    config.prewarm = false;
    config.load = true;
    config.download = false;  // a stream never fetches its model
    starting_ = true;
    startCancelled_ = false;
    startFuture_ = promise->future();

    QPointer<StreamingTranscriber> self(this);
    // The engine is built on a worker because loading would block the caller. The worker holds its
    // own reference to the runtime and leaves this object's members alone; they are changed only
    // in the posted call.
    workers_.start([self, promise, vocabulary, config, runtime = runtime_] {
        QString reason;
        std::shared_ptr<WhisperEngine> engine = runtime->createEngine(config, &reason);
        postTo(self,
               [promise, vocabulary, engine, reason, modelName = config.modelName](StreamingTranscriber* s) {
                   // Cleared before anything else, because beginStart() below may set it again for
                   // the deferred start.
                   s->starting_ = false;
                   if (s->startCancelled_) {  // stopped before it began: nothing to capture
                       // A cancelled start ends without an error even if the load failed. Its
                       // caller finds out from isActive() that nothing records.
                       promise->finish();
                       // Taken out of the member first, so that the slot is free again when the
                       // next start runs.
                       if (std::optional<DeferredStart> next = std::exchange(s->deferred_, std::nullopt)) {
                           // The engine just loaded serves the deferred start only if it exists
                           // and is for the same model. Otherwise that start goes through a full
                           // load of its own, with its own promise.
                           if (engine && next->modelName == modelName) {
                               s->launch(engine, next->vocabulary, next->promise);
                           } else {
                               s->beginStart(next->modelName, next->vocabulary, next->promise);
                           }
                       }
                       return;
                   }
                   // A failed load reaches the caller through the future; onError is kept for
                   // failures of the running loop.
                   if (!engine) {
                       promise->setException(
                           std::make_exception_ptr(StreamingError(StreamingError::Kind::Engine, reason)));
                       promise->finish();
                       return;
                   }
                   s->launch(engine, vocabulary, promise);
               });
    });
}

// Does everything that can fail before it changes a member. A missing tokenizer or live
// transcriber therefore fails the promise and leaves the object without a stream, ready for
// another start().
void StreamingTranscriber::launch(const std::shared_ptr<WhisperEngine>& engine,
                                  const std::shared_ptr<VocabularyPrompt>& vocabulary,
                                  const std::shared_ptr<QPromise<void>>& promise) {
    const auto fail = [&](const StreamingError& error) {
        promise->setException(std::make_exception_ptr(error));
        promise->finish();
    };
    const WhisperTokenizer* tokenizer = engine->tokenizer();
    if (!tokenizer) return fail(StreamingError::tokenizerUnavailable());

    // The callbacks need the number before the stream exists, so it is worked out here and stored
    // only once the live transcriber has been made.
    const quint64 stream = stream_ + 1;
    WhisperLiveOptions options;
    options.decoding = liveDecodingOptions(vocabulary.get(), tokenizer);
    options.requiredSegmentsForConfirmation = kSegmentsForConfirmation;
    options.silenceThreshold = kSilenceThreshold;
    options.compressionCheckWindow = kCompressionCheckWindow;
    options.useVAD = true;
    QPointer<StreamingTranscriber> owner(this);
    // Called from the engine's side, so the new state is copied into a posted call instead of
    // being handled on the spot.
    options.onStateChange = [owner, stream](const WhisperStreamState&, const WhisperStreamState& next) {
        postTo(owner, [stream, next](StreamingTranscriber* t) { t->handleState(stream, next); });
    };
    options.onCaptureEnded = [owner, stream] {
        postTo(owner, [stream](StreamingTranscriber* t) { t->onCaptureEnded(stream); });
    };
    QString liveError;
    std::unique_ptr<WhisperLiveTranscriber> live = engine->makeLiveTranscriber(options, nullptr, &liveError);
    if (!live) return fail(StreamingError(StreamingError::Kind::Engine, liveError));

    stream_ = stream;
    kit_ = engine;
    streamer_ = std::move(live);
    sessionURL_ = archive_.newAudioFileURL();
    lastState_.reset();
    // The thread gets a plain pointer, so streamer_ must stay alive until the loop has been waited
    // for; finishStop() and the destructor both do that first.
    WhisperLiveTranscriber* running = streamer_.get();
    loop_.reset(QThread::create([owner, stream, running] {
        QString error;
        const bool ok = running->startStreaming(&error);
        // Posted after startStreaming() has returned, and so behind the reports that were posted
        // before its end.
        postTo(owner, [stream, ok, error](StreamingTranscriber* t) { t->onLoopEnded(stream, ok, error); });
    }));
    loopRunning_ = true;
    loop_->start();
    // The start counts as done once the thread is started. If the loop fails later, onLoopEnded()
    // reports it through onError.
    promise->finish();
}

void StreamingTranscriber::handleState(quint64 stream, const WhisperStreamState& state) {
    // A stream that is stopping still passes this test, since its number and streamer_ stay until
    // finishStop(). That lets the last pass add its words to the final state.
    if (stream != stream_ || !streamer_) return;  // a stream that was stopped
    lastState_ = state;
    const QString text = textOf(state);
    if (!text.isEmpty() && onPartialText) onPartialText(text);
}

void StreamingTranscriber::onLoopEnded(quint64 stream, bool ok, const QString& error) {
    if (stream != stream_) return;
    // Cleared before onError runs: a stop() called from that callback then finishes directly
    // instead of waiting for an end that has already been reported.
    loopRunning_ = false;
    if (!ok && onError) onError(StreamingError(StreamingError::Kind::Engine, error));
    // Without a pending stop the failed stream stays active, and its audio and last state are kept
    // for the stop() still to come.
    if (pendingStop_) finishStop();
}

void StreamingTranscriber::onCaptureEnded(quint64 stream) {
    // Only a stop's end of capture: after a failed loop stop() writes the recording as before.
    if (stream != stream_ || !streamer_ || !pendingStop_ || !sessionURL_ || earlyArchive_) return;
    std::vector<float> samples;
    try {
        samples = streamer_->capturedSamples();
    } catch (const std::bad_alloc&) {
        return;  // finishStop tries again and reports it
    }
    // With no samples earlyArchive_ stays unset, and finishStop() takes its ordinary way.
    if (samples.empty()) return;
    auto archive = std::make_shared<EarlyArchive>();
    earlyArchive_ = archive;
    // The callback holds the shared record itself, because finishStop() may have taken it out of
    // the member by then. If the text came first, finish is set and the result is delivered here;
    // if not, the stored answer waits for finishStop().
    writeArchive(std::move(samples), *sessionURL_, [archive](std::optional<QString> url) {
        archive->written = url;
        if (archive->finish) archive->finish(std::move(url));
    });
}

// A failed write is logged and `done` is still posted, with no URL if no file exists, so that a
// stop waiting for the recording gets its text anyway.
void StreamingTranscriber::writeArchive(std::vector<float> samples, const QString& url,
                                        std::function<void(std::optional<QString>)> done) {
    QPointer<StreamingTranscriber> self(this);
    workers_.start([self, url, samples = std::move(samples), done = std::move(done)] {
        QString reason;
        if (!WavAudio::writeFloat32Wav(samples, url, &reason))
            Logger::error(QStringLiteral("Streaming archive write failed: ") + reason);
        // Only a file that is there is handed on.
        std::optional<QString> written;
        if (QFileInfo::exists(url)) written = url;
        postTo(self, [done, written](StreamingTranscriber*) { done(written); });
    });
}

QFuture<StreamingStopResult> StreamingTranscriber::stop() {
    if (!streamer_ || !kit_) {
        // Only marks the start. The load runs on, and its posted call sees the flag and does not
        // launch.
        if (starting_) startCancelled_ = true;
        // A start waiting behind the cancelled one is cancelled with it.
        if (std::optional<DeferredStart> waiting = std::exchange(deferred_, std::nullopt))
            waiting->promise->finish();
        return readyFuture(StreamingStopResult{});
    }
    // The transcript goes to the first caller alone; a second stop gets an empty result at once.
    if (pendingStop_) return readyFuture(StreamingStopResult{});  // this stream is already stopping

    // Set before the stream is told to stop, since onCaptureEnded() and onLoopEnded() act on a
    // stop only when they find this promise.
    pendingStop_ = std::make_shared<QPromise<StreamingStopResult>>();
    pendingStop_->start();
    QFuture<StreamingStopResult> future = pendingStop_->future();
    // Normally onLoopEnded() completes the stop. A loop that has already failed sends no second
    // report, so the result is then built right here.
    streamer_->stopStreaming();
    // The loop's last reports are queued before its end, so the final state is in by then.
    if (!loopRunning_) finishStop();
    return future;
}

// Runs once per stream, after its loop has ended. It takes all it needs out of the members, so
// that a new start() is possible while the recording is still being written.
void StreamingTranscriber::finishStop() {
    if (loop_) loop_->wait();
    loop_.reset();

    const WhisperStreamState state = lastState_.value_or(WhisperStreamState{});
    StreamingStopResult result;
    // The current text is part of the transcript: leaving it out would lose the last words.
    result.output.text = textOf(state);
    // Confirmed segments come before unconfirmed ones, as in the text. The current text has no
    // segment yet and so appears in output.text only.
    for (const auto* list : {&state.confirmedSegments, &state.unconfirmedSegments})
        for (const WhisperSegment& s : *list)
            result.output.segments.append({double(s.start), double(s.end), s.text});

    std::vector<float> samples;
    std::optional<StreamingError> archiveError;
    const std::shared_ptr<EarlyArchive> early = std::exchange(earlyArchive_, nullptr);
    // An early write already holds the samples, so they are not copied a second time. If memory
    // runs out here, the transcript is still delivered, only without a recording.
    if (!early) {
        try {
            samples = streamer_->capturedSamples();
        } catch (const std::bad_alloc&) {
            archiveError = StreamingError::bufferAllocationFailed();
        }
    }

    const std::optional<QString> url = sessionURL_;
    std::shared_ptr<QPromise<StreamingStopResult>> promise = std::move(pendingStop_);
    // Freeing the stream's model, buffers and speech detector takes 15-30 ms: on a worker, so
    // that the text does not wait for it.
    workers_.start([streamer = std::shared_ptr<WhisperLiveTranscriber>(std::move(streamer_)),
                    engine = std::exchange(kit_, nullptr)]() mutable {
        // The live transcriber was made by the engine, so it is released first.
        streamer.reset();
        engine.reset();
    });
    // From here the object counts as idle. If stream 1 ends, stream_ becomes 2 and the next launch
    // uses 3, so a late report marked 1 matches neither.
    sessionURL_.reset();
    lastState_.reset();
    ++stream_;  // late reports of this stream are dropped

    const auto deliver = [promise](StreamingStopResult r) {
        promise->addResult(std::move(r));
        promise->finish();
    };
    // Keeps its own copy of the result, because it may run long after this method has returned.
    auto deliverWith = [deliver, result](std::optional<QString> written) mutable {
        result.audioURL = std::move(written);
        deliver(std::move(result));
    };
    // This method and the write's callback run on the same thread, so one always sees what the
    // other left: either the write has ended and the result goes out now, or finish is set and the
    // callback sends it.
    if (early) {
        // The recording was being written while the last pass decoded.
        if (early->written) deliverWith(*early->written);
        else early->finish = deliverWith;
        return;
    }
    if (archiveError)
        Logger::error(QStringLiteral("Streaming archive write failed: ") + archiveError->description());
    if (!url || samples.empty()) {
        deliver(std::move(result));
        return;
    }
    writeArchive(std::move(samples), *url, deliverWith);
}

}  // namespace tv
