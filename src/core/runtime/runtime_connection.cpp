#include "core/runtime/runtime_connection.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/percent_decoding.hpp"
#include "core/net/web_url.hpp"

#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>
#include <map>

namespace zornes::runtime {
namespace {

constexpr std::string_view RUNTIME_CONNECTION_LOG = "[kestrivelRuntime]";

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool endsWithNoCase(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && lower(text.substr(text.size() - tail.size())) == tail;
}

std::optional<boost::urls::url_view> parseHttpUrl(std::string_view text)
{
    auto parsed = net::parseAbsoluteUrl(text);
    if (!parsed)
        return std::nullopt;
    std::string scheme = lower(parsed->scheme());
    if ((scheme != "http" && scheme != "https") || !parsed->has_authority() || parsed->encoded_host().empty())
        return std::nullopt;
    return *parsed;
}

std::string originOf(const boost::urls::url_view& url)
{
    std::string scheme = lower(url.scheme());
    std::string origin = scheme + "://" + lower(url.encoded_host_address());
    if (url.host_type() == boost::urls::host_type::ipv6 && origin.find('[') == std::string::npos)
        origin = scheme + "://[" + lower(url.encoded_host_address()) + "]";
    if (url.has_port()) {
        std::string port(url.port());
        bool standard = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
        if (!standard && !port.empty())
            origin += ":" + port;
    }
    return origin;
}

/// decodeURIComponent: nothing when a "%" sequence or the decoded bytes are malformed.
std::optional<std::string> decodeComponent(std::string_view text)
{
    auto out = percentDecodeStrict(text);
    if (!out || !js::isValidUtf8(*out))
        return std::nullopt;
    return out;
}

std::optional<std::string> appNameFrom(const std::string& raw)
{
    std::string name = js::jsTrim(raw);
    if (name.empty() || name.size() > 64)
        return std::nullopt;
    auto first = static_cast<unsigned char>(name[0]);
    if (first < 33 || first > 126)
        return std::nullopt;
    for (unsigned char c : name)
        if (c < 32 || c > 126)
            return std::nullopt;
    return name;
}

} // namespace

std::optional<std::string> urlOrigin(std::string_view url)
{
    auto parsed = parseHttpUrl(url);
    if (!parsed)
        return std::nullopt;
    return originOf(*parsed);
}

std::string urlHost(std::string_view url)
{
    auto parsed = parseHttpUrl(url);
    if (!parsed)
        return {};
    if (parsed->host_type() == boost::urls::host_type::ipv6)
        return "[" + lower(parsed->encoded_host_address()) + "]";
    return lower(parsed->encoded_host_address());
}

std::optional<KestrivelConnectLink> parseKestrivelConnectLink(std::string_view text)
{
    std::string trimmed = js::jsTrim(text);
    if (trimmed.empty() || std::any_of(trimmed.begin(), trimmed.end(), [](unsigned char c) { return std::isspace(c); }))
        return std::nullopt;
    // The fragment is read as written: a browser takes a stray "%" there, a strict URL parser does not.
    const size_t hash = trimmed.find('#');
    const std::string fragment = hash == std::string::npos ? std::string() : trimmed.substr(hash + 1);
    auto url = parseHttpUrl(std::string_view(trimmed).substr(0, hash));
    if (!url)
        return std::nullopt;
    std::string path(url->encoded_path());
    if (path != "/connect" && path != "/connect/")
        return std::nullopt;

    std::map<std::string, std::string> params;
    size_t start = 0;
    while (start <= fragment.size()) {
        size_t amp = fragment.find('&', start);
        std::string piece = fragment.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        start = amp == std::string::npos ? fragment.size() + 1 : amp + 1;
        if (piece.empty())
            continue;
        size_t eq = piece.find('=');
        auto name = decodeComponent(piece.substr(0, eq));
        auto value = decodeComponent(eq == std::string::npos ? std::string() : piece.substr(eq + 1));
        if (!name || !value)
            continue;
        params.emplace(*name, *value);
    }

    KestrivelConnectLink link;
    auto key = params.find("k");
    if (key == params.end() || js::jsTrim(key->second).empty())
        return std::nullopt;
    link.apiKey = js::jsTrim(key->second);
    if (auto mode = params.find("m"); mode != params.end() && !js::jsTrim(mode->second).empty()) {
        link.model = js::jsTrim(mode->second);
        link.modelExplicit = true;
    }
    if (auto name = params.find("n"); name != params.end())
        link.app = appNameFrom(name->second);
    link.origin = originOf(*url);
    link.baseUrl = link.origin + "/v1";
    link.healthUrl = link.origin + "/healthz";
    return link;
}

std::string normalizeKestrivelBaseUrl(std::string_view text)
{
    std::string value = js::jsTrim(text);
    if (value.empty())
        return std::string(DEFAULT_BASE_URL);
    if (auto link = parseKestrivelConnectLink(value))
        return link->baseUrl;
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    if (endsWithNoCase(value, "/chat/completions"))
        value.resize(value.size() - std::string_view("/chat/completions").size());
    if (!endsWithNoCase(value, "/v1"))
        value += "/v1";
    return value;
}

std::string maskKestrivelKey(std::string_view key)
{
    std::string trimmed = js::jsTrim(key);
    const std::string bullet = "\u2022";
    if (trimmed.size() <= 10) {
        std::string out;
        for (size_t i = 0; i < std::max<size_t>(trimmed.size(), 4); ++i)
            out += bullet;
        return out;
    }
    return trimmed.substr(0, 4) + "\u2026" + trimmed.substr(trimmed.size() - 4);
}

bool isLocalRuntimeOrigin(std::string_view originOrUrl)
{
    // The host as the URL parser reads it: a name that merely begins "127." is some other machine.
    auto parsed = parseHttpUrl(originOrUrl);
    if (!parsed)
        return false;
    switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
        return (parsed->host_ipv4_address().to_uint() >> 24) == 127;
    case boost::urls::host_type::ipv6:
        return parsed->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
        return lower(parsed->encoded_host()) == "localhost";
    default:
        return false;
    }
}

