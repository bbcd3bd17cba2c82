#pragma once

#include "platform/Pasteboard.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <future>
#include <memory>
#include <optional>
#include <vector>

// No X11 header here: Xlib's macros clash with Qt's names.
struct _XDisplay;
struct xcb_connection_t;

namespace tv::x11 {

// QClipboard for what we offer; a connection of our own receives XFixes owner-change events,
// which count the changes and make the count exact at every read, and reads another owner's
// content itself: one conversion per format the owner offers, all asked at once and answered
// within kReadBudgetMs, so an owner that does not answer costs one bounded wait, not one per
// format (Qt waits seconds per format), and an image is copied as the owner's bytes, never converted.
// A clear is carried out at the next read or when the event loop runs again, and a write right
// after it replaces it: on X11 each is an owner change with its own round trips, and the write
// alone leaves the same clipboard.
class X11Pasteboard final : public Pasteboard {
public:
    static constexpr int kReadBudgetMs = 1000;

    // Null when the display or XFixes is missing.
    static std::unique_ptr<X11Pasteboard> open();
    ~X11Pasteboard() override;

    QList<PasteboardItem> items() override;
    void clearContents() override;
    void writeItems(const QList<PasteboardItem>& items) override;
    void setString(const QString& text) override;
    std::optional<QString> string() override;
    qint64 changeCount() override;
    bool holdsOwnText(const QString& text) override;
    // TARGETS requests to Qt's owner window from any window but our reader's, seen as Qt
    // dispatches them (it answers right after).
    qint64 typeRequests() override { return typeRequests_; }
    // The other owner's content is read on a thread of its own, over our connection, which no
    // other call uses until that read has ended; items() takes it while no owner change came
    // since and it is at most kReadAheadFreshMs old.
    void readAhead() override;
    static constexpr int kReadAheadFreshMs = 2000;

private:
    class RequestWatch;
    X11Pasteboard(_XDisplay* display, int xfixesEventBase);
    void drainEvents();
    // Reads the events that reached the server so far, after a round trip on Qt's connection
    // (`afterWrite`) when a write of ours may still be on its way.
    void readEvents(xcb_connection_t* afterWrite);
    void settleClear();
    // An owner change of ours is on its way: it replaces any owed clear.
    void beginOwnChange();
    void handleOther(void* event);
    // The owner's bytes for one target, or none (refused, or no answer before the deadline,
    // then *timedOut is set). INCR transfers are followed.
    std::optional<QByteArray> convert(unsigned long target, qint64 deadlineMs, bool* timedOut,
                                      unsigned long* type = nullptr);
    struct Conversion {
        std::optional<QByteArray> bytes;  // none: refused, or unanswered by the deadline
        unsigned long type = 0;
    };
    // Every target asked at once (kConversionsAtOnce at a time), one answer each in their order.
    // When the deadline passes first, *timedOut is set and what was answered by then stands.
    std::vector<Conversion> convertAll(const std::vector<unsigned long>& targets, const QDeadlineTimer& deadline,
                                       bool* timedOut);
    static constexpr int kConversionsAtOnce = 16;
    std::optional<PasteboardItem> readForeign();
    bool ownedByUs();
    // Waits for a read ahead still running; our connection is this thread's again after it.
    void joinReadAhead();

    struct ReadAhead {
        struct Read {
            std::optional<PasteboardItem> item;
            qint64 changeCount = 0;  // before the content was read
        };
        std::future<Read> reading;
        std::optional<PasteboardItem> item;
        qint64 changeCount = 0;
        qint64 startedAtMs = 0;
    };
    std::optional<ReadAhead> ahead_;

    _XDisplay* display_;
    int xfixesEventBase_;
    unsigned long clipboardAtom_ = 0;
    unsigned long requestor_ = 0;  // our window for the owner's answers
    std::vector<unsigned long> properties_;  // where the owner puts its answers
    unsigned long targetsAtom_ = 0, incrAtom_ = 0, utf8Atom_ = 0;
    qint64 changeCount_ = 0;
    bool wroteSinceDrain_ = true;  // our writes go out on Qt's connection, not ours
    bool clearOwed_ = false;
    QTimer pendingClear_;  // carries out an owed clear when the event loop runs again
    qint64 typeRequests_ = 0;
    std::unique_ptr<RequestWatch> watch_;
};

}  // namespace tv::x11
