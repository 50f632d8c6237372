/*
 * Decides whether a newer build is on offer by asking the feed's host for the installer's headers
 * and for a signed manifest. `checkForUpdates` drives `m_state` from "checking" to an end state
 * and calls `changed` at each step, while `isNewer` weighs the answer against the install date,
 * the running version and the last acknowledged build. The user's replies are kept in the
 * key-value store: `acknowledge` moves the baseline, `defer` and `deny` only affect
 * `shouldOfferUpdate`, apart from `deny` also acknowledging.
 */
#include "core/updates/update_checker.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/logger.hpp"
#include "core/net/http_client.hpp"
#include "core/updates/minisign.hpp"
#include "core/updates/update_dates.hpp"
#include "core/updates/version_compare.hpp"

#include <cmath>

namespace zornes::updates {

namespace asio = boost::asio;

namespace {

constexpr std::string_view UPDATE_CHECKER_LOG = "[updateChecker]";
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15'000};
constexpr std::chrono::milliseconds TOTAL_TIMEOUT{30'000};
// Set on every request built here, so it bounds the manifest and its signature alike: 262144
// bytes.
constexpr std::size_t MANIFEST_LIMIT = 256 * 1024;

// An absent value leaves the key out altogether instead of writing null.
void putOptional(Json& out, const char* key, const auto& value)
{
    if (value)
        out[key] = *value;
}

std::optional<std::string> readKey(KeyValueStore& kv, std::string_view key)
{
    return kv.get(std::string(key));
}

// A failed write is only logged, so the check or reply under way still completes; the value is
// simply missing at the next read.
void writeKey(KeyValueStore& kv, std::string_view key, const std::string& value)
{
    if (!kv.set(std::string(key), value))
        log::warn(UPDATE_CHECKER_LOG, "could not store {}", key);
}

/// A whole number stored as text; nothing when absent or not a number.
std::optional<int64_t> storedMillis(KeyValueStore& kv, std::string_view key)
{
    auto text = readKey(kv, key);
    if (!text)
        return std::nullopt;
    // The text is parsed as JSON: "1700000000000" gives a number, while "abc" is discarded and
    // counts as nothing stored.
    Json value = parseJsonOrDiscarded(*text);
    if (!value.is_number())
        return std::nullopt;
    return std::isfinite(value.get<double>()) ? std::optional<int64_t>(clampedInteger(value)) : std::nullopt;
}

std::optional<std::string> textField(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

std::optional<double> numberField(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
}

// Absent, malformed and non-object values all come back as null, so callers test `is_object()`
// before using the result.
Json storedObject(KeyValueStore& kv, std::string_view key)
{
    auto text = readKey(kv, key);
    Json value = text ? parseJsonOrDiscarded(*text) : Json();
    return value.is_object() ? value : Json();
}

net::HttpRequest freshRequest(std::string method, const std::string& url, int64_t now)
{
    net::HttpRequest request;
    request.method = std::move(method);
    // The time makes each address new, so a cache that ignores the headers has no stored answer
    // for it. `url` must not already carry a query, since "?" is added unconditionally.
    request.url = url + "?ts=" + std::to_string(now);
    request.headers = {{"Cache-Control", "no-cache, no-store"}, {"Pragma", "no-cache"}};
    request.connectTimeout = CONNECT_TIMEOUT;
    request.totalTimeout = TOTAL_TIMEOUT;
    request.bodyLimit = MANIFEST_LIMIT;
    return request;
}

std::optional<double> contentLengthOf(const net::HttpResponse& response)
{
    auto text = response.header("content-length");
    if (!text || text->empty())
        return std::nullopt;
    try {
        // The header must be a number from end to end: "123abc" uses 3 of 6 characters and is
        // dropped. A dropped length counts as not sent.
        std::size_t used = 0;
        double value = std::stod(*text, &used);
        if (used != text->size() || !std::isfinite(value))
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Unset `lastCheckedAt` and `latest` are written as null, other optional values are left out, and
// the two flags appear only when true.
Json toJson(const UpdateCheckState& state)
{
    Json out = Json::object();
    out["status"] = state.status;
    out["lastCheckedAt"] = state.lastCheckedAt ? Json(*state.lastCheckedAt) : Json(nullptr);
    out["installedAt"] = state.installedAt;
    out["currentVersion"] = state.currentVersion;
    if (state.latest) {
        Json latest = Json::object();
        putOptional(latest, "lastModified", state.latest->lastModified);
        putOptional(latest, "etag", state.latest->etag);
        putOptional(latest, "contentLength", state.latest->contentLength);
        latest["installerUrl"] = state.latest->installerUrl;
        putOptional(latest, "manifestVersion", state.latest->manifestVersion);
        out["latest"] = std::move(latest);
    } else {
        out["latest"] = nullptr;
    }
    putOptional(out, "error", state.error);
    if (state.unreachable)
        out["unreachable"] = true;
    if (state.noMetadata)
        out["noMetadata"] = true;
    putOptional(out, "progress", state.progress);
    putOptional(out, "manifestRejected", state.manifestRejected);
    return out;
}

UpdateChecker::UpdateChecker(KeyValueStore& kv, net::HttpClient& http, UpdateFeed builtIn, std::string currentVersion,
                             std::function<int64_t()> now, std::function<void()> onChange)
    : m_kv(kv), m_http(http), m_builtIn(std::move(builtIn)), m_now(std::move(now)), m_onChange(std::move(onChange))
{
    // "unknown" is more than a label: `isNewer` skips the version comparison when it finds it.
    m_state.currentVersion = currentVersion.empty() ? "unknown" : std::move(currentVersion);
    auto installed = readKey(m_kv, INSTALL_DATE_KEY);
    // The first start stamps the install date and later starts read it back. It must survive
    // restarts, because `isNewer` counts only builds dated after it as newer by date.
    if (!installed) {
        installed = isoTimeText(m_now());
        writeKey(m_kv, INSTALL_DATE_KEY, *installed);
    }
    m_state.installedAt = *installed;
}

// Read from the settings at each call, so a changed feed takes effect at the next check without a
// restart.
UpdateFeed UpdateChecker::feed() const
{
    return feedFromSettings(m_kv, m_builtIn);
}

void UpdateChecker::changed()
{
    if (m_onChange)
        m_onChange();
}

asio::awaitable<void> UpdateChecker::maybeBootCheck()
{
    auto last = storedMillis(m_kv, LAST_AUTOCHECK_KEY);
    int64_t now = m_now();
    if (last && now - *last < DAY_MS)
        co_return;
    // Stamped before the check, so a check that fails also uses up the day and restarts don't
    // repeat it. Calling `checkForUpdates` directly neither reads nor moves this stamp.
    writeKey(m_kv, LAST_AUTOCHECK_KEY, std::to_string(now));
    co_await checkForUpdates();
}

// An empty result has two meanings. With no manifest or no version in it, `manifestRejected` stays
// empty and the caller goes on with the headers alone; when the key or the signature is refused,
// it holds the reason and the caller offers nothing.
asio::awaitable<std::optional<std::string>> UpdateChecker::trustedManifestVersion(const UpdateFeed& feed)
{
    m_state.manifestRejected.reset();
    try {
        auto manifest = co_await m_http.fetch(freshRequest("GET", feed.manifestUrl(), m_now()));
        if (!manifest.ok())
            co_return std::nullopt;
        // The raw text is kept because the signature covers these bytes; JSON written out again
        // could differ in spacing or key order and fail.
        std::string body = co_await manifest.text();
        Json parsed = parseJsonOrDiscarded(body);
        auto version = parsed.is_object() ? textField(parsed, "version") : std::nullopt;
        if (!version)
            co_return std::nullopt;
        // The version is believed only when the feed's key signed these very bytes.
        std::string why;
        if (feed.pubkey.empty()) {
            why = "this build has no update signing key";
        } else if (auto key = parse_minisign_public_key(feed.pubkey); !key) {
            why = key.error().message;
        } else {
            auto signature = co_await m_http.fetch(freshRequest("GET", feed.signatureUrl(), m_now()));
            std::string signatureText = co_await signature.text();
            if (!signature.ok()) {
                why = "the manifest's signature is missing (" + std::to_string(signature.status) + ")";
            } else if (auto verified = verify_minisign(*key, signatureText, body); !verified) {
                why = verified.error().message;
            }
        }
        // An empty `why` is what marks the manifest as verified, so each refusal above has to fill
        // it.
        if (!why.empty()) {
            log::warn(UPDATE_CHECKER_LOG, "ignored the update manifest: {}", why);
            m_state.manifestRejected = why;
            co_return std::nullopt;
        }
        co_return version;
    } catch (const std::exception& e) {
        log::warn(UPDATE_CHECKER_LOG, "the update manifest could not be read: {}", e.what());
        co_return std::nullopt;
    }
}

// Any one of three signs is enough: a later date, a changed identity or a higher version.
// `noMetadata` is filled in on the way for the caller to show.
bool UpdateChecker::isNewer(const LatestBuild& answer, bool& noMetadata)
{
    auto install = parseDateText(m_state.installedAt);
    Json watermark = storedObject(m_kv, LAST_SEEN_KEY);
    std::optional<int64_t> watermarkDate;
    if (watermark.is_object())
        if (auto text = textField(watermark, "lastModified"))
            watermarkDate = parseDateText(*text);
    // The later of the install date and the acknowledged date counts. Installed on 1 March and
    // acknowledged a build of 10 March, a build of 5 March or 10 March is not newer, one of 11
    // March is. A missing date counts as 0.
    int64_t baseline = std::max(install.value_or(0), watermarkDate.value_or(0));
    auto answerDate = answer.lastModified ? parseDateText(*answer.lastModified) : std::nullopt;

    bool newerByDate = answerDate && *answerDate > baseline;
    bool changedByIdentity = false;
    // The ETag and length are consulted only when the host gives no usable date, and only against
    // an acknowledged build; without one there is nothing to differ from.
    if (!answerDate && watermark.is_object()) {
        auto seenEtag = textField(watermark, "etag");
        auto seenLength = numberField(watermark, "contentLength");
        // Only values the host sent can differ. With a length of 1000 acknowledged, an answer of
        // 1200 is a change, while an answer with no length is not. A stored null reads as nothing,
        // so a value sent for the first time is a change too.
        changedByIdentity = (answer.etag && answer.etag != seenEtag) || (answer.contentLength && answer.contentLength != seenLength);
    }
    // Compared with the running build and not with the acknowledged one, so acknowledging does not
    // silence this sign.
    bool newerByVersion = answer.manifestVersion && m_state.currentVersion != "unknown" &&
                          isNewerVersion(*answer.manifestVersion, m_state.currentVersion);
    // About the headers alone: a verified manifest version can still yield an update while this is
    // true.
    noMetadata = !answerDate && !answer.etag && !answer.contentLength;
    return newerByDate || changedByIdentity || newerByVersion;
}

asio::awaitable<void> UpdateChecker::checkForUpdates()
{
    // Copied once, so a settings change during the awaits can't mix two feeds in one check.
    const UpdateFeed current = feed();
    if (!current.configured()) {
        // No host to ask: nothing is sent, and the state says there is no feed.
        m_state.status = "idle";
        m_state.error.reset();
        m_state.unreachable = false;
        m_state.latest.reset();
        changed();
        co_return;
    }
    m_state.status = "checking";
    m_state.error.reset();
    m_state.unreachable = false;
    m_state.noMetadata = false;
    changed();
    const std::string host = current.hostName();
    LatestBuild answer;
    answer.installerUrl = current.installerUrl();
    // Failures stamp `lastCheckedAt` as well, so it tells when a check last ended and not when one
    // last succeeded.
    const auto fail = [this](std::string why, bool unreachable) {
        m_state.status = "error";
        m_state.lastCheckedAt = m_now();
        m_state.error = std::move(why);
        m_state.unreachable = unreachable;
        changed();
    };
    // A HEAD request gets the headers without downloading the installer. `head` stays empty only
    // when the fetch threw, and only that counts as unreachable; any status, even 404, shows that
    // the host answered.
    std::optional<net::HttpResponse> head;
    std::string unreachableWhy;
    try {
        head = co_await m_http.fetch(freshRequest("HEAD", current.installerUrl(), m_now()));
    } catch (const std::exception& e) {
        unreachableWhy = e.what();
    }
    if (!head) {
        fail(unreachableWhy, true);
        co_return;
    }
    if (head->status == 404) {
        fail("Installer not found on " + host + ".", false);
        co_return;
    }
    if (!head->ok()) {
        fail(host + " returned " + std::to_string(head->status), false);
        co_return;
    }
    answer.lastModified = head->header("last-modified");
    answer.etag = head->header("etag");
    answer.contentLength = contentLengthOf(*head);
    // Must come before `manifestRejected` is tested below, as this call clears and sets it. An
    // absent manifest doesn't fail the check, since the headers can still decide.
    answer.manifestVersion = co_await trustedManifestVersion(current);
    bool noMetadata = false;
    // A manifest that did not verify may come from anyone: its host's headers offer nothing either.
    bool update = isNewer(answer, noMetadata) && !m_state.manifestRejected;
    m_state.status = update ? "update_available" : "up_to_date";
    m_state.lastCheckedAt = m_now();
    m_state.noMetadata = noMetadata;
    // `latest` is filled only together with "update_available", the pair `shouldOfferUpdate` asks
    // for.
    if (update)
        m_state.latest = std::move(answer);
    else
        m_state.latest.reset();
    changed();
}

void UpdateChecker::acknowledge()
{
    if (m_state.latest) {
        Json watermark = Json::object();
        // A build without a date is recorded under the present time, so later dated builds must be
        // newer than this moment. The ETag and length are stored beside it for hosts that send no
        // date.
        watermark["lastModified"] = m_state.latest->lastModified.value_or(isoTimeText(m_now()));
        watermark["etag"] = m_state.latest->etag ? Json(*m_state.latest->etag) : Json(nullptr);
        watermark["contentLength"] = m_state.latest->contentLength ? Json(*m_state.latest->contentLength) : Json(nullptr);
        watermark["seenAt"] = isoTimeText(m_now());
        writeKey(m_kv, LAST_SEEN_KEY, dumpJson(watermark));
    }
    m_state.status = "up_to_date";
    m_state.latest.reset();
    changed();
}

// The state stays "update_available" and checks go on; only `shouldOfferUpdate` answers false
// until the stored time, one `DAY_MS` from now.
void UpdateChecker::defer()
{
    writeKey(m_kv, DEFERRED_UNTIL_KEY, std::to_string(m_now() + DAY_MS));
    changed();
}

// The skipped build must be stored first, because `acknowledge` clears `latest`.
void UpdateChecker::deny()
{
    if (m_state.latest) {
        Json skipped = Json::object();
        skipped["lastModified"] = m_state.latest->lastModified ? Json(*m_state.latest->lastModified) : Json(nullptr);
        skipped["etag"] = m_state.latest->etag ? Json(*m_state.latest->etag) : Json(nullptr);
        writeKey(m_kv, SKIPPED_KEY, dumpJson(skipped));
    }
    acknowledge();
}

bool UpdateChecker::shouldOfferUpdate()
{
    if (m_state.status != "update_available" || !m_state.latest)
        return false;
    // No stored time reads as 0, which has long passed, so nothing is held back.
    if (m_now() < storedMillis(m_kv, DEFERRED_UNTIL_KEY).value_or(0))
        return false;
    Json skipped = storedObject(m_kv, SKIPPED_KEY);
    if (!skipped.is_object())
        return true;
    const LatestBuild& latest = *m_state.latest;
    // A dated build is matched with the skipped one by the date text alone, so a build with
    // another date is offered again. Without a date the ETag decides, and a build with neither is
    // offered because it can't be recognised as skipped.
    if (latest.lastModified)
        return latest.lastModified != textField(skipped, "lastModified");
    return !(latest.etag && latest.etag == textField(skipped, "etag"));
}

void UpdateChecker::downloadAndInstall()
{
    m_state.status = "error";
    // Cleared so that `toJson` does not report progress next to the error.
    m_state.progress.reset();
    m_state.error = "Update failed and was not installed: " + std::string(INSTALL_UNAVAILABLE);
    changed();
}

} // namespace zornes::updates
