#include "refinement/Polishers.h"

#include "config/Polisher.h"
#include "refinement/LocalLLMPolisher.h"
#include "refinement/RemoteOpenAIPolisher.h"

namespace tv {

void registerPolishers() {
    PolisherFactories::setRemote([](const RemotePolisherSettings& settings) -> std::unique_ptr<Polisher> {
        return std::make_unique<RemoteOpenAIPolisher>(settings);
    });
    PolisherFactories::setLocal([](LocalLLMChoice choice, std::function<void(double)> onLoadProgress)
                                    -> std::unique_ptr<Polisher> {
        return std::make_unique<LocalLLMPolisher>(choice, std::move(onLoadProgress));
    });
}

}  // namespace tv
