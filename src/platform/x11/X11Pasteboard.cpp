/*
 * Offers our content through Qt's clipboard, and reads other programs' content and owner changes
 * over a second X connection, display_. Public calls that use display_ first join a running read
 * ahead, whose thread uses the same connection, and then carry out an owed clear. Our own content
 * comes from Qt's mime data; foreign content goes through readForeign(), which asks for the target
 * list and hands the chosen formats to convertAll(). Our writes travel on Qt's connection, so
 * wroteSinceDrain_ makes the next event read wait for that connection too.
 */
#include "platform/x11/X11Pasteboard.h"

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <utility>
#include <cstring>
#include <vector>

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <xcb/xcb.h>

namespace tv::x11 {

namespace {

QClipboard* clipboard() { return QGuiApplication::clipboard(); }

qint64 nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// Null without an application or on a platform other than X11: open() and holdsOwnText() then give
// up, and an event read skips its extra round trip.
xcb_connection_t* qtConnection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

// Counts TARGETS requests as they pass through Qt's event dispatch. It is registered for as long
// as it lives and returns false in each case, so Qt still receives the event and answers it.
class X11Pasteboard::RequestWatch final : public QAbstractNativeEventFilter {
public:
    explicit RequestWatch(X11Pasteboard& owner) : owner_(owner) { qApp->installNativeEventFilter(this); }
    ~RequestWatch() override {
        if (qApp) qApp->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by a client with SendEvent; without the mask a request
        // with code 158 (30 | 0x80) would not match the 30 of a selection request.
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->selection == owner_.clipboardAtom_ && request->target == owner_.targetsAtom_ &&
            request->requestor != owner_.requestor_)
            ++owner_.typeRequests_;
        return false;
    }

private:
    X11Pasteboard& owner_;
};

std::unique_ptr<X11Pasteboard> X11Pasteboard::open() {
    if (!qtConnection()) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0;
    // The server assigns extension event codes at run time, so the base is kept for handleOther().
    // No object owns the display yet, hence the explicit close on failure.
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(display, eventBase));
}

X11Pasteboard::X11Pasteboard(_XDisplay* display, int xfixesEventBase)
    : display_(display), xfixesEventBase_(xfixesEventBase) {
    clipboardAtom_ = XInternAtom(display_, "CLIPBOARD", False);
    // One property per conversion of a batch; the first also takes the single reads.
    std::vector<QByteArray> names{"TALVARON_CLIPBOARD_READ"};
    for (int i = 1; i < kConversionsAtOnce; ++i) names.push_back("TALVARON_CLIPBOARD_READ_" + QByteArray::number(i));
    std::vector<char*> pointers;
    for (QByteArray& name : names) pointers.push_back(name.data());
    properties_.resize(names.size());
    XInternAtoms(display_, pointers.data(), int(pointers.size()), False, properties_.data());
    targetsAtom_ = XInternAtom(display_, "TARGETS", False);
    incrAtom_ = XInternAtom(display_, "INCR", False);
    utf8Atom_ = XInternAtom(display_, "UTF8_STRING", False);
    XSetWindowAttributes attributes{};
    // Without this mask the server sends no PropertyNotify for the window, and an INCR transfer
    // would wait for its next chunk until the deadline.
    attributes.event_mask = PropertyChangeMask;
    requestor_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, CWEventMask, &attributes);
    // The last two masks also count content that disappears because its owner's window or
    // connection went away, not just a new owner.
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboardAtom_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display_, False);
    watch_ = std::make_unique<RequestWatch>(*this);
    pendingClear_.setSingleShot(true);
    pendingClear_.setInterval(0);
    QObject::connect(&pendingClear_, &QTimer::timeout, [this] { settleClear(); });
}

// The order matters: the reading thread must be done with display_ before it is closed, and an
// owed clear is carried out while the application still exists.
X11Pasteboard::~X11Pasteboard() {
    joinReadAhead();
    if (qApp) settleClear();
    XDestroyWindow(display_, requestor_);
    XCloseDisplay(display_);
}

