#include "platform/wayland/WaylandClipboard.h"

#include "base/Logger.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

namespace tv::wayland {

namespace {

const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString kPlainText = QStringLiteral("text/plain");

}  // namespace

WaylandClipboard::WaylandClipboard(QString copyProgram, QString pasteProgram)
    : copy_(std::move(copyProgram)), paste_(std::move(pasteProgram)) {
    pendingClear_.setSingleShot(true);
    pendingClear_.setInterval(0);
    connect(&pendingClear_, &QTimer::timeout, this, &WaylandClipboard::settleClear);
    seen_ = fingerprint();
}

bool WaylandClipboard::available() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           !QStandardPaths::findExecutable(QStringLiteral("wl-copy")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty();
}

std::optional<QByteArray> WaylandClipboard::run(const QString& program, const QStringList& args,
                                                const QByteArray& input, int boundMs) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.start();
    if (!process.waitForStarted(boundMs)) {
        Logger::errorOnce(QStringLiteral("wayland-clipboard-start"),
                          QStringLiteral("[clipboard] %1 could not be started: %2").arg(program, process.errorString()));
        return std::nullopt;
    }
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    // wl-copy returns once the selection is set; its server lives on in the background until the
    // selection is replaced.
    if (!process.waitForFinished(boundMs)) {
        process.kill();
        process.waitForFinished(100);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return process.readAllStandardOutput();
}

std::optional<QByteArray> WaylandClipboard::read(const QStringList& args, int boundMs) {
    settleClear();
    return run(paste_, args, {}, boundMs);
}

void WaylandClipboard::write(const QStringList& args, const QByteArray& input) {
    if (!run(copy_, args, input, kWriteBoundMs))
        Logger::error(QStringLiteral("[clipboard] wl-copy %1 failed or did not finish within %2 ms")
                          .arg(args.join(QLatin1Char(' ')))
                          .arg(kWriteBoundMs));
}

void WaylandClipboard::writeTyped(const QString& type, const QByteArray& data) {
    // Always with its type: left to guess, wl-copy 2.1 offered one garbled type and nobody could
    // read the text. Given a text type it offers the other text types too.
    write({QStringLiteral("--type"), type}, data);
}

void WaylandClipboard::settleClear() {
    if (!clearOwed_) return;
    clearOwed_ = false;
    pendingClear_.stop();
    write({QStringLiteral("--clear")}, {});
    seen_ = fingerprint();
}

QStringList WaylandClipboard::types() {
    const auto listed = read({QStringLiteral("--list-types")});
    if (!listed) return {};
    QStringList types;
    for (const QByteArray& line : listed->split('\n')) {
        const QString type = QString::fromUtf8(line).trimmed();
        // The X11 names an Xwayland bridge adds (TEXT, UTF8_STRING, TARGETS, ...) are no MIME types.
        if (type.contains(QLatin1Char('/')) && !types.contains(type)) types.append(type);
    }
    return types;
}

QList<PasteboardItem> WaylandClipboard::items() {
    QElapsedTimer budget;
    budget.start();
    PasteboardItem item;
    for (const QString& type : types()) {
        const int left = kReadBoundMs - int(budget.elapsed());
        if (left <= 0) break;
        const auto bytes = read({QStringLiteral("--no-newline"), QStringLiteral("--type"), type}, left);
        if (!bytes) break;  // an owner that does not answer one type will not answer the next
        if (!bytes->isEmpty()) item.append({type, *bytes});
    }
    if (item.isEmpty()) return {};
    return {item};
}

void WaylandClipboard::wrote() {
    ++count_;
    seen_ = fingerprint();
}

void WaylandClipboard::clearContents() {
    clearOwed_ = true;
    ++count_;
    pendingClear_.start();
}

void WaylandClipboard::writeItems(const QList<PasteboardItem>& items) {
    if (items.isEmpty() || items.first().isEmpty()) return;
    clearOwed_ = false;  // the write replaces the selection anyway
    const PasteboardItem& item = items.first();
    auto chosen = item.constBegin();
    for (auto it = item.constBegin(); it != item.constEnd(); ++it)
        if (it->first == kUtf8Text || (it->first == kPlainText && chosen->first != kUtf8Text)) chosen = it;
    writeTyped(chosen->first, chosen->second);
    wrote();
}

void WaylandClipboard::setString(const QString& text) {
    // An empty stdin would make wl-copy clear the selection.
    if (text.isEmpty()) return clearContents();
    clearOwed_ = false;
    writeTyped(kUtf8Text, text.toUtf8());
    wrote();
}

std::optional<QString> WaylandClipboard::string() {
    // By its exact type: wl-paste's own "text" choice failed against a selection that offered both.
    const QStringList offered = types();
    QString type;
    for (const QString& candidate : {kUtf8Text, kPlainText})
        if (type.isEmpty() && offered.contains(candidate)) type = candidate;
    if (type.isEmpty()) return std::nullopt;
    const auto bytes = read({QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

QByteArray WaylandClipboard::fingerprint() {
    const QStringList offered = types();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(offered.join(QLatin1Char('\n')).toUtf8());
    for (const QString& type : {kUtf8Text, kPlainText}) {
        if (!offered.contains(type)) continue;
        hash.addData(QByteArrayView("\n\n"));
        hash.addData(read({QStringLiteral("--no-newline"), QStringLiteral("--type"), type}).value_or(QByteArray()));
        break;
    }
    return hash.result();
}

qint64 WaylandClipboard::changeCount() {
    const QByteArray now = fingerprint();
    if (now != seen_) {
        ++count_;
        seen_ = now;
    }
    return count_;
}

bool WaylandClipboard::holdsOwnText(const QString& text) {
    // Read back through the compositor from wl-copy's server: the system's answer, not ours.
    return string() == text;
}

}  // namespace tv::wayland
