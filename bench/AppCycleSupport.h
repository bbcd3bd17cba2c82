#pragma once

// What the application-cycle benchmarks share: the clock, a wait that keeps serving events, and
// the stand-in speech backend.
#include "app/AppDelegate.h"
#include "app/SessionServices.h"
#include "base/CloudASRBackend.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "shell/HotKeyBinding.h"

#include <QApplication>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

namespace tv::bench::cycle {

using Clock = std::chrono::steady_clock;

inline qint64 nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
inline double msBetween(qint64 fromNs, qint64 toNs) { return double(toNs - fromNs) / 1e6; }

// Runs the event loop until `done` holds or `timeoutMs` passed. Unlike QTest::qWaitFor, which
// sleeps 10 ms between looks, it never stops serving events: the application object and the
// clipboard answers share this thread, so a sleep here would be counted against them.
template <typename Predicate>
bool waitFor(Predicate done, int timeoutMs) {
    QTimer tick;  // wakes the loop to look again even when nothing else arrives
    tick.start(1);
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1'000'000;
    while (!done()) {
        if (nowNs() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void pause(int ms) { (void)waitFor([] { return false; }, ms); }

// Stamps the first sample and answers at once with the text it was made with.
class StandInBackend final : public tv::CloudASRBackend {
public:
    explicit StandInBackend(QString text) : text_(std::move(text)) {}
    QFuture<void> start(const std::optional<QString>&) override {
        QPromise<void> promise;
        promise.start();
        promise.finish();
        return promise.future();
    }
    void pushSamples(std::span<const float> samples) override {
        if (samples.empty()) return;
        qint64 unset = -1;
        firstSampleNs.compare_exchange_strong(unset, nowNs());
    }
    QFuture<tv::TranscriptionOutput> finish() override {
        QPromise<tv::TranscriptionOutput> promise;
        promise.start();
        tv::TranscriptionOutput output;
        output.text = text_;
        promise.addResult(output);
        promise.finish();
        return promise.future();
    }
    void cancel() override {}

    std::atomic<qint64> firstSampleNs{-1};

private:
    QString text_;
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// Before the application object: the settings, recordings and history of the run stay out of
// the user's folders, under `home`; the program runs as an X11 client.
inline void isolateRun(const QString& home) {
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, (home + "/" + var).toUtf8());
    qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    qputenv("QT_QPA_PLATFORM", "xcb");
}

// Once it exists: named as the program is, and Verbatim on Ctrl+Space through a cloud provider
// whose backend the benchmark replaces with the stand-in.
inline void configureAsTheProgram() {
    QApplication::setApplicationName(QStringLiteral("Talvaron"));
    QApplication::setOrganizationName(QStringLiteral("Talvaron"));
    QApplication::setQuitOnLastWindowClosed(false);
    tv::PreferencesStore& store = tv::PreferencesStore::shared();
    store.setCredentialStore(std::make_shared<tv::InMemoryCredentialStore>());
    store.setCredential(QStringLiteral("speechmaticsAPIKey"), QStringLiteral("stand-in"));
    store.setASRProvider(tv::Provider::Speechmatics);
    store.setOnboardingCompleted(true);
    store.setPlaySoundOnStart(false);
    store.setPlaySoundOnStop(false);
    store.setHotKeyText(tv::HotKeyBinding::preset(tv::HotKeyPreset::ControlSpace).rawString(),
                        tv::PresetIdentity::builtIn(tv::PolishPreset::Verbatim));
    for (tv::PolishPreset p : {tv::PolishPreset::Minimal, tv::PolishPreset::MinimalTranslate})
        store.setHotKeyText(tv::HotKeyBinding::preset(tv::HotKeyPreset::Disabled).rawString(),
                            tv::PresetIdentity::builtIn(p));
}

// The application object on the session's own services, its speech backend the stand-in,
// which answers `nextText`.
struct StandInApp {
    std::shared_ptr<StandInBackend> backend;
    QString nextText;
    tv::SessionServices session;
    std::unique_ptr<tv::AppDelegate> delegate;

    // Launched and given `settleMs`; false (the reason printed) without an injector or the
    // Verbatim hot key.
    bool launch(int settleMs) {
        session.startAccessibility();
        tv::AppServices services = session.bundle();
        services.makeCloudBackend = [this](tv::Provider, tv::VolcengineMode, std::shared_ptr<tv::VocabularySource>) {
            backend = std::make_shared<StandInBackend>(nextText);
            return backend;
        };
        delegate = std::make_unique<tv::AppDelegate>(std::move(services));
        delegate->applicationDidFinishLaunching();
        pause(settleMs);
        if (delegate->injector() && delegate->hotKeyManagers().contains(QStringLiteral("builtin:verbatim"))) return true;
        std::fprintf(stderr, "the application object has no injector or no Verbatim hot key\n");
        return false;
    }
};

}  // namespace tv::bench::cycle
