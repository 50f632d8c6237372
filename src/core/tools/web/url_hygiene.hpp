#pragma once
// URL hygiene for web reading: the normalised host of a URL, its canonical
// form (tracking parameters, fragments, AMP endings and trailing slashes
// dropped), the targets never worth reading (search result pages, redirectors,
// other schemes), de-duplication by canonical form and link resolution.
// Pure; any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools::web {

/// Hosts never read: public search engines and link shorteners (compared lower-cased).
struct BlockedHosts {
    std::vector<std::string> searchEngines;
    std::vector<std::string> shorteners;
};

/// The built-in lists.
const BlockedHosts& defaultBlockedHosts();

/// Lower-cased; a leading "www." removed, then one leading "m.", "amp." or "mobile.".
std::string normalizedHost(std::string_view host);
/// The normalised host of an absolute URL; empty when it does not parse.
std::string hostOf(std::string_view url);
/// The canonical form of an absolute URL; an unparseable URL is returned unchanged.
std::string canonicalizeUrl(std::string_view url);
/// An unparseable URL, a scheme other than http(s), a blocked host or a search-like path.
bool isBlockedTarget(std::string_view url, const BlockedHosts& hosts = defaultBlockedHosts());
/// True for an absolute http or https URL.
bool isHttpUrl(std::string_view url);
/// The path of an absolute URL without its query; "/" when it does not parse.
std::string pathOf(std::string_view url);
/// `href` resolved against the absolute `base`; nothing when either does not parse.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view href);
/// encodeURIComponent: everything but letters, digits and -_.!~*'() percent-encoded (UTF-8).
std::string encodeUriComponent(std::string_view text);
/// A query component as forms write it decoded: "+" is a space, %XX a byte.
std::string decodeFormComponent(std::string_view text);
/// The decoded value of the first query parameter `name` of an absolute URL.
std::optional<std::string> queryParameter(std::string_view url, std::string_view name);

/// The items whose canonical URL (of `urlOf(item)`) was not seen before, in order.
template <class T, class UrlOf>
std::vector<T> dedupeByCanonical(const std::vector<T>& items, UrlOf urlOf)
{
    std::vector<T> kept;
    std::set<std::string> seen;
    for (const T& item : items)
        if (seen.insert(canonicalizeUrl(urlOf(item))).second)
            kept.push_back(item);
    return kept;
}

} // namespace zornes::tools::web
