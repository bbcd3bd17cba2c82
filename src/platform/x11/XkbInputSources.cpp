#include "platform/x11/XkbInputSources.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <set>

namespace tv::x11 {

std::unique_ptr<XkbInputSources> XkbInputSources::open(const QByteArray& displayName) {
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    Display* display =
        XkbOpenDisplay(displayName.isEmpty() ? nullptr : const_cast<char*>(displayName.constData()), &event,
                       &error, &major, &minor, &opcode);
    if (!display) return nullptr;
    return std::unique_ptr<XkbInputSources>(new XkbInputSources(display));
}

XkbInputSources::~XkbInputSources() { XCloseDisplay(display_); }

QStringList XkbInputSources::layouts() {
    // _XKB_RULES_NAMES: rules, model, layout, variant, options as NUL-separated strings.
    const Atom property = XInternAtom(display_, "_XKB_RULES_NAMES", True);
    if (property == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 1024, False, XA_STRING, &type,
                           &format, &count, &remaining, &data) != Success ||
        !data)
        return {};
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(count)).split('\0');
    XFree(data);
    if (parts.size() < 3) return {};
    QStringList result;
    for (const QByteArray& layout : parts[2].split(',')) result.append(QString::fromLatin1(layout.trimmed()));
    return result;
}

InputSource XkbInputSources::sourceForGroup(int group, const QString& layout) {
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    std::set<KeySym> letters;
    for (int code = minCode; code <= maxCode; ++code) {
        const KeySym sym = XkbKeycodeToKeysym(display_, KeyCode(code), group, 0);
        if (sym >= XK_a && sym <= XK_z) letters.insert(sym);
    }
    return InputSource{layout, true, letters.size() == 26, std::nullopt};
}

std::optional<InputSource> XkbInputSources::current() {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    const QStringList names = layouts();
    if (state.group >= names.size()) return std::nullopt;
    return sourceForGroup(state.group, names[state.group]);
}

QList<InputSource> XkbInputSources::enabledSources() {
    const QStringList names = layouts();
    QList<InputSource> result;
    for (int group = 0; group < names.size() && group < XkbNumKbdGroups; ++group)
        result.append(sourceForGroup(group, names[group]));
    return result;
}

int XkbInputSources::select(const QString& id) {
    const int group = int(layouts().indexOf(id));
    if (group < 0 || group >= XkbNumKbdGroups) return 1;
    if (!XkbLockGroup(display_, XkbUseCoreKbd, unsigned(group))) return 2;
    XSync(display_, False);
    return 0;
}

}  // namespace tv::x11
