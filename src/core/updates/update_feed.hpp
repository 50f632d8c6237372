#pragma once
// Where updates come from and the key they are signed with: the build's feed
// (its host over HTTPS and its minisign public key) unless the setting
// "kestrivel_update_feed_v1" ({"baseUrl", "pubkey"}) names others. A stored
// base is taken only when it is HTTPS, or plain HTTP to this machine's
// loopback. Read at the moment of use. Core thread only.

#include "core/foundation/key_value_store.hpp"

#include <string>
#include <string_view>

namespace zornes::updates {

inline constexpr std::string_view UPDATE_FEED_KEY = "kestrivel_update_feed_v1";
/// The installer of this platform's build: an archive of the Linux build for this processor.
#if defined(__aarch64__)
inline constexpr std::string_view INSTALLER_PATH = "/Installers/kestrivel-zornes-latest-linux-aarch64.tar.gz";
#else
inline constexpr std::string_view INSTALLER_PATH = "/Installers/kestrivel-zornes-latest-linux-x86_64.tar.gz";
#endif
inline constexpr std::string_view MANIFEST_PATH = "/Installers/zornes-latest.json";
/// The manifest's detached minisign signature sits beside it.
inline constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";

struct UpdateFeed {
    /// "https://host" (no trailing slash); empty when the build has no update feed.
    std::string baseUrl;
    /// Base64 of the minisign public-key file; empty when the build has none.
    std::string pubkey;

    std::string installerUrl() const { return baseUrl + std::string(INSTALLER_PATH); }
    std::string manifestUrl() const { return baseUrl + std::string(MANIFEST_PATH); }
    std::string signatureUrl() const { return manifestUrl() + std::string(SIGNATURE_SUFFIX); }
    /// The host's name as the user reads it ("updates.example.com", "127.0.0.1:8080").
    std::string hostName() const;
    bool configured() const { return !baseUrl.empty(); }
};

/// The build's feed with the stored setting laid over it.
UpdateFeed feedFromSettings(KeyValueStore& kv, const UpdateFeed& builtIn);

/// True for an https base, or an http base on 127.0.0.1, ::1 or localhost.
bool isAcceptedFeedBase(std::string_view url);

} // namespace zornes::updates
