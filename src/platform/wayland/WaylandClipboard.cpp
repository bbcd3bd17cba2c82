#include "platform/wayland/WaylandClipboard.h"

#include "base/Logger.h"
#include "platform/wayland/WaylandDataControl.h"

#include <QElapsedTimer>

namespace tv::wayland {

namespace {

const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString kPlainText = QStringLiteral("text/plain");

}  // namespace

WaylandClipboard::WaylandClipboard() {
    QString error;
    data_ = WaylandDataControl::connect(&error);
    if (!data_) Logger::error(QStringLiteral("[clipboard] the Wayland selection cannot be used: ") + error);
    pendingClear_.setSingleShot(true);
    pendingClear_.setInterval(0);
    connect(&pendingClear_, &QTimer::timeout, this, &WaylandClipboard::settleClear);
}

WaylandClipboard::~WaylandClipboard() = default;

bool WaylandClipboard::available() { return WaylandDataControl::connect() != nullptr; }

void WaylandClipboard::settleClear() {
    if (!clearOwed_) return;
    clearOwed_ = false;
    pendingClear_.stop();
    if (data_) data_->setSelection({}, kAnswerBoundMs);
}

QList<PasteboardItem> WaylandClipboard::items() {
    settleClear();
    if (!data_) return {};
    const auto selection = data_->selection(kAnswerBoundMs);
    if (!selection || !selection->offer) return {};
    QElapsedTimer budget;
    budget.start();
    PasteboardItem item;
    // Every type the owner offers, its own markers too (a password manager's
    // x-kde-passwordManagerHint): restored without them, a password would read as plain text.
    for (const QString& type : selection->types) {
        const int left = kReadBoundMs - int(budget.elapsed());
        if (left <= 0) break;
        const auto bytes = data_->receive(selection->offer, type, left);
        if (!bytes) break;  // an owner that does not answer one type will not answer the next
        if (!bytes->isEmpty()) item.append({type, *bytes});
    }
    if (item.isEmpty()) return {};
    return {item};
}

void WaylandClipboard::clearContents() {
    clearOwed_ = true;
    ++ownChanges_;
    pendingClear_.start();
}

void WaylandClipboard::write(const PasteboardItem& item) {
    clearOwed_ = false;  // the write replaces the selection anyway
    pendingClear_.stop();
    if (!data_) return;
    if (!data_->setSelection(item, kAnswerBoundMs))
        Logger::error(QStringLiteral("[clipboard] the compositor did not take the selection within %1 ms").arg(kAnswerBoundMs));
    ++ownChanges_;
}

void WaylandClipboard::writeItems(const QList<PasteboardItem>& items) {
    if (items.isEmpty() || items.first().isEmpty()) return;
    write(items.first());
}

void WaylandClipboard::setString(const QString& text) {
    if (text.isEmpty()) return clearContents();
    const QByteArray bytes = text.toUtf8();
    // The text types X11 and Wayland readers ask for; KWin hands the selection on to its X11 clients.
    write({{kUtf8Text, bytes},
           {kPlainText, bytes},
           {QStringLiteral("UTF8_STRING"), bytes},
           {QStringLiteral("TEXT"), bytes},
           {QStringLiteral("STRING"), bytes}});
}

std::optional<QString> WaylandClipboard::string() {
    settleClear();
    if (!data_) return std::nullopt;
    const auto selection = data_->selection(kAnswerBoundMs);
    if (!selection || !selection->offer) return std::nullopt;
    for (const QString& type : {kUtf8Text, kPlainText}) {
        if (!selection->types.contains(type)) continue;
        const auto bytes = data_->receive(selection->offer, type, kReadBoundMs);
        if (!bytes) return std::nullopt;
        return QString::fromUtf8(*bytes);
    }
    return std::nullopt;
}

qint64 WaylandClipboard::changeCount() {
    if (!data_) return ownChanges_;
    (void)data_->selection(kAnswerBoundMs);  // takes in what the compositor has reported by now
    return ownChanges_ + qint64(data_->changes());
}

bool WaylandClipboard::holdsOwnText(const QString& text) {
    settleClear();
    if (!data_) return false;
    const auto selection = data_->selection(kAnswerBoundMs);
    // Read back through the compositor from our own source: the system's answer.
    return selection && selection->ours && string() == text;
}

}  // namespace tv::wayland
