#include "base/NotificationCenter.h"
#include "config/PreferencesStore.h"
#include "config/SettingsDomain.h"
#include "config/Uuid.h"
#include "platform/secret/LibsecretCredentialStore.h"
#include "support/SessionGuard.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using namespace tv;

namespace {

// Needs the keyring of scripts/test-session.
class LibsecretCredentialStoreTest : public testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
    }

    // A fresh account per test, so runs never see each other's items.
    const QString account = QStringLiteral("talvaronTest-") + QUuid::createUuid().toString(QUuid::Id128);
};

}  // namespace

TEST_F(LibsecretCredentialStoreTest, RoundTripThroughTheService) {
    LibsecretCredentialStore writer;
    EXPECT_EQ(writer.read(account), "");

    QString error;
    ASSERT_TRUE(writer.write(account, QStringLiteral("s3cr\u00E9t \u2713"), &error)) << error.toStdString();
    EXPECT_EQ(writer.read(account), QStringLiteral("s3cr\u00E9t \u2713"));

    // Another instance has no cache: it asks the service.
    LibsecretCredentialStore reader;
    EXPECT_EQ(reader.read(account), QStringLiteral("s3cr\u00E9t \u2713"));

    ASSERT_TRUE(writer.write(account, QStringLiteral("second")));
    EXPECT_EQ(LibsecretCredentialStore().read(account), "second");  // replaced, not added

    ASSERT_TRUE(writer.write(account, QString()));
    EXPECT_EQ(writer.read(account), "");
    EXPECT_EQ(LibsecretCredentialStore().read(account), "");
}

TEST_F(LibsecretCredentialStoreTest, SecretsWrittenThroughTheSettingsStoreStayOutOfTheSettingsFile) {
    auto keyring = std::make_shared<LibsecretCredentialStore>();
    PreferencesStore& store = PreferencesStore::shared();
    store.setCredentialStore(keyring);
    const auto endpoint =
        OpenAICompatEndpoint::make("Keyring", "https://k.example/v1", "sk-keyring-1234", "m");

    ASSERT_TRUE(store.setCredential("speechmaticsAPIKey", "sm-keyring-5678"));
    ASSERT_TRUE(store.setOpenAICompatEndpoints({endpoint}));
    EXPECT_EQ(LibsecretCredentialStore().read("speechmaticsAPIKey"), "sm-keyring-5678");
    EXPECT_EQ(LibsecretCredentialStore().read(uuidString(endpoint.id)), "sk-keyring-1234");
    EXPECT_EQ(store.openAICompatEndpoints().value(0).apiKey, "sk-keyring-1234");

    auto settings = openSettingsDomain();
    settings->sync();
    QFile file(settings->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("k.example"));
    EXPECT_FALSE(text.contains("sk-keyring-1234"));
    EXPECT_FALSE(text.contains("sm-keyring-5678"));

    store.setCredential("speechmaticsAPIKey", "");
    store.setOpenAICompatEndpoints({});
    keyring->write(uuidString(endpoint.id), "");
    store.setCredentialStore(nullptr);
}
