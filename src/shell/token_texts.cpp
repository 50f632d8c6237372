/*
 * Holds texts under random tokens until they are taken, cleared or found too old. No timer runs
 * here: age is looked at when another text is kept, when one is taken and when the owner asks for
 * a sweep. One mutex guards the map.
 */
#include "shell/token_texts.hpp"

#include "core/foundation/sources.hpp"

namespace zornes::shell {

template <class Text>
TokenStore<Text>::TokenStore(Clock::duration bound, std::function<Clock::time_point()> now)
    : m_bound(bound), m_now(std::move(now))
{
}

template <class Text>
std::string TokenStore<Text>::keep(Text text)
{
    // The token is drawn and the text moved to the heap before locking, so other threads wait only
    // for the map work.
    std::string token = secureRandomHex(32);
    auto kept = std::make_shared<const Text>(std::move(text));
    std::lock_guard lock(m_mutex);
    const auto now = m_now();
    drop_stale_locked(now);
    m_kept.insert_or_assign(token, Kept{std::move(kept), now});
    return token;
}

template <class Text>
std::shared_ptr<const Text> TokenStore<Text>::take(std::string_view token)
{
    std::lock_guard lock(m_mutex);
    auto it = m_kept.find(std::string(token));
    if (it == m_kept.end())
        return nullptr;
    auto text = std::move(it->second.text);
    // Age is judged again here, so a stale text no sweep has reached yet is erased and answered
    // with null.
    const bool stale = m_now() - it->second.since > m_bound;
    m_kept.erase(it);
    return stale ? nullptr : text;
}

template <class Text>
void TokenStore<Text>::drop_stale()
{
    std::lock_guard lock(m_mutex);
    drop_stale_locked(m_now());
}

template <class Text>
void TokenStore<Text>::drop_stale_locked(Clock::time_point now)
{
    std::erase_if(m_kept, [&](const auto& entry) { return now - entry.second.since > m_bound; });
}

template <class Text>
void TokenStore<Text>::clear()
{
    std::lock_guard lock(m_mutex);
    m_kept.clear();
}

template <class Text>
std::size_t TokenStore<Text>::size() const
{
    std::lock_guard lock(m_mutex);
    return m_kept.size();
}

template class TokenStore<std::string>;
template class TokenStore<std::vector<std::string>>;

} // namespace zornes::shell
