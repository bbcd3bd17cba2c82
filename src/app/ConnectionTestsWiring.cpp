// The application object's connection tests: the real polisher and clients, and for Doubao Ark
// the polisher a dictation would use.
#include "app/AppDelegate.h"
#include "app/ConnectionTests.h"

#include <QPointer>

namespace tv {

ConnectionTests& AppDelegate::connectionTests() {
    if (!connectionTests_) {
        QPointer<AppDelegate> self(this);
        connectionTests_ = std::make_unique<ConnectionTests>(
            ConnectionTests::standardFactories([self](Provider provider) -> std::unique_ptr<Polisher> {
                return self ? self->polisherFor(provider, std::nullopt) : nullptr;
            }));
    }
    return *connectionTests_;
}

}  // namespace tv
