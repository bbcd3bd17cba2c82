#pragma once

#include "cloud_asr/AssemblyAIClient.h"
#include "cloud_asr/StreamingBackend.h"

namespace tv {

// AssemblyAI dictation: assemblyAIAPIKey (credential), assemblyAIFormatTurns. No vocabulary and
// no language. The service refuses audio much faster than real time, so the backlog from before
// "Begin" drains at twice real time.
class AssemblyAIBackend : public StreamingBackend {
public:
    AssemblyAIBackend();
    AssemblyAIClient::Config makeConfig() const;

protected:
    std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) override;
    std::chrono::milliseconds minimumPacketInterval() const override { return std::chrono::milliseconds(50); }
};

}  // namespace tv
