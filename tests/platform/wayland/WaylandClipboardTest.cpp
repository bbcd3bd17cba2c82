#include "platform/wayland/WaylandClipboard.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

namespace tv::wayland {
namespace {

// Against the compositor of a Wayland session that offers data-control (KWin); skipped elsewhere.
class WaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString compositor = qEnvironmentVariable("TALVARON_TEST_COMPOSITOR");
        if (compositor == QLatin1String("mutter"))
            GTEST_SKIP() << "Mutter offers no data-control, and Talvaron keeps the X11 clipboard there, which "
                            "Mutter hands to its Wayland clients";
        if (!WaylandClipboard::available()) {
            // The KWin session is where this clipboard is used: a missing tool there is a fault of the set-up.
            if (compositor == QLatin1String("kwin"))
                FAIL() << "the KWin test session has no wl-copy and wl-paste (scripts/setup installs wl-clipboard)";
            GTEST_SKIP() << "no Wayland display with wl-copy and wl-paste";
        }
    }
    // Another program takes the selection.
    static void copyElsewhere(const QByteArray& bytes, const QString& type) {
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), type});
        ASSERT_TRUE(copy.waitForStarted());
        copy.write(bytes);
        copy.closeWriteChannel();
        ASSERT_TRUE(copy.waitForFinished(5000));
    }
};

TEST_F(WaylandClipboardTest, OurTextReachesTheCompositorAndTheUsersClipboardComesBack) {
    WaylandClipboard clipboard;
    const QByteArray png("\x89PNG\r\n\x1a\n-not-really", 19);
    copyElsewhere(png, QStringLiteral("image/png"));
    const qint64 before = clipboard.changeCount();
    const QList<PasteboardItem> snapshot = clipboard.items();
    ASSERT_EQ(snapshot.size(), 1);
    EXPECT_EQ(snapshot.first(), (PasteboardItem{{QStringLiteral("image/png"), png}}));

    const QString text = QStringLiteral("Grüße 😀 --not-an-option");
    clipboard.clearContents();
    clipboard.setString(text);
    const qint64 written = clipboard.changeCount();
    EXPECT_NE(written, before);
    EXPECT_EQ(clipboard.string(), text);
    EXPECT_TRUE(clipboard.holdsOwnText(text));
    EXPECT_EQ(clipboard.changeCount(), written) << "reading changes nothing";

    copyElsewhere("typed elsewhere", QStringLiteral("text/plain;charset=utf-8"));
    EXPECT_NE(clipboard.changeCount(), written) << "another program's write is a change";
    EXPECT_FALSE(clipboard.holdsOwnText(text));

    clipboard.clearContents();
    clipboard.writeItems(snapshot);
    EXPECT_EQ(clipboard.items(), snapshot);
}

TEST_F(WaylandClipboardTest, EmptiedClipboardReadsAsEmptyWithinTheBound) {
    WaylandClipboard clipboard;
    clipboard.setString(QStringLiteral("soon gone"));
    clipboard.clearContents();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(clipboard.string(), std::nullopt);
    EXPECT_TRUE(clipboard.items().isEmpty());
    EXPECT_LT(clock.elapsed(), 4 * WaylandClipboard::kWriteBoundMs);
}

}  // namespace
}  // namespace tv::wayland
