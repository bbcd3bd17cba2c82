/*
 * Checks where the data root and the model downloads are placed, first from XDG_DATA_HOME alone
 * and then with an override stored in the settings domain. Each case puts its value under
 * kOverrideKey and asks DataLocation for the paths; the teardown removes the key again, because
 * stored settings outlive a single test.
 */
#include "config/DataLocation.h"
#include "config/SettingsDomain.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace DL = tv::DataLocation;

class DataLocationTest : public testing::Test {
protected:
    void TearDown() override { tv::openSettingsDomain()->remove(DL::kOverrideKey); }
    static void store(const QVariant& v) { tv::openSettingsDomain()->setValue(DL::kOverrideKey, v); }
};

TEST_F(DataLocationTest, DefaultsFollowXdgDataHome) {
    const QString xdgData = qEnvironmentVariable("XDG_DATA_HOME");
    EXPECT_EQ(DL::defaultRootDirectory(), xdgData + "/Talvaron");
    EXPECT_EQ(DL::modelsDownloadBase(), xdgData + "/Talvaron/HuggingFace");
    EXPECT_EQ(DL::rootDirectory(), DL::defaultRootDirectory());
}

TEST_F(DataLocationTest, OverrideTable) {
    struct Case {
        QVariant stored;
        QString expected;
        bool logsError;
    };
    const QString def = DL::defaultRootDirectory();
    const QString home = QDir::homePath();
    // A leading "~" counts only alone or before a slash: "~/x" becomes home + "/x", while
    // "~other/x" is treated like a relative path and gives the default with an error. Blank text
    // means no override and logs nothing.
    const Case cases[] = {
        {QVariant(), def, false},
        {QString(""), def, false},
        {QString("   \t"), def, false},
        {QString("~"), home, false},
        {QString("~/x"), home + "/x", false},
        {QString("/abs/not/yet/there"), "/abs/not/yet/there", false},
        {QString("/abs//y/"), "/abs/y", false},
        {QString("rel/x"), def, true},
        {QString("~other/x"), def, true},
    };
    for (const Case& c : cases) {
        tv::test::LogCapture capture;
        // An invalid QVariant stands for no override, so the key is removed; otherwise the
        // previous row's value would still be read.
        if (c.stored.isValid())
            store(c.stored);
        else
            tv::openSettingsDomain()->remove(DL::kOverrideKey);
        EXPECT_EQ(DL::rootDirectory(), c.expected) << qPrintable(c.stored.toString());
        EXPECT_EQ(!capture.errors().isEmpty(), c.logsError) << qPrintable(c.stored.toString());
        EXPECT_EQ(DL::modelsDownloadBase(), def + "/HuggingFace") << "the override never moves the models";
    }
}

TEST_F(DataLocationTest, RefusedPathIsLoggedOnceNotOnEveryUse) {
    store(QString("relative/again"));
    tv::test::LogCapture capture;
    DL::rootDirectory();
    DL::rootDirectory();
    EXPECT_EQ(capture.errors().size(), 1);
    EXPECT_TRUE(capture.errors().value(0).contains("relative/again"));
}
