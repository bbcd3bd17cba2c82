// The settings file as a hand edit may leave it: the input is the INI file of a store that has
// never been read, parsed by Qt, then each JSON list read through the store.
#include "FuzzSupport.h"

#include "config/PreferencesStore.h"

#include <QDir>
#include <QSettings>

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A folder of its own for each input: Qt keeps every settings file it has parsed and answers
    // a later store over the same name from that copy while the file's size and time match.
    static quint64 inputs = 0;
    const QString root = tv::fuzz::scratch() + QStringLiteral("/settings-%1").arg(++inputs);
    QDir().mkpath(root + QStringLiteral("/Talvaron"));
    {
        QFile file(root + QStringLiteral("/Talvaron/Talvaron.ini"));
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(tv::fuzz::bytes(data, size));
    }
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);

    const tv::PreferencesStore& store = tv::PreferencesStore::shared();
    (void)store.snippets();
    const QList<tv::CustomPreset> presets = store.customPresets();
    (void)store.openAICompatEndpoints();
    for (const tv::AppProfile& profile : store.appProfiles()) (void)profile.resolvedPresetIdentity(presets);
    QDir(root).removeRecursively();
    return 0;
}
