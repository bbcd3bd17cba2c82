#include "shell/HotKeyManager.h"

#include "support/FakeHotKeyBackend.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::FakeClock;
using test::FakeHotKeyBackend;

// Stored key codes (US ANSI positions).
constexpr quint16 kRightSuper = 54, kLeftSuper = 55, kLeftAlt = 58, kRightAlt = 61, kE = 14, kEscape = 53;
const HotKeyChord kAltSpace{49, ModifierFlags::Option};

class HotKeyManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<HotKeyManager> make(const HotKeyBinding& binding, HotKeyTriggerStyle style) {
        auto manager = std::make_unique<HotKeyManager>(binding, style, QStringLiteral("builtin:minimal"),
                                                       backend, clock.function());
        manager->onPress = [this] { events += 'P'; };
        manager->onRelease = [this] { events += 'R'; };
        return manager;
    }
    // A press of the watched key held for `seconds`.
    void tap(quint16 key, double seconds) {
        backend->pressKey(key);
        clock.advance(seconds);
        backend->releaseKey(key);
    }

    std::shared_ptr<FakeHotKeyBackend> backend = std::make_shared<FakeHotKeyBackend>();
    FakeClock clock;
    std::string events;
};

TEST_F(HotKeyManagerTest, SingleTapTogglesAndLongPressDoesNothing) {
    auto manager = make(HotKeyBinding::preset(HotKeyPreset::RightCommand), HotKeyTriggerStyle::SingleTap);
    tap(kRightSuper, 0.5);
    EXPECT_EQ(events, "");
    tap(kRightSuper, 0.2);
    EXPECT_EQ(events, "P");
    tap(kLeftSuper, 0.2);  // the other Command key is a different key
    tap(kRightSuper, 0.2);
    EXPECT_EQ(events, "PR");
    tap(kRightSuper, 0.2);
    manager->resetToggleState();
    tap(kRightSuper, 0.2);
    EXPECT_EQ(events, "PRPP");
}

TEST_F(HotKeyManagerTest, ModifierUsedInAShortcutIsNoTap) {
    auto manager = make(HotKeyBinding::preset(HotKeyPreset::RightOption), HotKeyTriggerStyle::SingleTap);
    backend->pressKey(kRightAlt);
    backend->pressKey(kE);
    backend->releaseKey(kE);
    clock.advance(0.1);
    backend->releaseKey(kRightAlt);
    EXPECT_EQ(events, "");
    tap(kRightAlt, 0.1);  // the next clean tap counts again
    EXPECT_EQ(events, "P");
}

TEST_F(HotKeyManagerTest, DoubleTapNeedsTwoReleasesWithinTheWindow) {
    auto manager = make(HotKeyBinding::preset(HotKeyPreset::LeftOption), HotKeyTriggerStyle::DoubleTap);
    tap(kLeftAlt, 0.05);
    clock.advance(0.25);  // releases 0.3 s apart: the second becomes a new first tap
    tap(kLeftAlt, 0.05);
    EXPECT_EQ(events, "");
    clock.advance(0.15);  // 0.2 s after the previous release
    tap(kLeftAlt, 0.05);
    EXPECT_EQ(events, "P");
    clock.advance(0.15);  // a third quick tap starts a new pair, not a stop
    tap(kLeftAlt, 0.05);
    EXPECT_EQ(events, "P");
    clock.advance(0.15);
    tap(kLeftAlt, 0.05);
    EXPECT_EQ(events, "PR");
}

TEST_F(HotKeyManagerTest, HoldStartsAtOnceAndStopsOnRelease) {
    auto manager = make(HotKeyBinding::preset(HotKeyPreset::RightCommand), HotKeyTriggerStyle::Hold);
    backend->pressKey(kRightSuper);
    EXPECT_EQ(events, "P");
    backend->pressKey(kRightSuper);  // auto-repeat
    clock.advance(0.05);
    backend->releaseKey(kRightSuper);
    EXPECT_EQ(events, "PR");
    tap(kRightSuper, 2.0);
    EXPECT_EQ(events, "PRPR");
}

