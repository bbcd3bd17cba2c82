// The GlobalShortcuts backend against a fake portal on a private bus, on its own connection.
#include "platform/wayland/PortalHotKeyBackend.h"

#include "shell/HotKeyManager.h"
#include "support/LogCapture.h"
#include "support/PortalHotKeyFakePortal.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

namespace tv::wayland {
namespace {

using namespace std::chrono_literals;

constexpr quint16 kSpace = 49, kEscape = 53, kF9 = 101, kA = 0;
const HotKeyChord kCtrlSpace{kSpace, ModifierFlags::Control};
const HotKeyChord kCtrlAltF9{kF9, ModifierFlags::Control | ModifierFlags::Option};
const HotKeyChord kEsc{kEscape, 0};

QStringList ids(const PortalShortcuts& list) {
    QStringList out;
    for (const PortalShortcut& s : list) out.append(s.id);
    return out;
}

QString trigger(const PortalShortcuts& list, const QString& id) {
    for (const PortalShortcut& s : list) {
        if (s.id == id) return s.properties.value(QStringLiteral("preferred_trigger")).toString();
    }
    return {};
}

TEST(PortalTrigger, StoredChordsInThePortalsSyntax) {
    struct Case {
        HotKeyChord chord;
        const char* text;
        std::optional<HotKeyKeyError> error;
    };
    for (const Case& c : {
             Case{kCtrlSpace, "CTRL+space", {}},
             Case{kCtrlAltF9, "CTRL+ALT+F9", {}},
             Case{{kA, ModifierFlags::Shift | ModifierFlags::Command}, "SHIFT+LOGO+a", {}},
             Case{kEsc, "Escape", {}},
             Case{{kSpace, ModifierFlags::Function}, "", HotKeyKeyError::FnModifier},
             Case{{63, 0}, "", HotKeyKeyError::FnKey},
         }) {
        const PortalTrigger t = portalTrigger(c.chord);
        EXPECT_EQ(t.text, QString::fromLatin1(c.text));
        EXPECT_EQ(t.error, c.error) << c.text;
    }
}

class PortalHotKeyBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        portal = std::make_unique<test::PortalHotKeyFakePortal>(bus.address());
        ASSERT_TRUE(portal->isServing());
        client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tv-portal-hotkeys-client"));
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        backend.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tv-portal-hotkeys-client"));
    }

    void makeBackend(PortalHotKeyBackend::Options options = {}) {
        backend = std::make_shared<PortalHotKeyBackend>(client, options);
    }
    // Waits until the portal has seen `n` calls and the backend has had every answer.
    bool awaitCalls(int n) {
        return QTest::qWaitFor([&] { return portal->calls.size() >= n; }, 5000) &&
               QTest::qWaitFor([&] { return !backend->sessionHandle().isEmpty(); }, 5000) && settle();
    }
    // Lets queued calls and signals arrive; a call that should not happen would show here.
    static bool settle() {
        QTest::qWait(150);
        return true;
    }
    int registerChord(const QString& purpose, const HotKeyChord& chord, std::string* events = nullptr, char tag = '?') {
        const auto result = backend->registerNamedChord(
            {purpose, purpose + " description"}, chord,
            [events, tag] {
                if (events) *events += tag;
            },
            [events, tag] {
                if (events) *events += char(std::tolower(tag));
            });
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        return result.id;
    }

    test::PrivateBus bus;
    std::unique_ptr<test::PortalHotKeyFakePortal> portal;
    QDBusConnection client{QString()};
    std::shared_ptr<PortalHotKeyBackend> backend;
};

