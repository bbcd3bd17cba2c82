/*
 * Runs a service's backend against a scripted local peer and compares how the session ends with a
 * table of expected results. A derived fixture names the provider. The peer must exist first,
 * because its URL goes into that provider's override variable before the backend is made and its
 * callbacks are attached. The table runner repeats this for each row with a fresh peer, backend
 * and callback record.
 */
#pragma once

#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/StreamingClient.h"
#include "config/PreferencesFixture.h"
#include "config/VocabularySource.h"
#include "support/CloudServicePeers.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace tv::test {

// Tests set the entries directly; a reload is merely counted and leaves them as they are.
struct FakeVocabularySource : VocabularySource {
    QStringList entries;
    int reloads = 0;
    void reloadIfChanged() override { ++reloads; }
    QStringList currentEntries() const override { return entries; }
};

// Settings and short deadlines for one service's backend, pointed at a peer.
template <class Backend>
class ServiceFixture : public PreferencesFixture {
protected:
    // The provider selects the override variable, so it has to match Backend, or the backend would
    // not be pointed at the peer.
    explicit ServiceFixture(Provider provider) : provider_(provider) {}
    void SetUp() override {
        PreferencesFixture::SetUp();
        StreamingClient::setDefaultTimeouts({std::chrono::seconds(2), std::chrono::milliseconds(500)});
    }
    void TearDown() override {
        StreamingClient::setDefaultTimeouts({});
        PreferencesFixture::TearDown();
    }
    template <class... Args>
    std::shared_ptr<Backend> backendFor(const ScriptedWebSocketPeer& peer, Args&&... args) {
        // emplace destroys the previous override before setting the new one, so the old one's
        // clean-up cannot undo the new value.
        env_.emplace(CloudEndpoints::overrideVariable(provider_), peer.url().toString());
        auto backend = std::make_shared<Backend>(std::forward<Args>(args)...);
        callbacks.attach(*backend);
        return backend;
    }

    // One way a session ends: the peer's plan edited, then what start, finish and onError saw.
    struct Ending {
        const char* name;
        std::function<void(PeerPlan&)> edit;
        // None means the start succeeds. finish runs even after a failed start, so such a row must
        // state its finish error too.
        std::optional<QString> startError;
        std::optional<QString> finishError;  // none: success with finishText
        QString finishText;
        QStringList errors;
    };
    // Each case: start, 2000 samples, finish.
    void runEndings(const std::vector<Ending>& cases, const std::function<ServicePeer()>& service) {
        for (const Ending& c : cases) {
            SCOPED_TRACE(c.name);
            callbacks = {};
            ServicePeer peerPlan = service();
            c.edit(peerPlan.plan);
            ScriptedWebSocketPeer peer(peerPlan.script());
            auto backend = backendFor(peer);
            const auto start = await(backend->start(std::nullopt));
            // A wait that timed out carries no error and would otherwise pass for success.
            ASSERT_TRUE(start.finished);
            EXPECT_EQ(start.error, c.startError);
            backend->pushSamples(rampSamples(2000));
            // Keeps the event loop running, so replies to the audio are handled before finish.
            QTest::qWait(150);
            const auto out = await(backend->finish());
            ASSERT_TRUE(out.finished);
            EXPECT_EQ(out.error, c.finishError);
            if (!c.finishError) {
                EXPECT_EQ(out.value->text, c.finishText);
            }
            EXPECT_EQ(callbacks.errors, c.errors);
        }
    }

    BackendCallbacks callbacks;

private:
    Provider provider_;
    std::optional<ScopedEnvironment> env_;
};

}  // namespace tv::test
