/*
 * Turns the feed's text into a manifest whose required fields are present, checks a package
 * against its signature and compares versions. Parsing comes first, since it yields the address to
 * fetch and the signature to verify with. Failures come back as error results.
 */
#include "shell/update_manifest.hpp"

#include "core/foundation/bounded_json.hpp"
#include "core/updates/minisign.hpp"
#include "core/updates/version_compare.hpp"
#include "shell/http_url.hpp"

#include <optional>

namespace zornes::shell {

namespace {

zornes::Error manifest_error(std::string text)
{
    return zornes::Error{"updater", std::move(text)};
}

// A missing field and one that is not a string both read as empty, so a version given as the
// number 2 is reported as no version.
std::string text_field(const nlohmann::json& body, const char* key)
{
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// Notes and date may stay empty. The other three fields are checked in turn, and the first one
// that fails names the error.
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
    // Without a key nothing can be verified, so every package is refused.
    if (pubkey.empty())
        return manifest_error("this build has no update signing key");
    auto key = updates::parse_minisign_public_key(pubkey);
    if (!key)
        return key.error();
    return updates::verify_minisign(*key, signature, package);
}

bool is_newer_version(std::string_view candidate, std::string_view current)
{
    return updates::isNewerVersion(candidate, current);
}

} // namespace zornes::shell
