#include "shell/update_manifest.hpp"

#include "core/foundation/bounded_json.hpp"

#include "shell/http_url.hpp"
#include "shell/minisign.hpp"

#include <charconv>
#include <optional>
#include <vector>

namespace zornes::shell {

namespace {

zornes::Error manifest_error(std::string text)
{
    return zornes::Error{"updater", std::move(text)};
}

std::optional<std::vector<unsigned long long>> version_parts(std::string_view text)
{
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    std::vector<unsigned long long> parts;
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        unsigned long long value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

std::string text_field(const nlohmann::json& body, const char* key)
{
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

zornes::Result<UpdateManifest> parse_update_manifest(std::string_view text)
{
    auto parsed = zornes::parseBoundedSortedJson(text);
    if (!parsed || !parsed->is_object())
        return manifest_error("the update manifest is not a JSON object");
    const auto& body = *parsed;
    UpdateManifest manifest{text_field(body, "version"), text_field(body, "url"), text_field(body, "signature"),
                            text_field(body, "notes"), text_field(body, "pub_date")};
    if (manifest.version.empty())
        return manifest_error("the update manifest has no version");
    if (!is_http_url(manifest.url, true))
        return manifest_error("the update manifest has no HTTPS package address");
    if (manifest.signature.empty())
        return manifest_error("the update manifest has no signature");
    return ok(std::move(manifest));
}

zornes::Result<std::string> verify_update_package(const std::string& pubkey, const std::string& signature,
                                                  std::string_view package)
{
    if (pubkey.empty())
        return manifest_error("this build has no update signing key");
    auto key = parse_minisign_public_key(pubkey);
    if (!key)
        return key.error();
    return verify_minisign(*key, signature, package);
}

bool is_newer_version(std::string_view candidate, std::string_view current)
{
    auto a = version_parts(candidate);
    auto b = version_parts(current);
    if (!a || !b)
        return false;
    std::size_t length = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < length; ++i) {
        unsigned long long x = i < a->size() ? (*a)[i] : 0;
        unsigned long long y = i < b->size() ? (*b)[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace zornes::shell
