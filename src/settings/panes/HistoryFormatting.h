#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tv {

// The middle length of a date and of a time in the user's locale, seconds included, no time
// zone: the locale's short date with a four-digit year, its long time without the zone.
QString mediumDate(const QDate& date, const QLocale& locale = QLocale());
QString mediumDateTime(const QDateTime& when, const QLocale& locale = QLocale());

// "59s", "1m", "59m", "1h", "1h 30m": the test against 60 comes before the rounding, halves
// round away from zero. A total too large or not finite (hand-edited files) shows as "—".
QString formatDuration(double seconds);
// Grouped as the locale groups; the plain integer should the locale give nothing.
QString formatCount(qint64 count, const QLocale& locale = QLocale());

}  // namespace tv
