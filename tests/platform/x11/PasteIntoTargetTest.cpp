#include "insertion/TextInjector.h"
#include "platform/x11/X11KeySynthesizer.h"
#include "platform/x11/X11Pasteboard.h"
#include "support/SessionGuard.h"
#include "support/FakeInsertion.h"
#include "support/OutputLines.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

using namespace tv;

namespace {

// The paste target process and its stdout lines.
class Target {
public:
    Target() {
        process_.setProgram(QStringLiteral(TALVARON_PASTE_TARGET));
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
        const QString window = target->take(QStringLiteral("ready "));
        ASSERT_FALSE(window.isEmpty());
        // No window manager runs in the session: give the target focus ourselves.
        Display* display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        (void)QTest::qWaitFor(
            [&] {
                XWindowAttributes attributes{};
                XGetWindowAttributes(display, Window(window.toULongLong()), &attributes);
                return attributes.map_state == IsViewable;
            },
            3000);
        XSetInputFocus(display, Window(window.toULongLong()), RevertToParent, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
        QTest::qWait(100);
        injector = std::make_unique<TextInjector>(TextInjector::Services{pasteboard.get(), &keys});
    }

    void runAll() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return injector->isIdle(); }, 10000));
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
    // Read through the server by the other process: all three formats are back. The target
    // learns of the owner change from an X event that may trail our last step, so let it catch up.
    QString restored;
    (void)QTest::qWaitFor(
        [&] {
            restored = target->command("dump", QStringLiteral("dump "));
            return restored == original;
        },
        3000);
    EXPECT_EQ(restored.toStdString(), original.toStdString());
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
    EXPECT_EQ(md5(pasteboard->string().value_or(QString()).toUtf8()), md5("x"));
}

}  // namespace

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
