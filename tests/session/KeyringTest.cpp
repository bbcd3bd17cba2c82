// glib first: Qt's keyword macros must not reach its headers.
#include <libsecret/secret.h>

#include "support/SessionGuard.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <string>

namespace {

const SecretSchema kSchema = {
    "com.talvaron.test.Session",
    SECRET_SCHEMA_NONE,
    {{"case", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// Takes the message out of a GError and frees it; empty when there was none.
std::string takeError(GError*& error) {
    if (!error) return {};
    std::string message = error->message;
    g_clear_error(&error);
    return message;
}

TEST(SessionKeyring, DefaultCollectionStoresReadsBackAndClearsASecret) {
    TV_REQUIRE_SESSION();
    // Unique per run: test processes of one session share its keyring.
    const QByteArray item = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QByteArray secret = "s3cr\xc3\xa9t " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    GError* error = nullptr;

    const gboolean stored =
        secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "Talvaron session test",
                                   secret.constData(), nullptr, &error, "case", item.constData(), nullptr);
    ASSERT_TRUE(stored) << takeError(error);

    gchar* found = secret_password_lookup_sync(&kSchema, nullptr, &error, "case", item.constData(), nullptr);
    ASSERT_NE(found, nullptr) << takeError(error);
    EXPECT_EQ(QByteArray(found), secret);
    secret_password_free(found);

    EXPECT_TRUE(secret_password_clear_sync(&kSchema, nullptr, &error, "case", item.constData(), nullptr))
        << takeError(error);
    gchar* gone = secret_password_lookup_sync(&kSchema, nullptr, &error, "case", item.constData(), nullptr);
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(takeError(error), "");
    secret_password_free(gone);
}

}  // namespace
