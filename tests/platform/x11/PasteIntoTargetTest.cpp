#include "config/Choices.h"
#include "insertion/TextInjector.h"
#include "platform/x11/X11HotKeyBackend.h"
#include "platform/x11/X11KeySynthesizer.h"
#include "platform/x11/X11Pasteboard.h"
#include "support/FakeInsertion.h"
#include "support/OutputLines.h"
#include "support/SessionGuard.h"
#include "support/TreePaths.h"
#include "support/X11Focus.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace tv;

namespace {

// The paste target process and its stdout lines.
class Target {
public:
    Target() {
        process_.setProgram(tv::test::buildTreePath(TALVARON_PASTE_TARGET));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                if (line.startsWith(QLatin1String("text ")))
                    text_ = QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1()));
                else
                    lines_.append(line);
            }
        });
        process_.start();
    }
    ~Target() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(2000)) process_.kill();
        process_.waitForFinished(1000);
    }
    // The first line with this prefix, removing it and everything before; empty on time-out.
    QString take(const QString& prefix, int timeoutMs = 5000) {
        return tv::test::takeLine(lines_, prefix, timeoutMs).value_or(QString());
    }
    QString command(const QByteArray& line, const QString& answer) {
        process_.write(line + '\n');
        return take(answer);
    }
    // The last text the line edit reported, waiting until it equals `expected`.
    QString waitForText(const QString& expected) {
        (void)QTest::qWaitFor([&] { return text_ == expected; }, 5000);
        return text_;
    }

private:
    QProcess process_;
    QStringList lines_;
    QString text_;
};

// Records the stroke, then lets the test act as another application.
class HookedKeys : public KeySynthesizer {
public:
    x11::X11KeySynthesizer real;
    std::function<void()> afterPaste;
    bool post(KeyStroke stroke) override {
        const bool ok = real.post(stroke);
        if (stroke == KeyStroke::Paste && afterPaste) afterPaste();
        return ok;
    }
};

QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

class PasteIntoTarget : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        pasteboard = x11::X11Pasteboard::open();
        ASSERT_TRUE(pasteboard) << "no X display with XFixes";
        ASSERT_TRUE(keys.real.isTrusted()) << "the session's X server lacks XTEST";
        target = std::make_unique<Target>();
        const QString window = target->take(QStringLiteral("ready "), tv::test::kProcessStartMs);
        ASSERT_FALSE(window.isEmpty());
        Display* display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        const bool focused = tv::test::focusWhenViewable(display, Window(window.toULongLong()));
        XCloseDisplay(display);
        ASSERT_TRUE(focused) << "the target's window did not take the focus";
        injector = std::make_unique<TextInjector>(TextInjector::Services{pasteboard.get(), &keys});
    }

    void runAll() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return injector->isIdle(); }, 10000));
    }

    // The target's dump of the clipboard, read again until it is `expected` or a bound passes:
    // the target learns of the owner change from an X event that may trail our last step.
    QString dumpOnceEqualTo(const QString& expected) {
        QString dump;
        (void)QTest::qWaitFor(
            [&] {
                dump = target->command("dump", QStringLiteral("dump "));
                return dump == expected;
            },
            3000);
        return dump;
    }

    std::unique_ptr<x11::X11Pasteboard> pasteboard;
    HookedKeys keys;
    std::unique_ptr<Target> target;
    std::unique_ptr<TextInjector> injector;
};

