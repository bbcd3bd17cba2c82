#include "refinement/ShadowLearner.h"

#include "base/Logger.h"
#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "base/TextMetrics.h"
#include "config/DataLocation.h"
#include "refinement/DictionaryFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace tv {

namespace {

const QString kCandidates = QStringLiteral("candidates");
const QString kFirstSeen = QStringLiteral("firstSeen");
const QString kFrom = QStringLiteral("from");
const QString kLastSeen = QStringLiteral("lastSeen");
const QString kOccurrences = QStringLiteral("occurrences");
const QString kPromoted = QStringLiteral("promoted");
const QString kRejected = QStringLiteral("rejected");
const QString kTo = QStringLiteral("to");

char32_t firstScalar(QStringView s) {
    if (s.isEmpty()) return 0;
    if (s.size() > 1 && s.at(0).isHighSurrogate() && s.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(s.at(0), s.at(1));
    return s.at(0).unicode();
}

// Extended grapheme clusters of the text, in order.
QList<QStringView> clusters(const QString& text) {
    QList<QStringView> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) out.append(QStringView(text).sliced(start, end - start));
        start = end;
    }
    return out;
}

bool isAllCJK(const QString& token) {
    const auto parts = clusters(token);
    return !parts.isEmpty() && std::all_of(parts.begin(), parts.end(), ShadowLearner::isCJK);
}

QString composed(const QString& s) { return s.normalized(QString::NormalizationForm_C); }

bool equivalent(const QString& a, const QString& b) { return a == b || composed(a) == composed(b); }

bool hasContentScalar(const QString& s) {
    for (const char32_t c : s.toUcs4()) {
        if (QChar::isSpace(c) || QChar::isPunct(c)) continue;
        return true;
    }
    return false;
}

QString dateText(const QDateTime& t) {
    QDateTime utc = t.toUTC();
    const QTime time = utc.time();
    utc.setTime(QTime(time.hour(), time.minute(), time.second()));
    return utc.toString(Qt::ISODate);
}

std::optional<QDateTime> parseDate(const QJsonValue& v) {
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)"));
    if (!v.isString() || !form.match(v.toString()).hasMatch()) return std::nullopt;
    const QDateTime t = QDateTime::fromString(v.toString(), Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t.toUTC();
}

std::optional<qint64> parseInteger(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (std::trunc(d) != d || std::abs(d) > 9.0e18) return std::nullopt;
    return v.toInteger();
}

std::optional<ShadowCandidate> parseCandidate(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto firstSeen = parseDate(o.value(kFirstSeen));
    const auto lastSeen = parseDate(o.value(kLastSeen));
    const auto occurrences = parseInteger(o.value(kOccurrences));
    const QJsonValue from = o.value(kFrom), to = o.value(kTo), promoted = o.value(kPromoted),
                     rejected = o.value(kRejected);
    if (!firstSeen || !lastSeen || !occurrences || !from.isString() || !to.isString() || !promoted.isBool() ||
        !rejected.isBool())
        return std::nullopt;
    return ShadowCandidate{from.toString(), to.toString(), *occurrences, *firstSeen, *lastSeen, promoted.toBool(),
                           rejected.toBool()};
}

}  // namespace

ShadowLearner::ShadowLearner(std::optional<QString> storagePath, Clock clock)
    : storagePath_(storagePath ? *storagePath : defaultStoragePath()), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    load();
    recomputePending(true);
}

QString ShadowLearner::defaultStoragePath() {
    return DataLocation::rootDirectory() + QStringLiteral("/shadow_learning.json");
}

bool ShadowLearner::isCJK(QStringView character) {
    for (const char32_t c : character.toUcs4())
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return true;
    return false;
}

QStringList ShadowLearner::tokenize(const QString& text) {
    QStringList tokens;
    QString current;
    for (const QStringView cluster : clusters(text)) {
        if (QChar::isSpace(firstScalar(cluster))) {
            if (!current.isEmpty()) tokens.append(std::exchange(current, QString()));
        } else if (isCJK(cluster)) {
            if (!current.isEmpty()) tokens.append(std::exchange(current, QString()));
            tokens.append(cluster.toString());
        } else {
            current += cluster;
        }
    }
    if (!current.isEmpty()) tokens.append(current);
    return tokens;
}

