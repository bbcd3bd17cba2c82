#include "app/AudioDeviceManager.h"

#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "config/SettingsDomain.h"

#include "support/FakeAudioCapture.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using Input = test::FakeAudioCapture::Input;

Input input(const QString& id, const QString& name) {
    Input in;
    in.info = {id, name, false};
    return in;
}

class AudioDeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        openSettingsDomain()->remove(AudioDeviceManager::kSelectedUIDKey);
        auto& center = NotificationCenter::defaultCenter();
        observer_ = ScopedObserver(center, center.addObserver(Notifications::AudioDeviceDidChange, nullptr,
                                                              [this](const Notification& n) {
                                                                  ++posts;
                                                                  EXPECT_TRUE(n.userInfo.isEmpty());
                                                              }));
    }

    static QVariant stored() { return openSettingsDomain()->value(AudioDeviceManager::kSelectedUIDKey); }

    std::shared_ptr<test::FakeAudioCapture> capture = std::make_shared<test::FakeAudioCapture>();
    int posts = 0;

private:
    ScopedObserver observer_;
};

TEST_F(AudioDeviceManagerTest, NoInputsMeansTheSystemDefault) {
    AudioDeviceManager manager(capture);
    manager.setSelectedUID(QStringLiteral("usb-1"));
    EXPECT_TRUE(manager.devices().empty());
    EXPECT_EQ(manager.selectedDeviceID(), std::nullopt);
    EXPECT_EQ(manager.selectedDeviceName(), "System Default");
}

// Two inputs of one name are both listed; the stored choice is the id, so it picks the right one.
// Every write posts, also a repeated one; clearing removes the key.
TEST_F(AudioDeviceManagerTest, ChoiceIsStoredByIdAndEveryWritePosts) {
    capture->setInputs({input("usb-1", "USB Mic"), input("usb-2", "USB Mic")});
    AudioDeviceManager manager(capture);
    ASSERT_EQ(manager.devices().size(), 2u);

    manager.setSelectedUID(QStringLiteral("usb-2"));
    manager.setSelectedUID(QStringLiteral("usb-2"));
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(stored(), QVariant("usb-2"));
    EXPECT_EQ(manager.selectedUID(), "usb-2");
    EXPECT_EQ(manager.selectedDeviceID(), "usb-2");
    EXPECT_EQ(manager.selectedDeviceName(), "USB Mic");

    manager.setSelectedUID(std::nullopt);
    EXPECT_EQ(posts, 3);
    EXPECT_FALSE(stored().isValid());
    EXPECT_EQ(manager.selectedUID(), std::nullopt);
    EXPECT_EQ(manager.selectedDeviceName(), "System Default");
}

// Unplugged: the default input is used but the choice is kept, and it applies again on return.
TEST_F(AudioDeviceManagerTest, ChosenInputThatGoesAwayIsChosenAgainWhenBack) {
    capture->setInputs({input("builtin", "Built-in Microphone"), input("usb-1", "USB Mic")});
    AudioDeviceManager manager(capture);
    manager.setSelectedUID(QStringLiteral("usb-1"));

    capture->setInputs({input("builtin", "Built-in Microphone")});
    manager.refresh();
    EXPECT_EQ(manager.selectedDeviceID(), std::nullopt);
    EXPECT_EQ(manager.selectedDeviceName(), "System Default");
    EXPECT_EQ(stored(), QVariant("usb-1"));

    capture->setInputs({input("builtin", "Built-in Microphone"), input("usb-1", "USB Mic")});
    manager.refresh();
    EXPECT_EQ(manager.selectedDeviceID(), "usb-1");
}

TEST_F(AudioDeviceManagerTest, ServerListChangeRefreshesAndPosts) {
    capture->setInputs({input("builtin", "Built-in Microphone")});
    AudioDeviceManager manager(capture);
    capture->replaceInputsAndNotify({input("builtin", "Built-in Microphone"), input("usb-1", "USB Mic")});
    EXPECT_EQ(posts, 1);
    ASSERT_EQ(manager.devices().size(), 2u);
    EXPECT_EQ(manager.devices()[1].id, "usb-1");
}

}  // namespace
}  // namespace tv