TEST_F(PasteIntoTarget, PastesInOrderAndRestoresEveryFormat) {
    ASSERT_EQ(target->command("setclip", QStringLiteral("ok")), QString());
    const QString original = target->command("dump", QStringLiteral("dump "));
    ASSERT_EQ(original.count(QLatin1Char('=')), 3) << original.toStdString();

    injector->inject(QStringLiteral("hello "), ReplaceMode::Insert);
    injector->inject(QStringLiteral("world"), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(target->waitForText(QStringLiteral("hello world")), QStringLiteral("hello world"));
    // Read through the server by the other process: all three formats are back.
    EXPECT_EQ(dumpOnceEqualTo(original).toStdString(), original.toStdString());
}

// A password copied from a password manager comes back marked as one, so clipboard managers keep
// ignoring it: the snapshot keeps types that are not MIME types too.
TEST_F(PasteIntoTarget, APasswordComesBackWithItsPasswordManagerHint) {
    ASSERT_EQ(target->command("setsecret", QStringLiteral("ok")), QString());
    const QString original = target->command("dump", QStringLiteral("dump "));
    ASSERT_TRUE(original.contains(QStringLiteral("x-kde-passwordManagerHint=") + md5("secret")))
        << original.toStdString();

    injector->inject(QStringLiteral("dictated"), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(target->waitForText(QStringLiteral("dictated")), QStringLiteral("dictated"));
    EXPECT_EQ(dumpOnceEqualTo(original).toStdString(), original.toStdString());
}

// The clipboard is read ahead at the stop press: that read is what comes back, every format,
// until another program copies something; then the newer copy is what comes back.
TEST_F(PasteIntoTarget, AClipboardReadAheadStandsUntilTheNextCopy) {
    ASSERT_EQ(target->command("setclip", QStringLiteral("ok")), QString());
    const QString original = target->command("dump", QStringLiteral("dump "));
    ASSERT_EQ(original.count(QLatin1Char('=')), 3) << original.toStdString();

    pasteboard->readAhead();
    injector->inject(QStringLiteral("ahead "), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(target->waitForText(QStringLiteral("ahead ")), QStringLiteral("ahead "));
    EXPECT_EQ(dumpOnceEqualTo(original).toStdString(), original.toStdString());

    // The restore left our copy of it: the other program owns its clipboard again first.
    ASSERT_EQ(target->command("setclip", QStringLiteral("ok")), QString());
    ASSERT_TRUE(QTest::qWaitFor([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 5000));
    pasteboard->readAhead();
    (void)pasteboard->changeCount();  // waits for the read ahead to end
    ASSERT_EQ(target->command("write " + QByteArray("theirs").toBase64(), QStringLiteral("ok")), QString());
    injector->inject(QStringLiteral("again"), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(target->waitForText(QStringLiteral("ahead again")), QStringLiteral("ahead again"));
    EXPECT_EQ(pasteboard->string(), QStringLiteral("theirs"));
}

TEST_F(PasteIntoTarget, AnotherWriterDuringTheRestoreWindowKeepsItsContent) {
    keys.afterPaste = [this] {
        QTimer::singleShot(200,
                           [this] { target->command("write " + QByteArray("theirs").toBase64(), "ok"); });
    };
    injector->inject(QStringLiteral("mine"), ReplaceMode::Insert);
    runAll();
    EXPECT_EQ(target->waitForText(QStringLiteral("mine")), QStringLiteral("mine"));
    EXPECT_EQ(pasteboard->string(), QStringLiteral("theirs"));
    EXPECT_FALSE(pasteboard->holdsOwnText(QStringLiteral("theirs")));
}

TEST_F(PasteIntoTarget, OwnWriteIsCheckedAgainstTheServer) {
    pasteboard->setString(QStringLiteral("ours"));
    EXPECT_TRUE(pasteboard->holdsOwnText(QStringLiteral("ours")));
    EXPECT_FALSE(pasteboard->holdsOwnText(QStringLiteral("other")));
    const qint64 before = pasteboard->changeCount();
    target->command("write " + QByteArray("x").toBase64(), "ok");
    // The target answers before its X requests are flushed to the server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pasteboard->changeCount() > before; }, 3000));
    EXPECT_FALSE(pasteboard->holdsOwnText(QStringLiteral("ours")));
    // Qt's connection may learn that it lost the selection one delivery after ours saw the new
    // owner; until then a read can come back empty (seen once on a busy machine).
    QString read;
    (void)QTest::qWaitFor(
        [&] {
            read = pasteboard->string().value_or(QString());
            return read == QLatin1String("x");
        },
        3000);
    EXPECT_EQ(md5(read.toUtf8()), md5("x"));
}

// A clear waits for a write that would replace it, but only until the event loop runs again,
// and a read of ours never sees the clipboard from before it.
TEST_F(PasteIntoTarget, ClearReachesTheServerWhenNoWriteFollows) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Atom clipboardAtom = XInternAtom(display, "CLIPBOARD", False);
    const auto owner = [&] { return XGetSelectionOwner(display, clipboardAtom); };

    pasteboard->setString(QStringLiteral("ours"));
    ASSERT_NE(owner(), Window(None));
    pasteboard->clearContents();
    EXPECT_EQ(pasteboard->string(), std::nullopt);
    EXPECT_EQ(owner(), Window(None));

    pasteboard->setString(QStringLiteral("ours"));
    pasteboard->clearContents();
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner() == Window(None); }, 1000));

    pasteboard->clearContents();
    pasteboard->setString(QStringLiteral("next"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(pasteboard->holdsOwnText(QStringLiteral("next")));
    XCloseDisplay(display);
}

}  // namespace

// A hot key's press makes its passive grab an active grab of the whole keyboard: until the key
// is let go, every stroke, ours too, would go to the hot keys' connection. Each stroke here is
// posted while that grab is active, its press not read yet, and still lands in the target.
TEST_F(PasteIntoTarget, StrokesLandWhileAHotKeyPressHoldsTheKeyboard) {
    const std::unique_ptr<X11HotKeyBackend> hotKeys = X11HotKeyBackend::open();
    ASSERT_TRUE(hotKeys);
    ASSERT_TRUE(hotKeys->registerChord({101 /* F9 */, ModifierFlags::Control}, [] {}, {}).ok());
    x11::X11KeySynthesizer synthesizer({}, [&] { hotKeys->releaseKeyboard(); });
    Display* user = XOpenDisplay(nullptr);
    ASSERT_TRUE(user);
    const auto key = [user](KeySym keysym, bool down) {
        XTestFakeKeyEvent(user, XKeysymToKeycode(user, keysym), down ? True : False, CurrentTime);
        XSync(user, False);
    };
    // Asked of another client, without turning the event loop: the hot keys' connection is read
    // there, and reading the press lets the grab go.
    const auto keyboardTaken = [] {
        Display* other = XOpenDisplay(nullptr);
        const int status =
            XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XCloseDisplay(other);
        return status == AlreadyGrabbed;
    };
    const auto waitUntilTaken = [&] {
        QDeadlineTimer deadline(5000);
        while (!keyboardTaken()) {
            if (deadline.hasExpired()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    // The chord held for the stroke (the synthesizer lifts Control, so it goes down every time),
    // each stroke sent while its press holds the keyboard.
    const auto strokeWhileHeld = [&](KeyStroke stroke) {
        key(XK_Control_L, true);
        key(XK_F9, true);
        EXPECT_TRUE(waitUntilTaken()) << "the chord's press did not take the keyboard";
        EXPECT_TRUE(synthesizer.post(stroke));
        key(XK_F9, false);
        key(XK_Control_L, false);
    };

    ASSERT_EQ(target->command("write " + QByteArray("abc").toBase64(), QStringLiteral("ok")), QString());
    strokeWhileHeld(KeyStroke::Paste);
    EXPECT_EQ(target->waitForText(QStringLiteral("abc")), QStringLiteral("abc"));
    strokeWhileHeld(KeyStroke::Paste);
    EXPECT_EQ(target->waitForText(QStringLiteral("abcabc")), QStringLiteral("abcabc"));
    strokeWhileHeld(KeyStroke::Backspace);
    EXPECT_EQ(target->waitForText(QStringLiteral("abcab")), QStringLiteral("abcab"));
    strokeWhileHeld(KeyStroke::SelectAll);
    strokeWhileHeld(KeyStroke::Copy);
    QString copied;
    (void)QTest::qWaitFor(
        [&] {
            copied = target->command("dump", QStringLiteral("dump "));
            return copied == "text/plain=" + md5("abcab");
        },
        3000);
    EXPECT_EQ(copied, "text/plain=" + md5("abcab")) << "the selection was not copied";
    XCloseDisplay(user);
}

namespace {

// A second X server without the XTEST extension.
TEST(KeySynthesisWithoutXTest, EveryStrokeIsRefused) {
    TV_REQUIRE_SESSION();
    QProcess server;
    server.setProgram(QStringLiteral("Xvfb"));
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-extension"),
                         QStringLiteral("XTEST"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server.start();
    ASSERT_TRUE(server.waitForReadyRead(10000)) << "Xvfb did not start";
    const QByteArray display = ':' + server.readLine().trimmed();
    {
        x11::X11KeySynthesizer keys(display);
        EXPECT_FALSE(keys.isTrusted());
        for (KeyStroke stroke : {KeyStroke::SelectAll, KeyStroke::Copy, KeyStroke::Paste,
                                 KeyStroke::TerminalPaste, KeyStroke::Backspace}) {
            EXPECT_FALSE(keys.post(stroke));
        }

        // The injector reports it once and puts the clipboard back at once.
        test::FakePasteboard pasteboard;
        pasteboard.content = {PasteboardItem{{QStringLiteral("text/plain"), "user text"}}};
        TextInjector injector({&pasteboard, &keys});
        int denied = 0;
        injector.onAccessibilityDenied = [&] { ++denied; };
        injector.inject(QStringLiteral("hello"), ReplaceMode::Insert);
        ASSERT_TRUE(QTest::qWaitFor([&] { return injector.isIdle(); }, 5000));
        EXPECT_EQ(denied, 1);
        EXPECT_EQ(pasteboard.string(), QStringLiteral("user text"));
    }
    server.terminate();
    server.waitForFinished(3000);
}

}  // namespace

namespace {

// A modifier that is down for the server but held by no keyboard (here: pressed through XTest,
// as a key let go during the stroke looks) is lifted for the stroke and not pressed again.
TEST(KeySynthesis, ModifierNoLongerHeldIsNotPressedAgain) {
    TV_REQUIRE_SESSION();
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const KeyCode shift = XKeysymToKeycode(other, XK_Shift_R);
    const auto isDown = [other, shift] {
        char keys[32] = {};
        XQueryKeymap(other, keys);
        return (keys[shift / 8] & (1 << (shift % 8))) != 0;
    };
    XTestFakeKeyEvent(other, shift, True, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(isDown());

    x11::X11KeySynthesizer keys;
    ASSERT_TRUE(keys.isTrusted());
    EXPECT_TRUE(keys.post(KeyStroke::Backspace));
    EXPECT_FALSE(isDown()) << "the lifted modifier was pressed again and is stuck";

    XTestFakeKeyEvent(other, shift, False, CurrentTime);
    XCloseDisplay(other);
}

// Through a stand-in for XTest that refuses one event: every key the stroke pressed is let go.
TEST(KeySynthesis, StrokeThatFailsPartWayLetsGoOfEveryKeyItPressed) {
    TV_REQUIRE_SESSION();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const int ctrl = XKeysymToKeycode(display, XK_Control_L), shift = XKeysymToKeycode(display, XK_Shift_L),
              v = XKeysymToKeycode(display, XK_v);
    XCloseDisplay(display);
    using Events = std::vector<std::pair<int, bool>>;
    const struct {
        const char* name;
        int failAt;  // index of the refused event
        Events expected;
    } cases[] = {
        {"Shift's press refused", 1, {{ctrl, true}, {shift, true}, {shift, false}, {ctrl, false}}},
        {"V's release refused", 3,
         {{ctrl, true}, {shift, true}, {v, true}, {v, false}, {v, false}, {shift, false}, {ctrl, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Events sent;
        x11::X11KeySynthesizer keys({}, {}, [&](quint8 code, bool pressed) {
            sent.emplace_back(code, pressed);
            return int(sent.size()) - 1 != c.failAt;
        });
        EXPECT_FALSE(keys.post(KeyStroke::TerminalPaste));
        EXPECT_EQ(sent, c.expected);
    }
}

// The synthesizer keeps the keymap it looked up; a key that became a modifier since (Menu as a
// right Ctrl here) is lifted like any other.
TEST(KeySynthesis, KeymapChangeAfterAStrokeIsFollowed) {
    TV_REQUIRE_SESSION();
    const auto options = [](const QString& option) {
        return QProcess::execute(QStringLiteral("setxkbmap"),
                                 {QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-option"),
                                  QString(), QStringLiteral("-option"), option}) == 0;
    };
    struct Restore {
        std::function<bool(const QString&)> set;
        ~Restore() { set(QString()); }
    } restore{options};
    ASSERT_TRUE(options(QString()));
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const KeyCode menu = XKeysymToKeycode(other, XK_Menu);
    ASSERT_NE(menu, 0);
    const auto isDown = [other, menu] {
        char keys[32] = {};
        XQueryKeymap(other, keys);
        return (keys[menu / 8] & (1 << (menu % 8))) != 0;
    };

    x11::X11KeySynthesizer keys;
    ASSERT_TRUE(keys.post(KeyStroke::Backspace));  // the keymap as it was is now known
    ASSERT_TRUE(options(QStringLiteral("ctrl:menu_rctrl")));
    QTest::qWait(100);
    XTestFakeKeyEvent(other, menu, True, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(isDown());
    EXPECT_TRUE(keys.post(KeyStroke::Backspace));
    EXPECT_FALSE(isDown()) << "a modifier of the new keymap was not lifted";

    XTestFakeKeyEvent(other, menu, False, CurrentTime);
    XSync(other, False);
    XCloseDisplay(other);
}

}  // namespace

namespace {

// Another client that owns the clipboard, on a thread and connection of its own, answering each
// format it lists as told: at once, in chunks (INCR, three of them), or never.
class ScriptedOwner {
public:
    enum class Answer { AtOnce, InChunks, Never };
    struct Format {
        const char* name;
        Answer answer;
        QByteArray data;
    };

    explicit ScriptedOwner(std::vector<Format> formats) : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        incr_ = atom("INCR");
        offered_ = {targets_};
        for (Format& format : formats) {
            offered_.push_back(atom(format.name));
            formats_.push_back(std::move(format));
        }
        xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr);
        owns_ = owner && owner->owner == window_;
        std::free(owner);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedOwner() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }
    bool owns() const { return owns_; }
    int ignored() const { return ignored_; }

private:
    // A transfer in chunks: the next one goes out when the requestor deletes the property.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property, type;
        std::vector<QByteArray> chunks;  // the empty end marker last
    };

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    void serve() {
        while (!stop_) {
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&fd, 1, 20);
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                const int type = event->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST)
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                else if (type == XCB_PROPERTY_NOTIFY)
                    nextChunk(*reinterpret_cast<xcb_property_notify_event_t*>(event));
                std::free(event);
            }
        }
    }
    void put(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const QByteArray& bytes) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, type, 8, uint32_t(bytes.size()),
                            bytes.constData());
    }
    void answer(const xcb_selection_request_event_t& request) {
        if (request.target == targets_) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM,
                                32, uint32_t(offered_.size()), offered_.data());
        } else {
            const auto at = std::find(offered_.begin() + 1, offered_.end(), request.target);
            if (at == offered_.end()) return;
            const Format& format = formats_[size_t(at - offered_.begin() - 1)];
            if (format.answer == Answer::Never) {
                ++ignored_;
                return;  // no answer at all
            }
            if (format.answer == Answer::AtOnce) {
                put(request.requestor, request.property, request.target, format.data);
            } else {
                const qsizetype third = format.data.size() / 3 + 1;
                Transfer transfer{request.requestor, request.property, request.target, {}};
                for (qsizetype from = 0; from < format.data.size(); from += third)
                    transfer.chunks.push_back(format.data.mid(from, third));
                transfer.chunks.push_back({});
                transfers_.push_back(std::move(transfer));
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &mask);
                const uint32_t size = uint32_t(format.data.size());
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, incr_, 32, 1,
                                    &size);
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = request.property;
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(c_);
    }
    void nextChunk(const xcb_property_notify_event_t& event) {
        if (event.state != XCB_PROPERTY_DELETE) return;
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom) continue;
            put(it->requestor, it->property, it->type, it->chunks.front());
            it->chunks.erase(it->chunks.begin());
            if (it->chunks.empty()) transfers_.erase(it);
            xcb_flush(c_);
            return;
        }
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0;
    std::vector<xcb_atom_t> offered_;
    std::vector<Format> formats_;
    std::vector<Transfer> transfers_;
    bool owns_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> ignored_{0};
    std::thread thread_;
};

// The snapshot asks for every offered format once, all at once: an owner that leaves some
// unanswered costs one bounded wait in all, and what it did answer is kept.
TEST(ClipboardSnapshot, OwnerThatNeverAnswersAFormatCostsOneBoundedWait) {
    TV_REQUIRE_SESSION();
    auto pasteboard = x11::X11Pasteboard::open();
    ASSERT_TRUE(pasteboard);
    ScriptedOwner owner({{"UTF8_STRING", ScriptedOwner::Answer::AtOnce, "owner text"},
                         {"text/plain", ScriptedOwner::Answer::AtOnce, "owner text"},
                         {"text/html", ScriptedOwner::Answer::Never, {}},
                         {"image/png", ScriptedOwner::Answer::Never, {}}});
    ASSERT_TRUE(owner.owns());

    QElapsedTimer timer;
    timer.start();
    const QList<PasteboardItem> items = pasteboard->items();
    EXPECT_LT(timer.elapsed(), x11::X11Pasteboard::kReadBudgetMs + 500);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0], (PasteboardItem{{QStringLiteral("text/plain"), "owner text"}}));
    EXPECT_EQ(owner.ignored(), 2) << "a format was asked for again after the owner left it unanswered";
    EXPECT_EQ(pasteboard->string(), QStringLiteral("owner text"));
}