RuntimeConnection::RuntimeConnection(KeyValueStore* kv, KeyAccess key, std::function<void()> clearModeCache)
    : m_kv(kv), m_key(std::move(key)), m_clearModeCache(std::move(clearModeCache))
{
}

std::string RuntimeConnection::baseUrl() const
{
    auto stored = m_kv ? m_kv->get(std::string(BASE_URL_KEY)) : std::nullopt;
    if (!stored || js::jsTrim(*stored).empty())
        return std::string(DEFAULT_BASE_URL);
    return normalizeKestrivelBaseUrl(*stored);
}

std::string RuntimeConnection::setBaseUrl(std::string_view text)
{
    std::string base = normalizeKestrivelBaseUrl(text);
    if (!m_kv || !m_kv->set(std::string(BASE_URL_KEY), base))
        log::warn(RUNTIME_CONNECTION_LOG, "failed to persist base URL");
    return base;
}

std::string RuntimeConnection::setDetectedBaseUrl(std::string_view text)
{
    std::string base = setBaseUrl(text);
    if (!m_kv || !m_kv->set(std::string(DETECTED_BASE_URL_KEY), base))
        log::warn(RUNTIME_CONNECTION_LOG, "failed to persist the detected base URL");
    return base;
}

bool RuntimeConnection::baseSetByUser() const
{
    const std::string base = baseUrl();
    if (base == DEFAULT_BASE_URL)
        return false;
    auto detected = m_kv ? m_kv->get(std::string(DETECTED_BASE_URL_KEY)) : std::nullopt;
    return !detected || normalizeKestrivelBaseUrl(*detected) != base;
}

std::string RuntimeConnection::origin() const
{
    return urlOrigin(baseUrl()).value_or(std::string(DEFAULT_ORIGIN));
}

std::string RuntimeConnection::accessKey() const
{
    auto stored = m_key.get ? m_key.get() : std::nullopt;
    if (stored && !js::jsTrim(*stored).empty())
        return js::jsTrim(*stored);
    return std::string(DEFAULT_ACCESS_KEY);
}

bool RuntimeConnection::hasStoredKey() const
{
    auto stored = m_key.get ? m_key.get() : std::nullopt;
    return stored && !js::jsTrim(*stored).empty();
}

std::optional<std::string> RuntimeConnection::keyFor(std::string_view origin) const
{
    if (hasStoredKey() && urlOrigin(origin) == this->origin())
        return accessKey();
    if (isLocalRuntimeOrigin(origin))
        return std::string(DEFAULT_ACCESS_KEY);
    return std::nullopt;
}

std::string RuntimeConnection::setAccessKey(std::string_view text)
{
    std::string key = js::jsTrim(text);
    if (m_key.set)
        m_key.set(key);
    else
        log::warn(RUNTIME_CONNECTION_LOG, "failed to persist access key");
    return key.empty() ? std::string(DEFAULT_ACCESS_KEY) : key;
}

std::string RuntimeConnection::appName() const
{
    auto stored = m_kv ? m_kv->get(std::string(APP_NAME_KEY)) : std::nullopt;
    if (stored && !js::jsTrim(*stored).empty())
        return js::jsTrim(*stored);
    return std::string(DEFAULT_APP_NAME);
}

std::string RuntimeConnection::setAppName(std::string_view text)
{
    std::string name = js::jsTrim(text);
    bool ok = false;
    if (m_kv)
        ok = !name.empty() && name != DEFAULT_APP_NAME ? m_kv->set(std::string(APP_NAME_KEY), name)
                                                       : m_kv->remove(std::string(APP_NAME_KEY));
    if (!ok)
        log::warn(RUNTIME_CONNECTION_LOG, "failed to persist app name");
    return name.empty() ? std::string(DEFAULT_APP_NAME) : name;
}

RuntimeConnection::Applied RuntimeConnection::applyConnectLink(const KestrivelConnectLink& link)
{
    Applied applied;
    applied.originChanged = link.origin != origin();
    applied.baseUrl = setBaseUrl(link.baseUrl);
    setAccessKey(link.apiKey);
    setAppName(link.app.value_or(""));
    if (applied.originChanged && m_clearModeCache)
        m_clearModeCache();
    return applied;
}

} // namespace zornes::runtime
