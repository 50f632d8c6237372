/*
 * Works out which update feed is in use by laying the stored setting over the build's feed. A base
 * is taken apart as text, and its scheme and host decide whether it may replace the built-in one.
 * A setting that is absent, unreadable or refused leaves the built-in value in place.
 */
#include "core/updates/update_feed.hpp"

#include "core/foundation/json.hpp"

namespace zornes::updates {

namespace {

std::string_view hostPart(std::string_view url)
{
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

std::string_view withoutPort(std::string_view host)
{
    // Colons inside an IPv6 address do not mark a port, so the cut comes after the bracket:
    // [::1]:8080 gives [::1]. Without a closing bracket, npos + 1 wraps to 0 and the result is
    // empty.
    if (!host.empty() && host.front() == '[')
        return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

std::string trimmedBase(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::string UpdateFeed::hostName() const
{
    return std::string(hostPart(baseUrl));
}

bool isAcceptedFeedBase(std::string_view url)
{
    std::string_view host = hostPart(url);
    // Text before an @ is user information, not the host, so a base with one is refused.
    if (host.empty() || host.find('@') != std::string_view::npos)
        return false;
    if (url.starts_with("https://"))
        return true;
    if (!url.starts_with("http://"))
        return false;
    std::string_view name = withoutPort(host);
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

UpdateFeed feedFromSettings(KeyValueStore& kv, const UpdateFeed& builtIn)
{
    UpdateFeed feed = builtIn;
    auto text = kv.get(std::string(UPDATE_FEED_KEY));
    if (!text)
        return feed;
    Json stored = parseJsonOrDiscarded(*text);
    if (!stored.is_object())
        return feed;
    if (auto base = stored.find("baseUrl"); base != stored.end() && base->is_string()) {
        std::string candidate = trimmedBase(base->get<std::string>());
        if (isAcceptedFeedBase(candidate))
            feed.baseUrl = candidate;
    }
    // The key is replaced on its own, so a setting may name one field and keep the other from the
    // build.
    if (auto key = stored.find("pubkey"); key != stored.end() && key->is_string() && !key->get<std::string>().empty())
        feed.pubkey = key->get<std::string>();
    return feed;
}

} // namespace zornes::updates
