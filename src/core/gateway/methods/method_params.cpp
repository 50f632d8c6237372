// Param readers of the gateway methods.
#include "core/gateway/methods/method_params.hpp"

#include "core/foundation/result.hpp"

namespace zornes::gateway {

namespace {

[[noreturn]] void badRequest(std::string message)
{
    throw CoreError("bad_request", std::move(message));
}

} // namespace

Json paramsObject(const Json& params, std::string_view method)
{
    if (params.is_null())
        return Json::object();
    if (!params.is_object())
        badRequest(std::string(method) + " takes an object of parameters");
    return params;
}

std::string requireText(const Json& params, std::string_view key, bool allowEmpty)
{
    auto found = params.find(std::string(key));
    if (found == params.end() || found->is_null())
        badRequest("Missing parameter `" + std::string(key) + "`");
    if (!found->is_string())
        badRequest("Parameter `" + std::string(key) + "` must be a string");
    std::string text = found->get<std::string>();
    if (text.empty() && !allowEmpty)
        badRequest("Parameter `" + std::string(key) + "` must not be empty");
    return text;
}

std::optional<std::string> optionalText(const Json& params, std::string_view key)
{
    auto found = params.find(std::string(key));
    if (found == params.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        badRequest("Parameter `" + std::string(key) + "` must be a string");
    return found->get<std::string>();
}

std::string cleanApiKey(const std::string& key, std::string_view param)
{
    size_t begin = 0;
    size_t end = key.size();
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (begin < end && blank(key[begin]))
        ++begin;
    while (end > begin && blank(key[end - 1]))
        --end;
    std::string text = key.substr(begin, end - begin);
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            badRequest("Parameter `" + std::string(param) + "` must not contain line breaks or control characters");
    }
    return text;
}

AppMode requireRole(const Json& params, std::string_view key)
{
    std::string name = requireText(params, key);
    auto mode = parseAppMode(name);
    if (!mode)
        badRequest("Unknown role `" + name + "`. Use CODE_GEN, ARCHITECT, RESEARCH, MISSION or MERGER.");
    return *mode;
}

} // namespace zornes::gateway
