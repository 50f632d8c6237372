#pragma once
// A user-defined OpenAI-compatible endpoint (`CustomProvider`) and the
// catalogue ids of its models ("custom:" + provider id + ":" + model id).
// Plain values; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {

struct CustomProviderModel {
    std::string id;
    std::string name;
    std::optional<int64_t> contextWindow;
    bool operator==(const CustomProviderModel&) const = default;
};

struct CustomProvider {
    std::string id;
    std::string name;
    /// The API base, to which "/chat/completions" and "/models" are appended.
    std::string baseUrl;
    /// Kept in the credential store, never in the stored list.
    std::optional<std::string> apiKey;
    bool requiresAuth = false;
    std::vector<CustomProviderModel> models;
    bool operator==(const CustomProvider&) const = default;
};

/// The provider as JSON; its key only when `withKey`.
Json toJson(const CustomProvider& provider, bool withKey);
/// A provider from stored or received JSON; nothing without a text `id`.
std::optional<CustomProvider> customProviderFromJson(const Json& json);

/// The two parts of a "custom:" model id: the provider id and the remote model
/// id (everything after the second colon). Nothing for other ids.
struct CustomModelRef {
    std::string providerId;
    std::string remoteModelId;
};
std::optional<CustomModelRef> parseCustomModelId(std::string_view modelId);

} // namespace zornes::gateway