QString ShadowLearner::joinTokens(const QStringList& tokens) {
    QString out;
    bool previousCJK = false;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const bool cjk = isAllCJK(tokens.at(i));
        if (i > 0 && !(cjk && previousCJK)) out += u' ';
        out += tokens.at(i);
        previousCJK = cjk;
    }
    return out;
}

std::optional<std::pair<QString, QString>> ShadowLearner::extractSubstitution(const QString& raw,
                                                                              const QString& polished) {
    QStringList r = tokenize(raw), p = tokenize(polished);
    if (r.isEmpty() || p.isEmpty()) return std::nullopt;
    QStringList rc, pc;
    for (const QString& t : std::as_const(r)) rc.append(composed(t));
    for (const QString& t : std::as_const(p)) pc.append(composed(t));

    const qsizetype m = std::min(r.size(), p.size());
    qsizetype a = 0;
    while (a < m && rc.at(a) == pc.at(a)) ++a;
    qsizetype b = 0;
    while (b < m - a && rc.at(r.size() - 1 - b) == pc.at(p.size() - 1 - b)) ++b;

    const qsizetype rLen = r.size() - b - a, pLen = p.size() - b - a;
    if (rLen <= 0 || pLen <= 0) return std::nullopt;
    if (rLen > kMaxMiddleTokens || pLen > kMaxMiddleTokens) return std::nullopt;

    const QString from = joinTokens(r.mid(a, rLen)).trimmed();
    const QString to = joinTokens(p.mid(a, pLen)).trimmed();
    if (from.isEmpty() || to.isEmpty() || equivalent(from, to)) return std::nullopt;
    return std::pair{from, to};
}

bool ShadowLearner::isReasonableCandidate(const QString& from, const QString& to) {
    const QString f = from.trimmed(), t = to.trimmed();
    if (f.isEmpty() || t.isEmpty() || equivalent(f, t)) return false;
    if (!hasContentScalar(f) || !hasContentScalar(t)) return false;
    return TextMetrics::characterCount(f) <= kMaxSideCharacters && TextMetrics::characterCount(t) <= kMaxSideCharacters;
}

QString ShadowLearner::candidateKey(const QString& from, const QString& to) {
    return composed(from.toLower() + QChar(0) + to.toLower());
}

void ShadowLearner::record(const QString& raw, const QString& polished) {
    const auto pair = extractSubstitution(raw, polished);
    if (!pair || !isReasonableCandidate(pair->first, pair->second)) return;
    const QString key = candidateKey(pair->first, pair->second);
    const QDateTime now = clock_();
    auto it = candidates_.find(key);
    if (it != candidates_.end()) {
        ++it->occurrences;
        it->lastSeen = now;
    } else {
        candidates_.insert(key, ShadowCandidate{pair->first, pair->second, 1, now, now, false, false});
    }
    evictIfOverCap();
    recomputePending(save());
}

void ShadowLearner::evictIfOverCap() {
    if (candidates_.size() <= kCandidateCap) return;
    QList<std::pair<QDateTime, QString>> byAge;
    byAge.reserve(candidates_.size());
    for (auto it = candidates_.cbegin(); it != candidates_.cend(); ++it) byAge.append({it->lastSeen, it.key()});
    const qsizetype excess = candidates_.size() - kCandidateCap;
    std::partial_sort(byAge.begin(), byAge.begin() + excess, byAge.end(),
                      [](const auto& x, const auto& y) { return x.first < y.first; });
    for (qsizetype i = 0; i < excess; ++i) candidates_.remove(byAge.at(i).second);
}

