/*
 * Turns dates, durations and counts into display text, taking date and time patterns from the
 * locale and adjusting them before use.
 */
#include "settings/panes/HistoryFormatting.h"

#include <cmath>
#include <limits>

namespace tv {

namespace {

// The test for "yyyy" comes first because replacing "yy" inside it would double it to eight
// letters. "dd.MM.yy" becomes "dd.MM.yyyy".
QString longYear(QString format) {
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// Trimming drops the space the zone leaves behind: "h:mm:ss AP t" gives "h:mm:ss AP".
QString timeWithoutZone(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

}  // namespace

QString mediumDate(const QDate& date, const QLocale& locale) {
    return locale.toString(date, longYear(locale.dateFormat(QLocale::ShortFormat)));
}

QString mediumDateTime(const QDateTime& when, const QLocale& locale) {
    const QDateTime local = when.toLocalTime();
    return mediumDate(local.date(), locale) + QLatin1Char(' ') + locale.toString(local.time(), timeWithoutZone(locale));
}

// Because the unit is chosen before rounding, 59.6 gives "60s", while 3570 is 59.5 minutes, rounds
// to 60 and gives "1h".
QString formatDuration(double seconds) {
    // Beyond this the minute count no longer fits; no recording gets there.
    constexpr double kLargest = 1e15;
    if (!std::isfinite(seconds) || std::abs(seconds) > kLargest) return QString::fromUtf8("\u2014");
    if (seconds < 60) return QString::number(static_cast<qint64>(std::round(seconds))) + QLatin1Char('s');
    const qint64 minutes = static_cast<qint64>(std::round(seconds / 60));
    if (minutes > 59) {
        const qint64 hours = minutes / 60;
        const qint64 rest = minutes % 60;
        return rest != 0 ? QStringLiteral("%1h %2m").arg(hours).arg(rest) : QStringLiteral("%1h").arg(hours);
    }
    return QString::number(minutes) + QLatin1Char('m');
}

// An empty locale result falls back to ungrouped digits.
QString formatCount(qint64 count, const QLocale& locale) {
    const QString text = locale.toString(count);
    return text.isEmpty() ? QString::number(count) : text;
}

}  // namespace tv