// Stopping the timer alone would not do: with clearOwed_ still set, the next read would clear the
// content just written. wroteSinceDrain_ makes the next event read include this change.
void X11Pasteboard::beginOwnChange() {
    clearOwed_ = false;
    pendingClear_.stop();
    wroteSinceDrain_ = true;
}

void X11Pasteboard::settleClear() {
    if (!clearOwed_) return;
    beginOwnChange();
    clipboard()->clear(QClipboard::Clipboard);
}

// get() blocks until the thread has finished and leaves the future invalid, so a second call
// returns at once. The result waits in ahead_ until items() or a new readAhead() removes it.
void X11Pasteboard::joinReadAhead() {
    if (!ahead_ || !ahead_->reading.valid()) return;
    ReadAhead::Read read = ahead_->reading.get();
    ahead_->item = std::move(read.item);
    ahead_->changeCount = read.changeCount;
}

void X11Pasteboard::readAhead() {
    joinReadAhead();
    ahead_.reset();
    settleClear();
    // Our own content is Qt's copy, read at once.
    if (ownedByUs()) return;
    // The events so far are read on the reading thread too, before the content and its count:
    // the stop press waits for none of the round trips.
    xcb_connection_t* afterWrite = std::exchange(wroteSinceDrain_, false) ? qtConnection() : nullptr;
    ReadAhead ahead;
    ahead.startedAtMs = nowMs();
    ahead.reading = std::async(std::launch::async, [this, afterWrite] {
        readEvents(afterWrite);
        // Taken before the content: if the owner changes during the read, say from count 5 to 6,
        // the result carries 5 and items() rejects it.
        const qint64 count = changeCount_;
        return ReadAhead::Read{readForeign(), count};
    });
    ahead_ = std::move(ahead);
}

// The clear is settled before wroteSinceDrain_ is read, because it sets that flag; the other way
// round, the clear's own event could miss this drain and be counted later.
void X11Pasteboard::drainEvents() {
    joinReadAhead();
    settleClear();
    readEvents(std::exchange(wroteSinceDrain_, false) ? qtConnection() : nullptr);
}

void X11Pasteboard::readEvents(xcb_connection_t* afterWrite) {
    // After a write of ours, a round trip on Qt's connection first: our owner changes have then
    // reached the server, and their events arrive before the reply to our XSync. Other
    // clients' changes need only the XSync.
    if (afterWrite) free(xcb_get_input_focus_reply(afterWrite, xcb_get_input_focus(afterWrite), nullptr));
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handleOther(&event);
    }
}

void X11Pasteboard::handleOther(void* raw) {
    const auto* event = static_cast<XEvent*>(raw);
    if (event->type == xfixesEventBase_ + XFixesSelectionNotify) ++changeCount_;
}

std::optional<QByteArray> X11Pasteboard::convert(unsigned long target, qint64 deadlineMs, bool* timedOut,
                                                 unsigned long* typeOut) {
    std::vector<Conversion> one = convertAll({target}, QDeadlineTimer(deadlineMs), timedOut);
    if (typeOut) *typeOut = one[0].type;
    return one[0].bytes;
}