TEST_F(PortalHotKeyBackendTest, OneSessionCarriesTheShortcutsAndBindsTheSameSet) {
    makeBackend();
    registerChord("builtin:minimal", kCtrlSpace);
    registerChord("builtin:edit", kCtrlAltF9);
    ASSERT_TRUE(awaitCalls(2));

    ASSERT_EQ(portal->calls.size(), 2);
    const auto& create = portal->calls[0];
    EXPECT_EQ(create.method, "CreateSession");
    EXPECT_EQ(create.options.value("session_handle_token").toString(), "talvaron");
    EXPECT_EQ(create.shortcutsSignature, "a(sa{sv})");
    EXPECT_EQ(ids(create.shortcuts), (QStringList{"builtin:minimal", "builtin:edit"}));
    EXPECT_EQ(trigger(create.shortcuts, "builtin:minimal"), "CTRL+space");
    EXPECT_EQ(trigger(create.shortcuts, "builtin:edit"), "CTRL+ALT+F9");
    EXPECT_EQ(create.shortcuts[0].properties.value("description").toString(), "builtin:minimal description");

    const auto& bind = portal->calls[1];
    EXPECT_EQ(bind.method, "BindShortcuts");
    EXPECT_EQ(bind.signature, "oa(sa{sv})sa{sv}");
    EXPECT_EQ(bind.sessionHandle, portal->sessionHandle());
    EXPECT_EQ(bind.shortcuts, create.shortcuts);
    EXPECT_EQ(backend->sessionHandle(), portal->sessionHandle());
    EXPECT_TRUE(backend->sessionError().isEmpty());
}

TEST_F(PortalHotKeyBackendTest, ChangesRebindTheWholeSetOncePerTurnInTheSameSession) {
    makeBackend();
    registerChord("builtin:minimal", kCtrlSpace);
    const int edit = registerChord("builtin:edit", kCtrlAltF9);
    ASSERT_TRUE(awaitCalls(2));

    // A dictation starts: Esc joins the set; then it ends and Esc leaves, with the edit style
    // rebuilt in the same turn.
    const int esc = registerChord("cancel-dictation", kEsc);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal->calls.size() == 3; }, 5000));
    backend->unregister(esc);
    backend->unregister(edit);
    registerChord("builtin:edit", kCtrlAltF9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal->calls.size() == 4; }, 5000));
    settle();

    ASSERT_EQ(portal->calls.size(), 4);
    EXPECT_EQ(portal->calls[2].method, "BindShortcuts");
    EXPECT_EQ(ids(portal->calls[2].shortcuts), (QStringList{"builtin:minimal", "builtin:edit", "cancel-dictation"}));
    EXPECT_EQ(trigger(portal->calls[2].shortcuts, "cancel-dictation"), "Escape");
    EXPECT_EQ(portal->calls[3].method, "BindShortcuts");
    EXPECT_EQ(ids(portal->calls[3].shortcuts), (QStringList{"builtin:minimal", "builtin:edit"}));
    for (const auto& call : portal->calls.mid(1)) EXPECT_EQ(call.sessionHandle, portal->sessionHandle());
    EXPECT_TRUE(portal->closedSessions.isEmpty());
}

TEST_F(PortalHotKeyBackendTest, ActivatedAndDeactivatedAreKeyDownAndUpOfTheirShortcutOnly) {
    makeBackend();
    std::string events;
    registerChord("builtin:minimal", kCtrlSpace, &events, 'M');
    registerChord("builtin:edit", kCtrlAltF9, &events, 'E');
    ASSERT_TRUE(awaitCalls(2));

    portal->activate("builtin:minimal");
    portal->activate("builtin:minimal");  // auto-repeat while held
    QTest::qWait(150);
    portal->deactivate("builtin:minimal");
    portal->activate("builtin:edit");
    portal->deactivate("builtin:edit");
    // Not ours: an unknown id, and another session's shortcut of the same id.
    portal->activate("nobody");
    portal->activate("builtin:minimal", "/org/freedesktop/portal/desktop/session/1_99/other");
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 4; }, 5000));
    settle();
    EXPECT_EQ(events, "MmEe");

    // A handler that ends its own registration (Esc unregisters itself) is safe.
    events.clear();
    int esc = 0;
    esc = backend->registerNamedChord({"cancel-dictation", "Cancel"}, kEsc, [&] {
        events += 'C';
        backend->unregister(esc);
    }, {}).id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal->calls.size() == 3; }, 5000));
    portal->activate("cancel-dictation");
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal->calls.size() == 4; }, 5000));
    EXPECT_EQ(events, "C");
    EXPECT_EQ(ids(portal->calls[3].shortcuts), (QStringList{"builtin:minimal", "builtin:edit"}));
}

