#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tv::x11 {

struct ErrorTrapRegistry {
    std::mutex mutex;
    std::vector<X11ErrorTrap*> traps;
    XErrorHandler previous = nullptr;

    static ErrorTrapRegistry& instance() {
        static ErrorTrapRegistry* registry = new ErrorTrapRegistry();  // handlers may run at exit
        return *registry;
    }

    static int handle(Display* display, XErrorEvent* event) {
        ErrorTrapRegistry& r = instance();
        XErrorHandler previous = nullptr;
        {
            std::lock_guard lock(r.mutex);
            // The newest trap of that connection whose requests include the failed one.
            for (auto it = r.traps.rbegin(); it != r.traps.rend(); ++it) {
                X11ErrorTrap* trap = *it;
                if (trap->display_ != display || event->serial < trap->firstSerial_) continue;
                if (trap->error_ == 0) trap->error_ = event->error_code;
                return 0;
            }
            previous = r.previous;
        }
        return previous ? previous(display, event) : 0;
    }
};

namespace {

void installOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ErrorTrapRegistry& r = ErrorTrapRegistry::instance();
        std::lock_guard lock(r.mutex);
        r.previous = XSetErrorHandler(&ErrorTrapRegistry::handle);
    });
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(_XDisplay* display) : display_(display), firstSerial_(NextRequest(display)) {
    installOnce();
    ErrorTrapRegistry& r = ErrorTrapRegistry::instance();
    std::lock_guard lock(r.mutex);
    r.traps.push_back(this);
}

X11ErrorTrap::~X11ErrorTrap() {
    ErrorTrapRegistry& r = ErrorTrapRegistry::instance();
    std::lock_guard lock(r.mutex);
    r.traps.erase(std::remove(r.traps.begin(), r.traps.end(), this), r.traps.end());
}

int X11ErrorTrap::result() {
    XSync(display_, False);
    ErrorTrapRegistry& r = ErrorTrapRegistry::instance();
    std::lock_guard lock(r.mutex);
    return error_;
}

}  // namespace tv::x11