// Each target goes from Waiting to Done, or through Incremental if the answer comes in chunks;
// open counts those of the batch not yet Done. Answers start without bytes, and a refused target
// stays that way.
std::vector<X11Pasteboard::Conversion> X11Pasteboard::convertAll(const std::vector<unsigned long>& targets,
                                                                 const QDeadlineTimer& deadline, bool* timedOut) {
    // The next event for our window, or none when the deadline passes first.
    const auto next = [&](XEvent* out) {
        for (;;) {
            // Events already received are looked at before the clock, so an answer that is here
            // counts even when the deadline has just passed.
            while (XPending(display_) > 0) {
                XNextEvent(display_, out);
                if ((out->type == SelectionNotify && out->xselection.requestor == requestor_) ||
                    (out->type == PropertyNotify && out->xproperty.window == requestor_))
                    return true;
                // An owner change seen while waiting must still be counted, or a read ahead from
                // the old owner would look current.
                handleOther(out);
            }
            const qint64 left = deadline.remainingTime();
            if (left <= 0) return false;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, int(left));
        }
    };
    // Reads and deletes the property; the deletion asks an INCR owner for the next chunk.
    const auto take = [&](Atom property, unsigned long* type) -> std::optional<QByteArray> {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in 4-byte units, just under 2 GiB, so the value comes in one piece. The
        // deletion depends on that: the server deletes only when nothing is left unread.
        if (XGetWindowProperty(display_, requestor_, property, 0, 0x1fffffff, True, AnyPropertyType, &actualType,
                               &format, &count, &after, &data) != Success)
            return std::nullopt;
        // Size of one item as Xlib returns it: three 16-bit items give 6 bytes. A property that
        // does not exist has no items and yields an empty array, not a failure.
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        QByteArray bytes;
        if (data && format == 32) {
            // Xlib hands 32-bit items as longs: keep them as 32-bit values.
            const auto* longs = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                const quint32 v = quint32(longs[i]);
                bytes.append(reinterpret_cast<const char*>(&v), 4);
            }
        } else if (data) {
            bytes = QByteArray(reinterpret_cast<const char*>(data), int(count) * qMax(unit, 1));
        }
        if (data) XFree(data);
        *type = actualType;
        return bytes;
    };

    enum class State { Waiting, Incremental, Done };
    std::vector<Conversion> answers(targets.size());
    std::vector<State> states(targets.size(), State::Waiting);
    // A batch of conversions at a time, each into a property of its own: the owner answers them
    // in one turn of its event loop instead of one turn each.
    for (size_t first = 0; first < targets.size(); first += properties_.size()) {
        // With 20 targets and 16 properties the batches are 0 to 15 and 16 to 19; target 17 uses
        // property 1 again.
        const size_t last = std::min(targets.size(), first + properties_.size());
        for (size_t i = first; i < last; ++i) {
            XDeleteProperty(display_, requestor_, properties_[i - first]);
            XConvertSelection(display_, clipboardAtom_, targets[i], properties_[i - first], requestor_, CurrentTime);
        }
        XFlush(display_);
        const auto slotOf = [&](Atom property) -> std::optional<size_t> {
            for (size_t i = first; i < last; ++i)
                if (properties_[i - first] == property) return i;
            return std::nullopt;
        };
        size_t open = last - first;
        while (open > 0) {
            XEvent event;
            if (!next(&event)) {
                *timedOut = true;  // what was answered stands; the rest is not asked again
                // An incremental value cut off by the deadline is dropped, not returned short.
                // Targets of later batches were not asked and have no bytes either.
                for (size_t i = first; i < last; ++i)
                    if (states[i] != State::Done) answers[i].bytes.reset();
                return answers;
            }
            if (event.type == SelectionNotify) {
                // An answer names its property; a refusal only its target.
                std::optional<size_t> slot;
                if (event.xselection.property != None) {
                    slot = slotOf(event.xselection.property);
                } else {
                    // If a target appears twice, each refusal closes the first one still waiting,
                    // so open still reaches zero.
                    for (size_t i = first; i < last && !slot; ++i)
                        if (states[i] == State::Waiting && targets[i] == event.xselection.target) slot = i;
                }
                if (!slot || states[*slot] != State::Waiting) continue;
                if (event.xselection.property == None) {
                    states[*slot] = State::Done;
                    --open;
                    continue;
                }
                answers[*slot].bytes = take(event.xselection.property, &answers[*slot].type);
                if (answers[*slot].bytes && answers[*slot].type == incrAtom_) {
                    // Incremental: every new value of the property is the next chunk; an empty one ends it.
                    answers[*slot].bytes = QByteArray();
                    states[*slot] = State::Incremental;
                } else {
                    states[*slot] = State::Done;
                    --open;
                }
                continue;
            }
            if (event.xproperty.state != PropertyNewValue) continue;
            const std::optional<size_t> slot = slotOf(event.xproperty.atom);
            // The owner's first write also arrives as a new value, but while the slot is Waiting;
            // it is left for the SelectionNotify that announces it.
            if (!slot || states[*slot] != State::Incremental) continue;
            std::optional<QByteArray> chunk = take(event.xproperty.atom, &answers[*slot].type);
            // Chunks of 3, 2 and 0 bytes give 5 bytes and close the slot; a chunk that cannot be
            // read discards what was gathered.
            if (!chunk || chunk->isEmpty()) {
                if (!chunk) answers[*slot].bytes.reset();
                states[*slot] = State::Done;
                --open;
            } else {
                *answers[*slot].bytes += *chunk;
            }
        }
    }
    return answers;
}

