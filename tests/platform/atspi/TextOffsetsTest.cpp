#include "platform/atspi/TextOffsets.h"

#include <gtest/gtest.h>

using namespace tv::atspi;

namespace {

// "ab😀éc" with é as e + U+0301: 6 code points, 7 UTF-16 units.
const QString kMixed = QStringLiteral("ab") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("e\u0301c");

TEST(TextOffsets, UnitFollowsTheApplicationsCount) {
    struct Case {
        QString text;
        qsizetype count;
        OffsetUnit unit;
    };
    const Case cases[] = {
        {kMixed, 7, OffsetUnit::Utf16},
        {kMixed, 6, OffsetUnit::CodePoints},
        {kMixed, 5, OffsetUnit::CodePoints},                   // neither: the standard's unit
        {QStringLiteral("plain"), 5, OffsetUnit::CodePoints},  // both agree
        {QString(), 0, OffsetUnit::CodePoints},
    };
    for (const Case& c : cases) EXPECT_EQ(offsetUnitFor(c.text, c.count), c.unit) << c.text.toStdString();
    EXPECT_EQ(codePointCount(kMixed), 6);
    EXPECT_EQ(codePointCount(QString(QChar(0xD83D))), 1);  // a lone high surrogate
}

TEST(TextOffsets, CodePointsMapBothWays) {
    struct Case {
        qsizetype codePoints;
        qsizetype utf16;
    };
    // Beyond the end (6 code points, 7 units) a stale offset keeps its distance from the end.
    const Case cases[] = {{0, 0}, {2, 2}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {10, 11}};
    for (const Case& c : cases) {
        EXPECT_EQ(toUtf16(kMixed, c.codePoints, OffsetUnit::CodePoints), c.utf16) << c.codePoints;
        EXPECT_EQ(fromUtf16(kMixed, c.utf16, OffsetUnit::CodePoints), c.codePoints) << c.utf16;
    }
}

TEST(TextOffsets, Utf16IsKeptAndBadOffsetsGiveNone) {
    for (qsizetype offset : {0, 2, 4, 7, 9}) {
        EXPECT_EQ(toUtf16(kMixed, offset, OffsetUnit::Utf16), offset);
        EXPECT_EQ(fromUtf16(kMixed, offset, OffsetUnit::Utf16), offset);
    }
    for (OffsetUnit unit : {OffsetUnit::CodePoints, OffsetUnit::Utf16}) {
        EXPECT_EQ(toUtf16(kMixed, -1, unit), std::nullopt);
        EXPECT_EQ(fromUtf16(kMixed, -1, unit), std::nullopt);
        // Between the halves of the emoji.
        EXPECT_EQ(fromUtf16(kMixed, 3, unit), std::nullopt);
    }
}

}  // namespace
