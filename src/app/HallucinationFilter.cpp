#include "app/HallucinationFilter.h"

#include "base/TextMetrics.h"

#include <QRegularExpression>

namespace tv::HallucinationFilter {

namespace {

constexpr int kShortTextLimit = 50;

QString domain() { return QString::fromLatin1(kSubtitleCommunityDomain); }

}  // namespace

const QSet<QString>& exactPhrases() {
    static const QSet<QString> phrases = [] {
        const QString d = domain();
        return QSet<QString>{
            QStringLiteral("请不吝点赞 订阅 转发 打赏支持明镜与点点栏目"),
            QStringLiteral("请不吝点赞订阅转发打赏支持明镜与点点栏目"),
            QStringLiteral("请订阅我们的频道"),
            QStringLiteral("请点赞订阅转发"),
            QStringLiteral("明镜与点点栏目"),
            QStringLiteral("MING PAO CANADA, MING PAO TORONTO"),
            QStringLiteral("字幕由") + d + QStringLiteral("社区提供"),
            QStringLiteral("字幕由 ") + d + QStringLiteral(" 社区提供"),
            QStringLiteral("字幕制作:"),
            QStringLiteral("字幕志愿者"),
            QStringLiteral("谢谢观看"),
            QStringLiteral("谢谢大家"),
            QStringLiteral("谢谢收看"),
            QStringLiteral("本字幕由 ") + d + QStringLiteral(" 社区提供"),
            QStringLiteral("中文字幕由 ") + d + QStringLiteral(" 社区提供"),
            QStringLiteral("字幕 by ") + d + QStringLiteral(" community"),
            QStringLiteral("Thank you."),
            QStringLiteral("Thanks for watching."),
            QStringLiteral("Thanks for watching!"),
            QStringLiteral("Thank you for watching."),
            QStringLiteral("Please subscribe to our channel."),
            QStringLiteral("Subscribe to our channel."),
            QStringLiteral("Don't forget to subscribe."),
            QStringLiteral("Like and subscribe."),
            QStringLiteral("Subtitles by the ") + d + QStringLiteral(" community"),
            QStringLiteral("Subtitles by ") + d,
            QStringLiteral("Transcribed by ESO. Translated by \u2014"),
            QStringLiteral("www.mooji.org"),
            QStringLiteral("you"),
            QStringLiteral("You"),
            QStringLiteral("."),
            QStringLiteral(" ."),
        };
    }();
    return phrases;
}

QString normalize(const QString& text) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString result = QString(text).replace(whitespace, QStringLiteral(" ")).trimmed();
    if (result.endsWith(QChar(0x3002))) result.chop(1);
    return result;
}

bool isHallucination(const QString& text) {
    const QString normalized = normalize(text);
    if (normalized.isEmpty()) return true;
    if (exactPhrases().contains(normalized)) return true;

    const QString lower = normalized.toLower();
    const bool isShort = TextMetrics::characterCount(normalized) < kShortTextLimit;
    if (!isShort) return false;
    return lower.contains(QStringLiteral("明镜与点点栏目")) || lower.contains(domain().toLower()) ||
           lower.contains(QStringLiteral("ming pao canada"));
}

}  // namespace tv::HallucinationFilter
