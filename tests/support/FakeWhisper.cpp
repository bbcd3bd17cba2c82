#include "support/FakeWhisper.h"

#include "platform/whisper/WhisperModelStore.h"

#include <QDir>
#include <QFile>


#include <atomic>
#include <thread>

namespace tv::test {

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

void Gate::pass() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.wait(lock, [&] { return open_; });
}

bool Gate::reached() const {
    std::lock_guard lock(mutex_);
    return reached_;
}

std::vector<int> FakeWhisperEngine::Tokenizer::encode(const QString& text) const {
    std::vector<int> ids;
    for (const QChar c : text) ids.push_back(c.unicode());
    return ids;
}

std::optional<std::vector<WhisperResult>> FakeWhisperEngine::transcribe(const QString& audioPath,
                                                                        const WhisperDecodingOptions& options,
                                                                        QString* error) {
    std::lock_guard lock(mutex_);
    options_.push_back(options);
    paths_ << audioPath;
    threads_.push_back(std::this_thread::get_id());
    if (!results && error) *error = this->error;
    return results;
}

namespace {

class FakeLive final : public WhisperLiveTranscriber {
public:
    FakeLive(FakeWhisperEngine::LiveScript script, WhisperLiveOptions options)
        : script_(std::move(script)), options_(std::move(options)) {}
    ~FakeLive() override {
        if (script_.freed) script_.freed->pass();
    }

    bool startStreaming(QString* error) override {
        if (script_.gate) script_.gate->pass();
        report(script_.beforeStop);
        if (script_.failure) {
            if (error) *error = *script_.failure;
            return false;
        }
        {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [&] { return stop_; });
        }
        if (script_.lastPass) {
            if (options_.onCaptureEnded) options_.onCaptureEnded();
            script_.lastPass->pass();
        }
        report(script_.atStop);
        return true;
    }

    void stopStreaming() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
    }

    std::vector<float> capturedSamples() const override { return script_.samples; }

private:
    void report(const std::vector<WhisperStreamState>& states) {
        for (const WhisperStreamState& next : states) {
            if (options_.onStateChange) options_.onStateChange(last_, next);
            last_ = next;
        }
    }

    FakeWhisperEngine::LiveScript script_;
    WhisperLiveOptions options_;
    WhisperStreamState last_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
};

}  // namespace

std::unique_ptr<WhisperLiveTranscriber> FakeWhisperEngine::makeLiveTranscriber(
    const WhisperLiveOptions& options, std::unique_ptr<WhisperAudioSource>, QString* error) {
    std::lock_guard lock(mutex_);
    liveOptions_ = options;
    if (liveFailure) {
        if (error) *error = *liveFailure;
        return nullptr;
    }
    return std::make_unique<FakeLive>(live, options);
}

std::vector<WhisperDecodingOptions> FakeWhisperEngine::optionsSeen() const {
    std::lock_guard lock(mutex_);
    return options_;
}

QStringList FakeWhisperEngine::pathsSeen() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

std::vector<std::thread::id> FakeWhisperEngine::threadsSeen() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

std::optional<WhisperLiveOptions> FakeWhisperEngine::lastLiveOptions() const {
    std::lock_guard lock(mutex_);
    return liveOptions_;
}

void FakeWhisperRuntime::queueLoad(LoadStep step) {
    std::lock_guard lock(mutex_);
    loadSteps_.push_back(std::move(step));
}

void FakeWhisperRuntime::queueDownload(DownloadStep step) {
    std::lock_guard lock(mutex_);
    downloadSteps_.push_back(std::move(step));
}

QString placeEmptyModel(const QString& downloadBase, const QString& modelName, const QString& repository) {
    const QString folder =
        repository.isEmpty() ? WhisperModelStore::modelFolder(downloadBase, modelName)
                             : WhisperModelStore::modelFolder(downloadBase, modelName, repository);
    QDir().mkpath(folder);
    QFile(folder + QLatin1Char('/') + WhisperModelStore::ggmlFileName(modelName)).open(QIODevice::WriteOnly);
    return folder;
}

std::shared_ptr<WhisperEngine> FakeWhisperRuntime::createEngine(const WhisperEngineConfig& config,
                                                                QString* error) {
    LoadStep step{std::make_shared<FakeWhisperEngine>(), {}, {}};
    {
        std::lock_guard lock(mutex_);
        loads_.push_back(config);
        if (!loadSteps_.empty()) {
            step = loadSteps_.front();
            loadSteps_.pop_front();
        }
    }
    if (step.gate) step.gate->pass();
    if (!step.engine && error) *error = step.error;
    return step.engine;
}

std::optional<QString> FakeWhisperRuntime::downloadModel(const QString& variant, const QString& downloadBase,
                                                         const QString& repository, const Progress& progress,
                                                         const std::atomic_bool*, QString* error) {
    DownloadStep step;
    {
        std::lock_guard lock(mutex_);
        downloads_ << variant;
        if (!downloadSteps_.empty()) {
            step = downloadSteps_.front();
            downloadSteps_.pop_front();
        }
    }
    if (step.gate) step.gate->pass();
    for (double f : step.progress)
        if (progress) progress(f);
    if (step.error) {
        if (error) *error = *step.error;
        return std::nullopt;
    }
    return placeEmptyModel(downloadBase, variant, repository);
}

std::vector<WhisperEngineConfig> FakeWhisperRuntime::loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

QStringList FakeWhisperRuntime::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

struct ScriptedAudioSource::Feed {
    std::atomic_bool stop{false};
    std::atomic_bool finished{false};
    std::thread thread;
};

ScriptedAudioSource::ScriptedAudioSource(std::vector<float> samples, std::size_t chunk, int chunkIntervalMs)
    : samples_(std::move(samples)), chunk_(chunk), intervalMs_(chunkIntervalMs) {}

ScriptedAudioSource::~ScriptedAudioSource() { stop(); }

bool ScriptedAudioSource::start(SampleBuffer& into, QString*) {
    auto feed = std::make_shared<Feed>();
    {
        // The loop starts this on its own thread while the test asks finished().
        const std::lock_guard lock(mutex_);
        feed_ = feed;
    }
    if (chunk_ == 0) {
        into.append(samples_.data(), samples_.size());
        feed->finished = true;
        return true;
    }
    feed->thread = std::thread([this, &into, feed] {
        for (std::size_t at = 0; at < samples_.size() && !feed->stop; at += chunk_) {
            into.append(samples_.data() + at, std::min(chunk_, samples_.size() - at));
            if (intervalMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_));
        }
        feed->finished = true;
    });
    return true;
}

void ScriptedAudioSource::stop() {
    std::shared_ptr<Feed> feed;
    {
        const std::lock_guard lock(mutex_);
        feed = feed_;
    }
    if (!feed) return;
    feed->stop = true;
    if (feed->thread.joinable()) feed->thread.join();
}

bool ScriptedAudioSource::finished() const {
    const std::lock_guard lock(mutex_);
    return feed_ && feed_->finished;
}

}  // namespace tv::test
