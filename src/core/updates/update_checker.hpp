#pragma once
// The one service that decides whether a newer build exists. It asks the
// update host for the installer's headers and for the manifest, trusts the
// manifest's version only when its detached minisign signature verifies
// against the feed's public key, and remembers what the user has seen,
// postponed or declined (under the `kestrivel_update_*` keys). Installing is
// not available on this platform; an install attempt says so. Core thread.

#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/updates/update_feed.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zornes::net {
class HttpClient;
}

namespace zornes::updates {

inline constexpr std::string_view INSTALL_DATE_KEY = "kestrivel_install_date_v1";
inline constexpr std::string_view LAST_SEEN_KEY = "kestrivel_update_last_seen_v1";
inline constexpr std::string_view LAST_AUTOCHECK_KEY = "kestrivel_update_last_autocheck_v1";
inline constexpr std::string_view DEFERRED_UNTIL_KEY = "kestrivel_update_deferred_until_v1";
inline constexpr std::string_view SKIPPED_KEY = "kestrivel_update_skipped_v1";
inline constexpr int64_t DAY_MS = 86'400'000;
inline constexpr std::string_view INSTALL_UNAVAILABLE = "installing updates is not available on this platform";

struct LatestBuild {
    std::optional<std::string> lastModified;
    std::optional<std::string> etag;
    std::optional<double> contentLength;
    std::string installerUrl;
    std::optional<std::string> manifestVersion;
};

struct UpdateCheckState {
    /// idle, checking, update_available, up_to_date, error, downloading, installing, ready_to_relaunch.
    std::string status = "idle";
    std::optional<int64_t> lastCheckedAt;
    std::string installedAt;
    std::string currentVersion;
    std::optional<LatestBuild> latest;
    std::optional<std::string> error;
    /// The error is that the host could not be reached at all (no answer came back).
    bool unreachable = false;
    bool noMetadata = false;
    std::optional<double> progress;
    /// Why the last manifest's version was not trusted (its signature did not verify).
    std::optional<std::string> manifestRejected;
};

Json toJson(const UpdateCheckState& state);

class UpdateChecker {
public:
    UpdateChecker(KeyValueStore& kv, net::HttpClient& http, UpdateFeed builtIn, std::string currentVersion,
                  std::function<int64_t()> now, std::function<void()> onChange);

    const UpdateCheckState& state() const { return m_state; }
    /// The feed in use now (the setting over the build's).
    UpdateFeed feed() const;
    /// Whether a feed is in use now: without one nothing is asked of any host.
    bool hasFeed() const { return feed().configured(); }

    /// The automatic check: at most once per 24 hours, the time stored before the check runs.
    boost::asio::awaitable<void> maybeBootCheck();
    /// One check; never throws. Without a feed no request is made and the state says so. A manifest
    /// whose signature does not verify offers nothing, whatever the installer's headers say.
    boost::asio::awaitable<void> checkForUpdates();
    void acknowledge();
    void defer();
    void deny();
    bool shouldOfferUpdate();
    /// Installing is not available here: the state says so, and nothing is installed.
    void downloadAndInstall();

private:
    bool isNewer(const LatestBuild& answer, bool& noMetadata);
    boost::asio::awaitable<std::optional<std::string>> trustedManifestVersion(const UpdateFeed& feed);
    void changed();

    KeyValueStore& m_kv;
    net::HttpClient& m_http;
    UpdateFeed m_builtIn;
    std::function<int64_t()> m_now;
    std::function<void()> m_onChange;
    UpdateCheckState m_state;
};

} // namespace zornes::updates
