// An installed application's .desktop file, which any package or user may have written: read on
// its own, then found by id and by window class in its applications folder.
#include "FuzzSupport.h"

#include "platform/x11/DesktopEntries.h"

#include <QDir>

TV_FUZZ_INITIALIZE

namespace {

bool same(const tv::x11::DesktopEntry& a, const tv::x11::DesktopEntry& b) {
    return a.id == b.id && a.name == b.name && a.localizedNames == b.localizedNames &&
           a.startupWMClass == b.startupWMClass && a.type == b.type && a.icon == b.icon && a.hasName == b.hasName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString folder = [] {
        const QString path = tv::fuzz::scratch() + QStringLiteral("/applications");
        QDir().mkpath(path);
        return path;
    }();
    const QString id = QStringLiteral("org.example.Fuzzed");
    const QString path =
        tv::fuzz::writeScratchFile(QStringLiteral("applications/") + id + QStringLiteral(".desktop"), tv::fuzz::bytes(data, size));
    tv::x11::DesktopEntries entries({folder});
    const std::optional<tv::x11::DesktopEntry> read = entries.readFile(path);
    const std::optional<tv::x11::DesktopEntry> indexed = entries.entry(id);
    // The file read alone and the folder's index give the same entry, or both none.
    if (read.has_value() != indexed.has_value() || (read && (read->id != id || !same(*read, *indexed)))) std::abort();
    if (!read) return 0;
    for (const char* locale : {"de_AT.UTF-8", "de", "sr@latin", "_", "C", ""})
        (void)read->localizedName(QString::fromLatin1(locale));
    // The only entry answers for its own window class and for its id in any case.
    const auto byClass = entries.entryForWindowClass(read->startupWMClass, QString());
    if (!read->startupWMClass.isEmpty() && (!byClass || byClass->id != id)) std::abort();
    const auto byId = entries.entryForWindowClass(id.toUpper(), QString());
    if (!byId || byId->id != id) std::abort();
    return 0;
}
