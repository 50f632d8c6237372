#include "core/gateway/registry/model_info.hpp"

#include <algorithm>

namespace zornes::gateway {

namespace {

constexpr std::array<std::string_view, 5> APP_MODE_NAMES = {"CODE_GEN", "ARCHITECT", "RESEARCH", "MISSION", "MERGER"};

template <class T>
void putOptional(Json& out, const char* key, const std::optional<T>& value)
{
    if (value)
        out[key] = *value;
}

template <class T>
std::optional<T> readOptional(const Json& json, const char* key)
{
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string())
            return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean())
            return std::nullopt;
    } else {
        if (!found->is_number())
            return std::nullopt;
    }
    return found->get<T>();
}

} // namespace

std::string_view appModeName(AppMode mode)
{
    return APP_MODE_NAMES[static_cast<size_t>(mode)];
}

std::optional<AppMode> parseAppMode(std::string_view name)
{
    for (size_t i = 0; i < APP_MODE_NAMES.size(); ++i) {
        if (APP_MODE_NAMES[i] == name)
            return ALL_APP_MODES[i];
    }
    return std::nullopt;
}

bool ModelInfo::hasCapability(std::string_view capability) const
{
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

Json toJson(const ModelInfo& model)
{
    Json out = Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    out["provider"] = model.provider;
    out["contextWindow"] = model.contextWindow;
    putOptional(out, "maxOutputTokens", model.maxOutputTokens);
    out["capabilities"] = model.capabilities;
    putOptional(out, "tagline", model.tagline);
    putOptional(out, "description", model.description);
    if (model.pricing)
        out["pricing"] = Json{{"input", model.pricing->input}, {"output", model.pricing->output}};
    putOptional(out, "wireFormat", model.wireFormat);
    putOptional(out, "isFree", model.isFree);
    putOptional(out, "isLocal", model.isLocal);
    putOptional(out, "requiresWebGPU", model.requiresWebGPU);
    putOptional(out, "requiresShaderF16", model.requiresShaderF16);
    putOptional(out, "isVLM", model.isVLM);
    putOptional(out, "vramRequired", model.vramRequired);
    putOptional(out, "downloadSize", model.downloadSize);
    if (model.isRuntimeMode) {
        out["isRuntimeMode"] = *model.isRuntimeMode;
        out["kestrivelClass"] = model.kestrivelClass ? Json(*model.kestrivelClass) : Json(nullptr);
    }
    putOptional(out, "kestrivelDisposition", model.kestrivelDisposition);
    putOptional(out, "kestrivelAvailability", model.kestrivelAvailability);
    putOptional(out, "kestrivelWhy", model.kestrivelWhy);
    return out;
}

ModelInfo modelInfoFromJson(const Json& json)
{
    ModelInfo model;
    if (!json.is_object())
        return model;
    model.id = readOptional<std::string>(json, "id").value_or("");
    model.name = readOptional<std::string>(json, "name").value_or("");
    model.provider = readOptional<std::string>(json, "provider").value_or("");
    model.contextWindow = readOptional<int64_t>(json, "contextWindow").value_or(0);
    model.maxOutputTokens = readOptional<int64_t>(json, "maxOutputTokens");
    if (auto caps = json.find("capabilities"); caps != json.end() && caps->is_array()) {
        for (const auto& cap : *caps) {
            if (cap.is_string())
                model.capabilities.push_back(cap.get<std::string>());
        }
    }
    model.tagline = readOptional<std::string>(json, "tagline");
    model.description = readOptional<std::string>(json, "description");
    if (auto pricing = json.find("pricing"); pricing != json.end() && pricing->is_object()) {
        auto input = readOptional<double>(*pricing, "input");
        auto output = readOptional<double>(*pricing, "output");
        if (input && output)
            model.pricing = ModelPricing{*input, *output};
    }
    model.wireFormat = readOptional<std::string>(json, "wireFormat");
    model.isFree = readOptional<bool>(json, "isFree");
    model.isLocal = readOptional<bool>(json, "isLocal");
    model.requiresWebGPU = readOptional<bool>(json, "requiresWebGPU");
    model.requiresShaderF16 = readOptional<bool>(json, "requiresShaderF16");
    model.isVLM = readOptional<bool>(json, "isVLM");
    model.vramRequired = readOptional<double>(json, "vramRequired");
    model.downloadSize = readOptional<double>(json, "downloadSize");
    model.isRuntimeMode = readOptional<bool>(json, "isRuntimeMode");
    model.kestrivelClass = readOptional<std::string>(json, "kestrivelClass");
    model.kestrivelDisposition = readOptional<std::string>(json, "kestrivelDisposition");
    model.kestrivelAvailability = readOptional<std::string>(json, "kestrivelAvailability");
    model.kestrivelWhy = readOptional<std::string>(json, "kestrivelWhy");
    return model;
}

const ModelInfo* findModelById(const std::vector<ModelInfo>& models, std::string_view id)
{
    for (const auto& model : models) {
        if (model.id == id)
            return &model;
    }
    return nullptr;
}

std::optional<ModelInfo> copyOfModel(const std::vector<ModelInfo>& models, std::string_view id)
{
    const ModelInfo* model = findModelById(models, id);
    return model ? std::optional<ModelInfo>(*model) : std::nullopt;
}

} // namespace zornes::gateway
