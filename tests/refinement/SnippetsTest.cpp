#include "refinement/Snippets.h"

#include <gtest/gtest.h>

using namespace tv;

TEST(Snippets, PasteTextIsTheBodyUntouchedAndLookupGoesByIdOnly) {
    EXPECT_EQ(Snippets::pasteText(Snippet::make("empty", "")), std::nullopt);
    const QString body = QString::fromUtf8("Kind regards,\n  Zoë — 東京\n");
    EXPECT_EQ(Snippets::pasteText(Snippet::make("sig", body)), body);

    const Snippet a = Snippet::make("same", "text"), b = Snippet::make("same", "text");
    const QList<Snippet> list{a, b};
    EXPECT_EQ(Snippets::find(list, b.id), b);
    EXPECT_NE(Snippets::find(list, b.id), a);
    EXPECT_EQ(Snippets::find(list, QUuid::createUuid()), std::nullopt);
}
