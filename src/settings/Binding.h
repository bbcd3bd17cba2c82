#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

namespace tv {

// A two-way link between one control and one value the settings view model owns: a plain
// setting, or one field of one list element. Controls read through `get`, write through `set`
// on user edits only, and follow `observe` to redraw when the value may have changed.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
    // Calls `changed` (in `context`'s thread and lifetime) whenever the value may have changed;
    // the connection ends with `context`. Unset: the value never changes from outside.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)> observe;
    // Why the last write of this value was refused (the credential store or the settings file
    // said no), or empty when it was stored. Unset: writes cannot fail visibly.
    std::function<QString()> writeError;
    // The edit is over (Return, focus out): a value saved lazily is saved now. Unset: every
    // write is already final.
    std::function<void()> commit;

    T value() const { return get ? get() : T{}; }
    void write(const T& v) const {
        if (set) set(v);
    }
    QString error() const { return writeError ? writeError() : QString(); }
    void finish() const {
        if (commit) commit();
    }
    QMetaObject::Connection follow(QObject* context, std::function<void()> changed) const {
        return observe ? observe(context, std::move(changed)) : QMetaObject::Connection();
    }
};

// The binding of a QObject property with a getter, a setter and a change signal, for example
// propertyBinding<QString>(&vm, &PreferencesViewModel::deepgramModel,
//                          &PreferencesViewModel::setDeepgramModel,
//                          &PreferencesViewModel::deepgramModelChanged).
template <class T, class Owner, class Getter, class Setter, class Signal>
Binding<T> propertyBinding(Owner* owner, Getter getter, Setter setter, Signal signal) {
    Binding<T> b;
    b.get = [owner, getter] { return T((owner->*getter)()); };
    b.set = [owner, setter](const T& v) { (owner->*setter)(v); };
    b.observe = [owner, signal](QObject* context, std::function<void()> changed) {
        return QObject::connect(owner, signal, context, [changed = std::move(changed)] { changed(); });
    };
    return b;
}

}  // namespace tv