bool X11Pasteboard::ownedByUs() { return clipboard()->ownsClipboard(); }

// One deadline covers both steps: if the target list takes 300 ms of the 1000, the contents have
// 700 left. None means the list or its names could not be had; an item without entries means that
// no wanted format gave any bytes.
std::optional<PasteboardItem> X11Pasteboard::readForeign() {
    const qint64 budget = kReadBudgetMs;
    const QDeadlineTimer deadline(budget);
    bool timedOut = false;
    unsigned long type = None;
    const std::optional<QByteArray> list = convert(targetsAtom_, deadline.remainingTime(), &timedOut, &type);
    if (!list || type != XA_ATOM) return std::nullopt;
    std::vector<Atom> targets;
    // take() packed each atom into 4 bytes, while Atom is an unsigned long, so they are widened
    // one by one: 12 bytes give 3 atoms.
    for (qsizetype i = 0; i + 4 <= list->size(); i += 4) {
        quint32 v = 0;
        std::memcpy(&v, list->constData() + i, 4);
        targets.push_back(Atom(v));
    }
    std::vector<char*> names(targets.size(), nullptr);
    if (!targets.empty() && !XGetAtomNames(display_, targets.data(), int(targets.size()), names.data()))
        return std::nullopt;

    // Every type the owner offers, under its own name: MIME types and the others alike (a password
    // manager marks its copy with "x-kde-passwordManagerHint", which clipboard managers look for).
    // UTF8_STRING is the plain text where no MIME name says so. The legacy text names (STRING,
    // TEXT, COMPOUND_TEXT) and the selection protocol's own targets are left out.
    static const QStringList kNotContent = {
        QStringLiteral("TARGETS"),   QStringLiteral("MULTIPLE"),      QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"), QStringLiteral("DELETE"),     QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY"), QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"),
        QStringLiteral("TEXT"),      QStringLiteral("COMPOUND_TEXT"), QStringLiteral("C_STRING")};
    PasteboardItem item;
    QList<QPair<QString, Atom>> wanted;
    QStringList seen;
    for (size_t i = 0; i < targets.size(); ++i) {
        const QString name = names[i] ? QString::fromLatin1(names[i]) : QString();
        if (!name.isEmpty() && !kNotContent.contains(name) && !seen.contains(name)) {
            wanted.append({name, targets[i]});
            seen.append(name);
        }
    }
    // The name must match exactly: an owner that offers text/plain;charset=utf-8 and UTF8_STRING
    // still gets a text/plain entry from the latter.
    if (!seen.contains(QStringLiteral("text/plain")) &&
        std::find(targets.begin(), targets.end(), Atom(utf8Atom_)) != targets.end())
        wanted.append({QStringLiteral("text/plain"), Atom(utf8Atom_)});
    for (char* name : names)
        if (name) XFree(name);

    std::vector<unsigned long> atoms;
    for (const auto& pair : wanted) atoms.push_back(pair.second);
    const std::vector<Conversion> answers = convertAll(atoms, deadline, &timedOut);
    // answers has the order of wanted. Refused, unanswered and empty formats are left out, so
    // after a timeout the item holds what arrived in time.
    for (qsizetype i = 0; i < wanted.size(); ++i)
        if (answers[size_t(i)].bytes && !answers[size_t(i)].bytes->isEmpty())
            item.append({wanted[i].first, *answers[size_t(i)].bytes});
    return item;
}

