// A connection test started from the settings window against a service that never answers:
// choosing another section keeps it, closing the window ends it.
#include "app/AppDelegateFixture.h"

#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"
#include "support/ScriptedWebSocketPeer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace tv::test {
namespace {

using namespace std::chrono_literals;

// The override names a peer that lives only as long as one test, while the environment belongs to
// the whole process, so it is removed before the base teardown and cannot reach a later test.
class PreferencesConnectionTests : public AppDelegateFixture {
protected:
    void TearDown() override {
        qunsetenv("TALVARON_ENDPOINT_SPEECHMATICS");
        AppDelegateFixture::TearDown();
    }
};

TEST_F(PreferencesConnectionTests, ClosingTheWindowEndsATestInFlight) {
    // The handler stores closeCode before it sets closed, so once the wait on closed succeeds the
    // code can be read.
    std::atomic<int> closeCode = 0;
    std::atomic<bool> closed = false;
    ScriptedWebSocketPeer silent([&](PeerConnection& c) {
        c.accept();
        c.receive();  // the start request, never acknowledged
        // With no close inside 10 s the code stays 0 and closed still becomes true, so the flag
        // alone does not prove a proper close.
        if (c.waitForClientClose(10s)) closeCode = c.clientCloseCode();
        closed = true;
    });
    qputenv("TALVARON_ENDPOINT_SPEECHMATICS", silent.url().toString().toUtf8());
    PreferencesStore::shared().setCredential("speechmaticsAPIKey", "key");
    launch();
    app->showPreferences();
    PreferencesWindow* window = app->preferencesWindow();
    PreferencesViewModel* model = app->preferencesModel();
    ASSERT_TRUE(window && model);
    window->select(PreferencesSection::AsrService);
    model->runSpeechmaticsASRConnectionTest();
    // One received message means the start request has arrived, so the connection test is now in
    // flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.received().size() == 1; }, 5000));

    window->select(PreferencesSection::Recording);
    QTest::qWait(300);
    EXPECT_FALSE(closed);
    EXPECT_EQ(model->speechmaticsASRTestResult(), PreferencesViewModel::kTesting);

    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.load(); }, 5000)) << "the client still holds its connection";
    // 1001 is the WebSocket status "going away".
    EXPECT_EQ(closeCode, 1001);
    // Leaves time for a late result, which would show up here as a value instead of nullopt.
    QTest::qWait(200);
    EXPECT_EQ(model->speechmaticsASRTestResult(), std::nullopt);
}

}  // namespace
}  // namespace tv::test