TEST_F(PortalHotKeyBackendTest, ThroughTheManagerAChordTogglesAndAHeldPressIsOnePress) {
    makeBackend();
    HotKeyManager manager(HotKeyBinding::custom(kSpace, ModifierFlags::Control), HotKeyTriggerStyle::Hold,
                          QStringLiteral("builtin:minimal"), backend);
    std::string events;
    manager.onPress = [&] { events += 'P'; };
    manager.onRelease = [&] { events += 'R'; };
    ASSERT_TRUE(manager.isInstalled()) << manager.installError().toStdString();
    ASSERT_TRUE(awaitCalls(2));
    EXPECT_EQ(ids(portal->calls[0].shortcuts), QStringList{"builtin:minimal"});

    // Chords know single tap only: a press held 150 ms starts, the next press stops.
    portal->activate("builtin:minimal");
    QTest::qWait(150);
    portal->deactivate("builtin:minimal");
    ASSERT_TRUE(QTest::qWaitFor([&] { return events == "P"; }, 5000));
    settle();
    EXPECT_EQ(events, "P");
    portal->activate("builtin:minimal");
    QTest::qWait(120);
    portal->deactivate("builtin:minimal");
    ASSERT_TRUE(QTest::qWaitFor([&] { return events == "PR"; }, 5000));
}

TEST_F(PortalHotKeyBackendTest, ModifierOnlyAndFnHotKeysFailWithTheirSentence) {
    makeBackend();
    test::LogCapture log;
    HotKeyManager modifier(HotKeyBinding::preset(HotKeyPreset::RightCommand), HotKeyTriggerStyle::DoubleTap,
                           QStringLiteral("builtin:minimal"), backend);
    EXPECT_FALSE(modifier.isInstalled());
    EXPECT_EQ(modifier.installError(), PortalHotKeyBackend::modifierOnlyError());
    EXPECT_TRUE(log.contains(PortalHotKeyBackend::modifierOnlyError()));

    const auto fn = backend->registerChord({kSpace, ModifierFlags::Function}, [] {}, {});
    EXPECT_FALSE(fn.ok());
    EXPECT_EQ(fn.error, hotKeyKeyErrorMessage(HotKeyKeyError::FnModifier));
    settle();
    EXPECT_TRUE(portal->calls.isEmpty()) << "nothing to register, so no session";
}

TEST_F(PortalHotKeyBackendTest, SilentPortalGivesABoundedErrorAndALaterChangeTriesAgain) {
    portal->answer = false;
    makeBackend({Portal::kService, 300ms, 300ms});
    QElapsedTimer clock;
    clock.start();
    registerChord("builtin:minimal", kCtrlSpace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !backend->sessionError().isEmpty(); }, 5000));
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_TRUE(backend->sessionError().contains("did not answer")) << backend->sessionError().toStdString();
    EXPECT_TRUE(backend->sessionHandle().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal->closedRequests.size() == 1; }, 5000));

    portal->answer = true;
    registerChord("cancel-dictation", kEsc);
    ASSERT_TRUE(awaitCalls(3));
    EXPECT_EQ(portal->calls[1].method, "CreateSession");
    EXPECT_EQ(ids(portal->calls[1].shortcuts), (QStringList{"builtin:minimal", "cancel-dictation"}));
    EXPECT_TRUE(backend->sessionError().isEmpty());
}

TEST_F(PortalHotKeyBackendTest, VersionProbeSeesThePortalOrItsAbsence) {
    // The probe blocks, and the fake answers on this thread: probe from another one.
    auto probe = [this](std::chrono::milliseconds bound) {
        auto version = std::async(std::launch::async, [this, bound] {
            return portalInterfaceVersion(client, PortalHotKeyBackend::kInterface, bound);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return version.wait_for(0s) == std::future_status::ready; }, 10000));
        return version.get();
    };
    EXPECT_EQ(probe(2s), 1u);
    portal->version = 0;
    EXPECT_EQ(probe(2s), std::nullopt);
    portal.reset();
    EXPECT_EQ(probe(2s), std::nullopt);
}

}  // namespace
}  // namespace tv::wayland
