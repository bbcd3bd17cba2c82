// The microphone as onboarding reads it from the session's audio server.
#include "shell/OnboardingWindowModel.h"

#include "support/SessionGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace tv {
namespace {

TEST(OnboardingMicrophone, GrantedWithAnInputUnknownWithoutAServer) {
    TV_REQUIRE_SESSION();
    const OnboardingServices services = onboardingSystemServices();
    // The session's virtual microphone is a capture source (the null sink's monitor is not counted).
    EXPECT_EQ(services.microphoneStatus(), PermissionStatus::Granted);

    std::atomic<bool> answered = false;
    services.requestMicrophone([&] { answered = true; });
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(answered);

    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/talvaron/pulse");
    clock.restart();
    EXPECT_EQ(services.microphoneStatus(), PermissionStatus::Unknown);
    EXPECT_LT(clock.elapsed(), 3000);
    qputenv("PULSE_SERVER", server);
}

}  // namespace
}  // namespace tv
