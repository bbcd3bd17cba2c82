#pragma once

#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "config/SettingsDomain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace tv::test {

// While it lives, the settings file cannot be written: its folder is moved aside and a plain file
// takes its place (a read-only folder would not stop root).
class UnwritableSettingsFolder {
public:
    UnwritableSettingsFolder() : folder_(QFileInfo(openSettingsDomain()->fileName()).absolutePath()) {
        QDir().mkpath(folder_);
        moved_ = QDir().rename(folder_, folder_ + QStringLiteral(".aside"));
        QFile blocker(folder_);
        blocked_ = moved_ && blocker.open(QIODevice::WriteOnly);
    }
    ~UnwritableSettingsFolder() {
        QFile::remove(folder_);
        if (moved_) QDir().rename(folder_ + QStringLiteral(".aside"), folder_);
    }
    UnwritableSettingsFolder(const UnwritableSettingsFolder&) = delete;
    UnwritableSettingsFolder& operator=(const UnwritableSettingsFolder&) = delete;

    bool blocked() const { return blocked_; }

private:
    QString folder_;
    bool moved_ = false;
    bool blocked_ = false;
};

// An empty settings domain, a fresh in-memory credential store and a record of every change
// notification (with what the domain held for the key when it was posted).
class PreferencesFixture : public testing::Test {
protected:
    void SetUp() override {
        clearDomain();
        credentials = std::make_shared<InMemoryCredentialStore>();
        PreferencesStore::shared().setCredentialStore(credentials);
        observer = ScopedObserver(
            NotificationCenter::defaultCenter(),
            NotificationCenter::defaultCenter().addObserver(
                Notifications::PreferencesDidChange, nullptr, [this](const Notification& n) {
                    const QString key = n.userInfo.value(Notifications::KeyUserInfo).toString();
                    posted.append(key);
                    valueAtPost.append(openSettingsDomain()->value(key));
                }));
    }

    void TearDown() override {
        observer.reset();
        PreferencesStore::shared().setCredentialStore(nullptr);
        clearDomain();
    }

    static void clearDomain() {
        auto s = openSettingsDomain();
        s->clear();
        s->sync();
    }

    // Puts a value in the domain as another writer (or an edited file) would.
    static void storeRaw(const QString& key, const QVariant& value) {
        auto s = openSettingsDomain();
        s->setValue(key, value);
        s->sync();
    }

    static QVariant raw(const QString& key) { return openSettingsDomain()->value(key); }

    // The settings file as text, after everything written so far reached it.
    static QString settingsFileText() {
        auto s = openSettingsDomain();
        s->sync();
        QFile f(s->fileName());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll());
    }

    PreferencesStore& store = PreferencesStore::shared();
    std::shared_ptr<InMemoryCredentialStore> credentials;
    ScopedObserver observer;
    QStringList posted;
    QList<QVariant> valueAtPost;
};

}  // namespace tv::test
