#include "config/PreferencesStore.h"
#include "config/SettingsDomain.h"
#include "platform/secret/LibsecretCredentialStore.h"
#include "support/LogCapture.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tv;

// No session bus at all: reads are empty, writes fail and say why, nothing lands in the
// settings file instead.
TEST(LibsecretOfflineTest, WithoutTheServiceReadsAreEmptyAndWritesFail) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvaron-no-bus");
    auto keyring = std::make_shared<LibsecretCredentialStore>();
    tv::test::LogCapture log;

    EXPECT_EQ(keyring->read("deepgramAPIKey"), "");
    QString error;
    EXPECT_FALSE(keyring->write("deepgramAPIKey", "dg-offline-99", &error));
    EXPECT_TRUE(error.contains("Secret Service")) << error.toStdString();

    PreferencesStore& store = PreferencesStore::shared();
    store.setCredentialStore(keyring);
    EXPECT_FALSE(store.setCredential("deepgramAPIKey", "dg-offline-99"));
    EXPECT_EQ(store.deepgramAPIKey(), "");
    store.setCredentialStore(nullptr);

    auto settings = openSettingsDomain();
    settings->sync();
    QFile file(settings->fileName());
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    EXPECT_FALSE(text.contains("dg-offline-99"));
    EXPECT_FALSE(log.contains("dg-offline-99"));
    EXPECT_FALSE(log.errors().isEmpty());
}
