/*
 * Checks that a segment survives the trip to JSON and back, that decoding is strict about missing
 * or mistyped keys but ignores extra ones, and that comparing outputs notices a change in the
 * language or inside a segment.
 */
#include "base/TranscriptionOutput.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace tv {
namespace {

QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(TranscriptionSegmentSummary, EncodesExactlyItsThreeKeysAndDecodesBack) {
    const TranscriptionSegmentSummary segment{0.5, 1.25, QStringLiteral(" hello ")};
    const QJsonObject json = segment.toJson();
    // QJsonObject returns its keys sorted, so "end" comes first.
    EXPECT_EQ(json.keys(),
              (QStringList{QStringLiteral("end"), QStringLiteral("start"), QStringLiteral("text")}));
    EXPECT_EQ(TranscriptionSegmentSummary::fromJson(json), segment);
}

TEST(TranscriptionSegmentSummary, DecodingNeedsEveryKeyWithItsKind) {
    // In turn: no text, a start given as a string, a null end, and a text given as a number. None
    // is converted or filled in.
    for (const char* json :
         {R"({"start": 0, "end": 1})", R"({"start": "0", "end": 1, "text": "a"})",
          R"({"start": 0, "end": null, "text": "a"})", R"({"start": 0, "end": 1, "text": 2})"}) {
        EXPECT_FALSE(TranscriptionSegmentSummary::fromJson(parse(json))) << json;
    }
    EXPECT_EQ(
        TranscriptionSegmentSummary::fromJson(parse(R"({"start": 2, "end": 3, "text": "x", "extra": 1})")),
        (TranscriptionSegmentSummary{2.0, 3.0, QStringLiteral("x")}));
}

TEST(TranscriptionOutput, EqualityCoversEveryField) {
    const TranscriptionOutput a{QStringLiteral("hi"), QStringLiteral("en"), {{0, 1, QStringLiteral("hi")}}};
    TranscriptionOutput b = a;
    EXPECT_EQ(a, b);
    b.language.reset();
    EXPECT_NE(a, b);
    b = a;
    b.segments[0].end = 1.5;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tv
