#pragma once
// The update feed's manifest: {"version", "url", "signature", "notes"?,
// "pub_date"?}, where `url` is the HTTPS address of the package and
// `signature` its minisign signature file (text or Base64). Any thread.

#include "core/foundation/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zornes::shell {

struct UpdateManifest {
    std::string version;
    std::string url;
    std::string signature;
    std::string notes;
    std::string pub_date;
};

zornes::Result<UpdateManifest> parse_update_manifest(std::string_view text);

/// Verifies a downloaded package against the key built into the program
/// (`pubkey`, Base64 of its key file); the trusted comment on success.
zornes::Result<std::string> verify_update_package(const std::string& pubkey, const std::string& signature,
                                                  std::string_view package);

/// True when `candidate` is a newer version than `current`: one leading "v"
/// dropped, parts split at "." and read as whole numbers (missing parts are 0);
/// a part that is not a number never counts as newer.
bool is_newer_version(std::string_view candidate, std::string_view current);

} // namespace zornes::shell
