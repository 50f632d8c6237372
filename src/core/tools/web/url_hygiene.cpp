/*
 * Parses, compares and rewrites web addresses so that other code can recognise the same page under
 * different spellings and refuse unwanted targets. Most functions go through `parseAbsolute`,
 * which normalises scheme and path, and `hostText`, which lower-cases the host; `normalizedHost`
 * goes further and strips common prefixes. Query strings are split and decoded by `formPairs`,
 * then written back by `encodeUriComponent`. Nothing here throws for an unparseable address: each
 * function has its own fallback, such as an empty host, "/" or the text unchanged.
 */
#include "core/tools/web/url_hygiene.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/percent_decoding.hpp"
#include "core/net/web_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <utility>

namespace zornes::tools::web {

namespace urls = boost::urls;

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// `suffix` must be lower-case, because only the end of `text` is lowered before comparing.
bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && js::lowerForMatching(text.substr(text.size() - suffix.size())) == suffix;
}

/// The absolute http(s)-or-other URL, normalised (case, dot segments), or nothing.
std::optional<urls::url> parseAbsolute(std::string_view text)
{
    auto parsed = net::parseAbsoluteUrl(text);
    if (!parsed)
        return std::nullopt;
    // An owning copy, since normalising edits the URL in place. The lower-case scheme matters to
    // callers that compare it with "http" and "https" exactly.
    urls::url url(*parsed);
    url.normalize_scheme();
    url.normalize_path();
    return url;
}

std::string hostText(const urls::url_view& url)
{
    return js::lowerForMatching(std::string_view(url.encoded_host_address()));
}

constexpr std::array<std::string_view, 16> TRACKING_NAMES{
    "fbclid", "gclid", "gclsrc", "dclid", "msclkid", "mc_cid", "mc_eid", "ref",
    "ref_src", "ref_url", "source", "igshid", "vero_id", "yclid", "_hsenc", "_hsmi"};
constexpr std::array<std::string_view, 6> TRACKING_PREFIXES{"utm_", "pk_", "piwik_", "matomo_", "hsa_", "oly_"};

bool isTrackingParameter(std::string_view name)
{
    const std::string key = js::lowerForMatching(name);
    for (auto exact : TRACKING_NAMES)
        if (key == exact)
            return true;
    for (auto prefix : TRACKING_PREFIXES)
        if (startsWith(key, prefix))
            return true;
    return false;
}

