// The microphone as onboarding reads it from the session's audio server.
#include "shell/OnboardingWindowModel.h"

#include "platform/audio/QtAudioCapture.h"

#include "support/SessionGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tv {
namespace {

TEST(OnboardingMicrophone, GrantedWithAnInputUnknownWithoutAServer) {
    TV_REQUIRE_SESSION();
    const OnboardingServices services = onboardingSystemServices();
    // The session's virtual microphone is a capture source (the null sink's monitor is not counted).
    EXPECT_EQ(services.microphoneStatus(), PermissionStatus::Granted);

    // The request returns at once and answers from elsewhere.
    std::atomic<bool> answered = false;
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<bool> answeredOffTheGuiThread = false;
    services.requestMicrophone([&] {
        answeredOffTheGuiThread = std::this_thread::get_id() != gui;
        answered = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answeredOffTheGuiThread);

    // A capture whose connection finds no server.
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/talvaron/pulse");
    clock.restart();
    const OnboardingServices serverless = onboardingSystemServices(std::make_shared<QtAudioCapture>());
    EXPECT_EQ(serverless.microphoneStatus(), PermissionStatus::Unknown);
    EXPECT_LT(clock.elapsed(), 3000);
    qputenv("PULSE_SERVER", server);
}

}  // namespace
}  // namespace tv