QList<PasteboardItem> X11Pasteboard::items() {
    joinReadAhead();
    std::optional<ReadAhead> ahead = std::move(ahead_);
    ahead_.reset();
    settleClear();
    if (!ownedByUs()) {
        // What was read ahead stands while no owner change came since (every new content of
        // another program is a new owner) and it is recent.
        if (ahead) drainEvents();
        // At an age of exactly 2000 ms the read ahead is still used, at 2001 ms no longer.
        const bool current =
            ahead && ahead->changeCount == changeCount_ && nowMs() - ahead->startedAtMs <= kReadAheadFreshMs;
        // A current read ahead that got nothing stands as well, so an owner that did not answer is
        // not waited for twice.
        const std::optional<PasteboardItem> item = current ? ahead->item : readForeign();
        if (!item || item->isEmpty()) return {};
        return {*item};
    }
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return {};
    const QStringList formats = data->formats();
    if (formats.isEmpty()) return {};
    PasteboardItem item;
    for (const QString& format : formats) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty()) item.append({format, bytes});
    }
    return {item};
}

void X11Pasteboard::clearContents() {
    clearOwed_ = true;
    pendingClear_.start();
}

// An empty list returns before beginOwnChange(), so a preceding clear stays owed and is still
// carried out. Of several items the first is offered, with all its formats.
void X11Pasteboard::writeItems(const QList<PasteboardItem>& items) {
    if (items.isEmpty()) return;
    beginOwnChange();
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : items.first()) data->setData(format, bytes);
    clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void X11Pasteboard::setString(const QString& text) {
    beginOwnChange();
    clipboard()->setText(text, QClipboard::Clipboard);
}

// Joins a read ahead just to get the connection back and leaves its result for items(). Another
// owner's empty text is returned as an empty string, not as none.
std::optional<QString> X11Pasteboard::string() {
    joinReadAhead();
    settleClear();
    if (!ownedByUs()) {
        if (XGetSelectionOwner(display_, clipboardAtom_) == None) return std::nullopt;
        bool timedOut = false;
        const std::optional<QByteArray> bytes = convert(utf8Atom_, kReadBudgetMs, &timedOut);
        if (!bytes) return std::nullopt;
        return QString::fromUtf8(*bytes);
    }
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

qint64 X11Pasteboard::changeCount() {
    drainEvents();
    return changeCount_;
}

// Asks the server as well as Qt, whose own state may lag behind an owner change it has not
// processed yet. drainEvents() carries out an owed clear first, so text about to be cleared is not
// reported as held.
bool X11Pasteboard::holdsOwnText(const QString& text) {
    xcb_connection_t* qt = qtConnection();
    if (!qt) return false;
    drainEvents();
    const Window owner = XGetSelectionOwner(display_, clipboardAtom_);
    // Resource ids carry their client's base: the owner window must come from Qt's connection.
    const xcb_setup_t* setup = xcb_get_setup(qt);
    // With base 0x1600000 and mask 0x1fffff, owner 0x1600005 leaves 0x1600000 and matches;
    // 0x1800005 leaves 0x1800000 and belongs to another client.
    const bool ours = owner != None && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
    if (!ours || !clipboard()->ownsClipboard()) return false;
    const std::optional<QString> current = string();
    return current && *current == text;
}

}  // namespace tv::x11

namespace tv {

std::unique_ptr<Pasteboard> createSystemPasteboard() { return x11::X11Pasteboard::open(); }

}  // namespace tv