// Formats asked for at once while some come in chunks: each comes back whole, under its own name,
// in the order the owner lists them, the plain text read through UTF8_STRING too.
TEST(ClipboardSnapshot, FormatsInChunksAndAtOnceComeBackWhole) {
    TV_REQUIRE_SESSION();
    auto pasteboard = x11::X11Pasteboard::open();
    ASSERT_TRUE(pasteboard);
    QByteArray html, image, text;
    for (int i = 0; i < 2000; ++i) {
        html += "<p>" + QByteArray::number(i) + "</p>";
        image += char(i % 251);
        text += "line " + QByteArray::number(i) + "\n";
    }
    ScriptedOwner owner({{"text/html", ScriptedOwner::Answer::InChunks, html},
                         {"image/png", ScriptedOwner::Answer::AtOnce, image},
                         {"UTF8_STRING", ScriptedOwner::Answer::InChunks, text}});
    ASSERT_TRUE(owner.owns());

    const QList<PasteboardItem> items = pasteboard->items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0], (PasteboardItem{{QStringLiteral("text/html"), html},
                                        {QStringLiteral("image/png"), image},
                                        {QStringLiteral("text/plain"), text}}));
    EXPECT_EQ(pasteboard->string(), QString::fromUtf8(text));
    EXPECT_EQ(owner.ignored(), 0);
}

}  // namespace