// On a loaded machine events reach us late and bunched: the display server's own times decide.
TEST_F(HotKeyManagerTest, TapsAreTimedByTheEventsOwnTimesNotByTheirArrival) {
    struct Event {
        bool down;
        quint32 serverMs;
        double arrivesAfter;  // seconds on our clock since the previous event reached us
    };
    const struct {
        const char* name;
        HotKeyTriggerStyle style;
        std::vector<Event> events;
        const char* expected;
    } cases[] = {
        {"a 120 ms tap whose release arrives 0.6 s late", HotKeyTriggerStyle::SingleTap,
         {{true, 5000, 0}, {false, 5120, 0.6}}, "P"},
        {"a 0.5 s hold whose press arrived late, together with its release", HotKeyTriggerStyle::SingleTap,
         {{true, 5000, 0}, {false, 5500, 0}}, ""},
        {"two taps 0.2 s apart reaching us 0.5 s apart", HotKeyTriggerStyle::DoubleTap,
         {{true, 5000, 0}, {false, 5050, 0}, {true, 5200, 0.5}, {false, 5250, 0}}, "P"},
        {"two taps 0.4 s apart reaching us at once", HotKeyTriggerStyle::DoubleTap,
         {{true, 5000, 0}, {false, 5050, 0}, {true, 5400, 0}, {false, 5450, 0}}, ""},
        {"the server's millisecond counter wrapping during a tap", HotKeyTriggerStyle::SingleTap,
         {{true, 0xFFFFFFC0u, 0}, {false, 0x40u, 0.6}}, "P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        auto manager = make(HotKeyBinding::preset(HotKeyPreset::RightCommand), c.style);
        for (const Event& e : c.events) {
            clock.advance(e.arrivesAfter);
            if (e.down)
                backend->pressKey(kRightSuper, e.serverMs);
            else
                backend->releaseKey(kRightSuper, e.serverMs);
        }
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(HotKeyManagerTest, ChordWithAdvancedStyleDegradesOnceAndTogglesOnKeyDown) {
    struct Case {
        HotKeyBinding binding;
        HotKeyChord chord;
        const char* line;
    };
    const Case cases[] = {
        {HotKeyBinding::preset(HotKeyPreset::OptionSpace), kAltSpace,
         "[builtin:minimal hotkey] chord preset Alt + Space only supports singleTap; degrading from Hold "
         "(push-to-talk)"},
        {HotKeyBinding::custom(40, ModifierFlags::Command | ModifierFlags::Shift),
         {40, ModifierFlags::Command | ModifierFlags::Shift},
         "[builtin:minimal hotkey] custom chord Shift+Super+K only supports singleTap; degrading from Hold "
         "(push-to-talk)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        events.clear();
        test::LogCapture log;
        auto manager = make(c.binding, HotKeyTriggerStyle::Hold);
        EXPECT_EQ(manager->style(), HotKeyTriggerStyle::SingleTap);
        backend->pressChord(c.chord);
        backend->releaseChord(c.chord);
        backend->pressChord(c.chord);
        EXPECT_EQ(events, "PR");
        EXPECT_EQ(log.infos().count(QString::fromUtf8(c.line)), 1) << log.lines().join('\n').toStdString();
    }
}

TEST_F(HotKeyManagerTest, BindingsThatInstallNothing) {
    struct Case {
        HotKeyBinding binding;
        const char* line;  // the error line, or the info line for disabled
    };
    const Case cases[] = {
        {HotKeyBinding::preset(HotKeyPreset::Disabled), "[builtin:minimal hotkey] disabled"},
        {HotKeyBinding::preset(HotKeyPreset::Fn),
         "[builtin:minimal hotkey] The Fn key cannot be used as a hot key on X11. Choose another key."},
        {HotKeyBinding::custom(10, ModifierFlags::Command),
         "[builtin:minimal hotkey] custom binding Super+Key 10 has no resolvable Key — skipping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::LogCapture log;
        auto manager = make(c.binding, HotKeyTriggerStyle::SingleTap);
        EXPECT_FALSE(manager->isInstalled());
        EXPECT_EQ(backend->registrationCount(), 0);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join('\n').toStdString();
        EXPECT_EQ(manager->installError().isEmpty(), c.binding.isDisabled());
    }
}

TEST_F(HotKeyManagerTest, RefusedRegistrationIsReportedAndDestructionUnregisters) {
    backend->refuseWith = QStringLiteral("Another application already uses this key combination.");
    {
        test::LogCapture log;
        auto refused = make(HotKeyBinding::preset(HotKeyPreset::ControlSpace), HotKeyTriggerStyle::SingleTap);
        EXPECT_FALSE(refused->isInstalled());
        EXPECT_TRUE(refused->installError().contains(backend->refuseWith));
        EXPECT_EQ(log.errors().size(), 1);
    }
    backend->refuseWith.clear();
    auto chord = make(HotKeyBinding::preset(HotKeyPreset::OptionSpace), HotKeyTriggerStyle::SingleTap);
    auto modifier = make(HotKeyBinding::preset(HotKeyPreset::RightOption), HotKeyTriggerStyle::SingleTap);
    EXPECT_EQ(backend->registrationCount(), 2);
    chord.reset();
    modifier.reset();
    EXPECT_EQ(backend->registrationCount(), 0);
}

TEST_F(HotKeyManagerTest, EscapeHotKeyFiresAndUnregisters) {
    int presses = 0;
    auto esc = EscapeHotKey::install(backend, [&] { ++presses; });
    ASSERT_TRUE(esc);
    backend->pressChord({kEscape, 0});
    EXPECT_EQ(presses, 1);
    esc.reset();
    EXPECT_EQ(backend->registrationCount(), 0);
}

}  // namespace
}  // namespace tv
