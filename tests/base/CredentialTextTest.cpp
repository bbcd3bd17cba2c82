/*
 * Checks that a key is trimmed at its ends first and only then searched for control characters, so
 * that what is returned can stand in one header line.
 */
#include "base/CredentialText.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(CredentialText, TrimsBlanksAndRefusesControlCharactersInside) {
    struct Case {
        QString key;
        std::optional<QString> expected;
    };
    // A trailing tab or newline is trimmed, but the same characters between letters refuse the
    // key. The refusal covers more than ASCII: 0x85 and 0x2028 are line breaks too.
    const Case cases[] = {
        {QStringLiteral("sk-abc"), QStringLiteral("sk-abc")},
        {QStringLiteral("  sk-abc \t\n"), QStringLiteral("sk-abc")},
        {QStringLiteral("sk-abc\r\nX-Injected: 1"), std::nullopt},
        {QStringLiteral("sk\tabc"), std::nullopt},
        {QStringLiteral("sk") + QChar(0x7f) + QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("sk") + QChar(0x85) + QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("sk") + QChar(0x2028) + QStringLiteral("abc"), std::nullopt},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(headerSafeCredential(c.key), c.expected) << c.key.toStdString();
    }
}

}  // namespace
}  // namespace tv