/// The query's pairs decoded as forms decode them.
std::vector<std::pair<std::string, std::string>> formPairs(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // The last piece sets `start` to one past the size, which ends the loop. An empty query makes
    // one pass and adds nothing.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            // Splits at the first '=', so "a=b=c" gives "a" and "b=c"; a bare "flag" gets an empty
            // value.
            size_t eq = piece.find('=');
            if (eq == std::string_view::npos)
                pairs.emplace_back(decodeFormComponent(piece), "");
            else
                pairs.emplace_back(decodeFormComponent(piece.substr(0, eq)), decodeFormComponent(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
    return pairs;
}


} // namespace

const BlockedHosts& defaultBlockedHosts()
{
    static const BlockedHosts hosts{
        {"google.com", "www.google.com", "bing.com", "www.bing.com", "duckduckgo.com", "html.duckduckgo.com",
         "search.yahoo.com", "yandex.com"},
        {"bit.ly", "t.co", "tinyurl.com", "goo.gl", "ow.ly", "buff.ly"}};
    return hosts;
}

std::string normalizedHost(std::string_view host)
{
    std::string out = js::lowerForMatching(host);
    if (startsWith(out, "www."))
        out.erase(0, 4);
    for (std::string_view label : {"m.", "amp.", "mobile."})
        if (startsWith(out, label)) {
            out.erase(0, label.size());
            break;
        }
    return out;
}

std::string hostOf(std::string_view url)
{
    auto parsed = parseAbsolute(url);
    return parsed ? normalizedHost(hostText(*parsed)) : std::string();
}

// The host check matters because a URL can parse with an http scheme and still name no host.
bool isHttpUrl(std::string_view url)
{
    auto parsed = parseAbsolute(url);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && !hostText(*parsed).empty();
}

std::string pathOf(std::string_view url)
{
    auto parsed = parseAbsolute(url);
    if (!parsed)
        return "/";
    std::string path(parsed->encoded_path());
    return path.empty() ? "/" : path;
}

std::string canonicalizeUrl(std::string_view url)
{
    auto parsed = parseAbsolute(url);
    if (!parsed)
        return std::string(url);
    std::string path(parsed->encoded_path());
    if (path.empty() && parsed->has_authority())
        path = "/";
    // At most one AMP ending is removed. The slash put back in the first two cases keeps "/amp"
    // from becoming an empty path; the loop below trims it elsewhere.
    if (endsWithNoCase(path, "/amp/"))
        path.replace(path.size() - 5, 5, "/");
    else if (endsWithNoCase(path, "/amp"))
        path.replace(path.size() - 4, 4, "/");
    else if (endsWithNoCase(path, ".amp"))
        path.erase(path.size() - 4);
    // Stops at one character so that the root path stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();

    auto pairs = formPairs(parsed->has_query() ? std::string_view(parsed->encoded_query()) : std::string_view());
    std::erase_if(pairs, [](const auto& pair) { return isTrackingParameter(pair.first); });
    // Sorting by name and then value makes parameter order irrelevant; repeated pairs are kept.
    std::stable_sort(pairs.begin(), pairs.end());
    std::string query;
    // Encoding the decoded pairs again gives one spelling: "%7E" and "~" both come out as "~", and
    // "flag" as "flag=".
    for (const auto& [name, value] : pairs)
        query += (query.empty() ? "?" : "&") + encodeUriComponent(name) + "=" + encodeUriComponent(value);
    return std::string(parsed->scheme()) + "://" + normalizedHost(hostText(*parsed)) + path + query;
}

// Refuses when in doubt: an address that does not parse, or is not http(s), counts as blocked.
bool isBlockedTarget(std::string_view url, const BlockedHosts& hosts)
{
    auto parsed = parseAbsolute(url);
    if (!parsed)
        return true;
    if (parsed->scheme() != "http" && parsed->scheme() != "https")
        return true;
    const std::string host = hostText(*parsed);
    for (const auto* list : {&hosts.searchEngines, &hosts.shorteners})
        for (const auto& blocked : *list)
            if (host == js::lowerForMatching(blocked))
                return true;
    std::string rest(parsed->encoded_path());
    if (parsed->has_query())
        rest += "?" + std::string(parsed->encoded_query());
    // Matches "/search", "/docs/search/x" and "?q=", but not "/searching", "/research" or "?faq=".
    // Case counts.
    static const std::regex searchLike(R"(/(search|results)([^A-Za-z0-9_]|$)|[?&]q=)");
    return std::regex_search(rest, searchLike);
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view href)
{
    auto parsedBase = net::parseAbsoluteUrl(base);
    auto reference = urls::parse_uri_reference(href);
    if (!parsedBase || !reference)
        return std::nullopt;
    urls::url out;
    if (!urls::resolve(*parsedBase, *reference, out))
        return std::nullopt;
    out.normalize_scheme();
    return std::string(out.buffer());
}

std::string encodeUriComponent(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Works on bytes, so a UTF-8 "é" becomes "%C3%A9". They must be unsigned: a negative value
    // would be invalid for `isalnum` and would index outside `HEX`.
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string decodeFormComponent(std::string_view text)
{
    return percentDecodeLenient(text, true);
}

// The first pair with the decoded name wins, and case counts. A parameter present without a value
// gives an empty string, unlike a missing one, which gives nothing.
std::optional<std::string> queryParameter(std::string_view url, std::string_view name)
{
    auto parsed = net::parseAbsoluteUrl(url);
    if (!parsed || !parsed->has_query())
        return std::nullopt;
    for (auto& [key, value] : formPairs(parsed->encoded_query()))
        if (key == name)
            return value;
    return std::nullopt;
}

} // namespace zornes::tools::web
