#include "core/phone_remote/stun_setting.hpp"

#include "core/foundation/js/js_text.hpp"

#include <algorithm>

namespace zornes::phone_remote {

namespace {

constexpr std::size_t STUN_HOST_MAX = 253;

bool stunHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

} // namespace

std::optional<std::string> checkedStunHost(std::string_view text)
{
    std::string host = js::lowerForMatching(js::jsTrim(text));
    if (host.size() > STUN_HOST_MAX || !std::all_of(host.begin(), host.end(), stunHostCharacter))
        return std::nullopt;
    if (!host.empty() && (host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-'))
        return std::nullopt;
    return host;
}

std::string readStunHost(KeyValueStore& store)
{
    auto stored = store.get(REMOTE_STUN_HOST_KEY);
    auto host = stored ? checkedStunHost(*stored) : std::nullopt;
    return host.value_or("");
}

std::string stunServerUrl(std::string_view host)
{
    return host.empty() ? std::string() : "stun://" + std::string(host) + ":" + std::to_string(STUN_PORT);
}

} // namespace zornes::phone_remote
