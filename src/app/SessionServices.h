#pragma once

#include "app/AppServices.h"

#include <QString>
#include <memory>

namespace tv {

// One running copy per user session: the session-bus name "com.talvaron.app", or without a bus a
// lock file in $XDG_RUNTIME_DIR. Held for the life of the object.
class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    bool acquired() const { return acquired_; }

private:
    struct Lock;
    std::unique_ptr<Lock> lock_;
    bool acquired_ = false;
};

// The real services of this desktop session, owned here for the life of the application object.
class SessionServices {
public:
    SessionServices();
    ~SessionServices();
    SessionServices(const SessionServices&) = delete;
    SessionServices& operator=(const SessionServices&) = delete;

    // Focus is tracked from launch on: AT-SPI names no focused element on request.
    void startAccessibility();
    AppServices bundle();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace tv
