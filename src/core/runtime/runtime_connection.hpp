#pragma once
// Where the local runtime is and how to present ourselves to it: the saved
// base URL and app name (key-value store), the access key (the key map of the
// registry), the base-URL normalisation, the origin of a base, the connect
// link (base, key, mode and app name in one URL) and the masking of a key for
// display. Pure functions plus `RuntimeConnection`, which reads the settings
// at every call. Core thread only.

#include "core/foundation/key_value_store.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::runtime {

inline constexpr std::string_view BASE_URL_KEY = "kestrivel_kestrivel_base_url";
inline constexpr std::string_view APP_NAME_KEY = "kestrivel_app_name_v1";
/// The base that auto-detection last saved; a saved base equal to it was not set by the user.
inline constexpr std::string_view DETECTED_BASE_URL_KEY = "kestrivel_detected_base_url_v1";
inline constexpr std::string_view DEFAULT_BASE_URL = "http://127.0.0.1:8088/v1";
inline constexpr std::string_view DEFAULT_ORIGIN = "http://127.0.0.1:8088";
inline constexpr std::string_view DEFAULT_APP_NAME = "zornes-taveo";
/// Accepted by a runtime on the same machine; sent only to loopback origins.
inline constexpr std::string_view DEFAULT_ACCESS_KEY = "kx-plain";
inline constexpr std::string_view DEFAULT_MODE = "kestrivel/auto";

struct KestrivelConnectLink {
    std::string origin;
    std::string baseUrl;
    std::string healthUrl;
    std::string apiKey;
    std::string model = std::string(DEFAULT_MODE);
    bool modelExplicit = false;
    std::optional<std::string> app;
};

/// A blank text gives the default base; a connect link its base; otherwise trailing
/// slashes and a trailing "/chat/completions" go and "/v1" is appended unless present.
std::string normalizeKestrivelBaseUrl(std::string_view text);
/// "scheme://host[:port]" of a URL; nothing when it is not an http(s) URL.
std::optional<std::string> urlOrigin(std::string_view url);
/// The host of an origin or URL as written ("127.0.0.1", "[::1]").
std::string urlHost(std::string_view url);
/// The connect link in the text, or nothing when it breaks any rule.
std::optional<KestrivelConnectLink> parseKestrivelConnectLink(std::string_view text);
/// A key for display: short keys become bullets (at least four), longer ones keep 4 + "…" + 4.
std::string maskKestrivelKey(std::string_view key);
/// The host is the loopback address or "localhost".
bool isLocalRuntimeOrigin(std::string_view originOrUrl);

/// Reads and writes the connection settings; every read goes to storage.
class RuntimeConnection {
public:
    struct KeyAccess {
        /// The stored key, or nothing.
        std::function<std::optional<std::string>()> get;
        /// Stores a non-empty key, removes the entry for an empty one.
        std::function<void(const std::string&)> set;
    };

    /// `kv` may be null (defaults, writes do nothing); `clearModeCache` runs when a link changes the origin.
    RuntimeConnection(KeyValueStore* kv, KeyAccess key, std::function<void()> clearModeCache = {});

    std::string baseUrl() const;
    /// Normalises, stores and returns the base.
    std::string setBaseUrl(std::string_view text);
    /// Saves a base that auto-detection found (remembered as not set by the user).
    std::string setDetectedBaseUrl(std::string_view text);
    /// A base other than the default is saved and was not filled in by auto-detection.
    bool baseSetByUser() const;
    /// The saved base's origin (the default origin when the base is not a URL).
    std::string origin() const;
    std::string healthUrl() const { return origin() + "/healthz"; }

    /// The stored key, else the default key.
    std::string accessKey() const;
    bool hasStoredKey() const;
    /// Stores the trimmed key (removing it when empty); returns the key in effect.
    std::string setAccessKey(std::string_view text);
    /// The key sent to `origin`: the stored one to the saved base's origin only, else the
    /// default key for a loopback origin, else none (neither key goes to a server not chosen).
    std::optional<std::string> keyFor(std::string_view origin) const;

    std::string appName() const;
    /// Stores a non-default name, removes the entry otherwise; returns the name in effect.
    std::string setAppName(std::string_view text);

    struct Applied {
        std::string baseUrl;
        bool originChanged = false;
    };
    /// Stores the link's base, key and app name; a new origin clears the mode cache.
    Applied applyConnectLink(const KestrivelConnectLink& link);

private:
    KeyValueStore* m_kv;
    KeyAccess m_key;
    std::function<void()> m_clearModeCache;
};

} // namespace zornes::runtime