void ShadowLearner::recomputePending(bool saved) {
    QList<LearningSuggestion> pending;
    for (const ShadowCandidate& c : std::as_const(candidates_)) {
        if (c.occurrences < kSuggestAt || c.promoted || c.rejected) continue;
        pending.append({c.from, c.to, c.occurrences, c.firstSeen, c.lastSeen});
    }
    std::sort(pending.begin(), pending.end(),
              [](const LearningSuggestion& x, const LearningSuggestion& y) { return x.lastSeen > y.lastSeen; });
    pending_ = std::move(pending);
    // Listeners hear of what the file holds; an unsaved change waits for the next save.
    if (saved) NotificationCenter::defaultCenter().post(Notifications::ShadowLearnerDidChange);
}

void ShadowLearner::mark(const LearningSuggestion& suggestion, bool promoted) {
    auto it = candidates_.find(candidateKey(suggestion.from, suggestion.to));
    if (it != candidates_.end()) (promoted ? it->promoted : it->rejected) = true;
    recomputePending(save());
}

void ShadowLearner::acceptSuggestion(const LearningSuggestion& suggestion) { mark(suggestion, true); }

void ShadowLearner::rejectSuggestion(const LearningSuggestion& suggestion) { mark(suggestion, false); }

void ShadowLearner::clearAll() {
    candidates_.clear();
    recomputePending(save());
}

void ShadowLearner::reload() {
    candidates_.clear();
    unreadableOnDisk_ = false;
    load();
    recomputePending(true);
}

QByteArray ShadowLearner::encode(const QHash<QString, ShadowCandidate>& candidates) {
    QJsonObject members;
    for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
        const ShadowCandidate& c = it.value();
        members.insert(it.key(), QJsonObject{{kFirstSeen, dateText(c.firstSeen)},
                                             {kFrom, c.from},
                                             {kLastSeen, dateText(c.lastSeen)},
                                             {kOccurrences, c.occurrences},
                                             {kPromoted, c.promoted},
                                             {kRejected, c.rejected},
                                             {kTo, c.to}});
    }
    return QJsonDocument(QJsonObject{{kCandidates, members}}).toJson(QJsonDocument::Indented);
}

std::optional<QHash<QString, ShadowCandidate>> ShadowLearner::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue members = doc.object().value(kCandidates);
    if (!members.isObject()) return std::nullopt;
    QHash<QString, ShadowCandidate> out;
    const QJsonObject o = members.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        auto candidate = parseCandidate(it.value());
        if (!candidate) return std::nullopt;
        out.insert(composed(it.key()), std::move(*candidate));
    }
    return out;
}

void ShadowLearner::load() {
    QFile file(storagePath_);
    if (!file.exists()) return;
    if (!QFileInfo(storagePath_).isFile()) {
        // A folder of the name is the user's: moving it aside is not ours to do. Saves fail on it.
        Logger::error(QStringLiteral("ShadowLearner: %1 is not a file; it is left as it is and nothing can be saved")
                          .arg(storagePath_));
        return;
    }
    std::optional<QHash<QString, ShadowCandidate>> decoded;
    if (file.open(QIODevice::ReadOnly)) decoded = decode(file.readAll());
    if (!decoded) {
        unreadableOnDisk_ = true;
        Logger::error(QStringLiteral("ShadowLearner: %1 could not be read; starting empty and setting it aside "
                                     "before the next save")
                          .arg(QFileInfo(storagePath_).fileName()));
        return;
    }
    candidates_ = std::move(*decoded);
}

bool ShadowLearner::save() {
    if (unreadableOnDisk_ && QFileInfo::exists(storagePath_)) {
        if (!moveUnreadableAside(storagePath_, QStringLiteral("ShadowLearner:"))) {
            Logger::error(QStringLiteral("ShadowLearner save failed: the unreadable file could not be moved aside"));
            return false;
        }
    }
    unreadableOnDisk_ = false;
    if (const auto failure = writeFileAtomically(storagePath_, encode(candidates_))) {
        Logger::error(QStringLiteral("ShadowLearner save failed: ") + *failure);
        return false;
    }
    return true;
}

}  // namespace tv
