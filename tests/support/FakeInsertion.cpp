#include "support/FakeInsertion.h"

namespace tv::test {

void FakePasteboard::clearContents() {
    content.clear();
    ++count;
}

void FakePasteboard::writeItems(const QList<PasteboardItem>& items) {
    content = items;
    ++count;
}

void FakePasteboard::setString(const QString& text) {
    if (refuseWrites) return;
    content = {PasteboardItem{{QStringLiteral("text/plain"), text.toUtf8()}}};
    ++count;
}

std::optional<QString> FakePasteboard::string() {
    for (const auto& item : content)
        for (const auto& [type, bytes] : item)
            if (type == QLatin1String("text/plain")) return QString::fromUtf8(bytes);
    return std::nullopt;
}

void FakePasteboard::externalWrite(const QString& text) {
    content = {PasteboardItem{{QStringLiteral("text/plain"), text.toUtf8()}}};
    ++count;
}

bool FakeKeySynthesizer::post(KeyStroke stroke) {
    posted.append(stroke);
    if (onPost) onPost(stroke);
    return trusted;
}

std::optional<InputSource> FakeInputSources::current() {
    for (const InputSource& source : enabled)
        if (source.id == currentID) return source;
    return std::nullopt;
}

int FakeInputSources::select(const QString& id) {
    selections.append(id);
    if (selectStatus == 0) currentID = id;
    return selectStatus;
}

PasteOutcomeDetector::Snapshot FakeOutcomeDetector::capture(const std::optional<QString>& bundle) {
    if (onCapture) onCapture();
    capturedBundles.append(bundle);
    return Snapshot{bundle, QStringLiteral("text"), std::nullopt, true, true};
}

}  // namespace tv::test
