#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandDataControl.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace tv::wayland {
namespace {

// Against the compositor of a Wayland session that offers data-control (KWin); skipped elsewhere.
// Another program is a second Wayland connection of the test's own.
class WaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString compositor = qEnvironmentVariable("TALVARON_TEST_COMPOSITOR");
        if (compositor == QLatin1String("mutter"))
            GTEST_SKIP() << "Mutter offers no data-control, and Talvaron keeps the X11 clipboard there, which "
                            "Mutter hands to its Wayland clients";
        QString error;
        other = WaylandDataControl::connect(&error);
        if (!other) {
            // The KWin session is where this clipboard is used: no data-control there is a fault.
            if (compositor == QLatin1String("kwin")) FAIL() << "no data-control in the KWin session: " << error.toStdString();
            GTEST_SKIP() << "no Wayland display with data-control: " << error.toStdString();
        }
    }
    void copyElsewhere(const WaylandDataControl::Representations& representations) {
        ASSERT_TRUE(other->setSelection(representations, WaylandClipboard::kAnswerBoundMs));
    }
    // What the other program reads now: every type with its bytes.
    PasteboardItem readElsewhere() {
        PasteboardItem item;
        const auto selection = other->selection(WaylandClipboard::kAnswerBoundMs);
        if (!selection) return item;
        for (const QString& type : selection->types)
            item.append({type, other->receive(selection->offer, type, 2000).value_or("<unanswered>")});
        return item;
    }

    std::unique_ptr<WaylandDataControl> other;
};

TEST_F(WaylandClipboardTest, OurTextReachesTheCompositorAndTheUsersClipboardComesBack) {
    WaylandClipboard clipboard;
    const QByteArray png("\x89PNG\r\n\x1a\n-not-really", 19);
    copyElsewhere({{QStringLiteral("image/png"), png}});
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
    const PasteboardItem seen = readElsewhere();
    EXPECT_TRUE(seen.contains({QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}));
    EXPECT_TRUE(seen.contains({QStringLiteral("UTF8_STRING"), text.toUtf8()}));

    copyElsewhere({{QStringLiteral("text/plain;charset=utf-8"), "typed elsewhere"}});
    EXPECT_NE(clipboard.changeCount(), written) << "another program's write is a change";
    EXPECT_FALSE(clipboard.holdsOwnText(text));

    clipboard.clearContents();
    clipboard.writeItems(snapshot);
    EXPECT_EQ(clipboard.items(), snapshot);
}

// A password manager marks what it copies, so that clipboard managers leave it alone: the entry
// put back after a paste is marked as it was, in every type the owner offered.
TEST_F(WaylandClipboardTest, SnapshotKeepsEveryOfferedTypeAndTheRestoreOffersThemAll) {
    WaylandClipboard clipboard;
    const PasteboardItem password{{QStringLiteral("text/plain;charset=utf-8"), "hunter2"},
                                  {QStringLiteral("x-kde-passwordManagerHint"), "secret"},
                                  {QStringLiteral("text/x-moz-url"), "https://example.org"}};
    copyElsewhere(password);
    const QList<PasteboardItem> snapshot = clipboard.items();
    ASSERT_EQ(snapshot.size(), 1);
    EXPECT_EQ(snapshot.first(), password);

    clipboard.clearContents();
    clipboard.setString(QStringLiteral("dictated"));
    clipboard.clearContents();
    clipboard.writeItems(snapshot);
    EXPECT_EQ(readElsewhere(), password);
}

TEST_F(WaylandClipboardTest, EmptySelectionReadsAsEmptyWithoutWaitingForABound) {
    WaylandClipboard clipboard;
    clipboard.setString(QStringLiteral("soon gone"));
    clipboard.clearContents();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(clipboard.items().isEmpty());
    EXPECT_EQ(clipboard.string(), std::nullopt);
    EXPECT_FALSE(clipboard.holdsOwnText(QStringLiteral("soon gone")));
    // Each read is a roundtrip; the compositor never answers a request for data nobody offers.
    EXPECT_LT(clock.elapsed(), WaylandClipboard::kReadBoundMs);
    EXPECT_TRUE(readElsewhere().isEmpty());
}

}  // namespace
}  // namespace tv::wayland
