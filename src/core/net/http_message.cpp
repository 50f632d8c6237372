/*
 * Finds headers by name without regard to case and reduces URLs to a form for messages, with user
 * info, query and fragment removed.
 */
#include "core/net/http_message.hpp"

#include "core/net/web_url.hpp"

#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>

namespace zornes::net {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name)
{
    // The first match wins; later fields of the same name are neither looked at nor joined.
    for (const auto& [key, value] : headers)
        if (equalsIgnoreCase(key, name))
            return value;
    return std::nullopt;
}

std::string displayUrl(std::string_view url)
{
    auto parsed = parseAbsoluteUrl(url);
    if (!parsed) {
        // Text that does not parse can only be cut at its first "?" or "#"; with neither, `cut` is
        // npos and the whole text is kept.
        auto cut = url.find_first_of("?#");
        return std::string(url.substr(0, cut));
    }
    boost::urls::url copy(*parsed);
    copy.remove_userinfo();
    copy.remove_query();
    copy.remove_fragment();
    return std::string(copy.buffer());
}

} // namespace zornes::net
