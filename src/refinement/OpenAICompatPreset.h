#pragma once

#include "config/OpenAICompatEndpoint.h"

#include <QList>
#include <QString>

namespace tv {

// A template for a new OpenAI-compatible endpoint, offered by the LLM service pane's add menu.
struct OpenAICompatPreset {
    QString id;
    QString displayName;
    QString baseURL;  // scheme, host, optional port and path, no trailing "/"; empty for "custom"
    QString defaultModel;

    // The templates in menu order. The hosted services' base URLs are settings with registered
    // defaults ("openAICompatPresetBaseURL_" + id), so that they can be pointed elsewhere.
    static QList<OpenAICompatPreset> all();

    // A new endpoint filled from the template: fresh id, no key.
    OpenAICompatEndpoint makeEndpoint() const;

    friend bool operator==(const OpenAICompatPreset&, const OpenAICompatPreset&) = default;
};

}  // namespace tv
