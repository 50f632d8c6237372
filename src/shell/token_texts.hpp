#pragma once
// Texts the page channels keep apart from a message for their size, each
// under a random token of its own: taken once, and dropped when the page goes
// or when nobody took it within a bound, so an answer the page never fetched
// does not stay in memory. A text is kept whole (`TokenTexts`) or in the
// chunks it was read in (`TokenChunks`). Any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zornes::shell {

template <class Text>
class TokenStore {
public:
    using Clock = std::chrono::steady_clock;

    explicit TokenStore(Clock::duration bound, std::function<Clock::time_point()> now = Clock::now);

    /// Keeps `text` and gives its token (64 hex digits); drops what outlived the bound first.
    std::string keep(Text text);
    /// The text under `token`, no longer kept; null for a token unknown, already taken or dropped.
    std::shared_ptr<const Text> take(std::string_view token);
    /// Drops every text kept longer than the bound.
    void drop_stale();
    void clear();
    std::size_t size() const;

private:
    struct Kept {
        std::shared_ptr<const Text> text;
        Clock::time_point since;
    };

    void drop_stale_locked(Clock::time_point now);

    const Clock::duration m_bound;
    const std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Kept> m_kept;
};

using TokenTexts = TokenStore<std::string>;
using TokenChunks = TokenStore<std::vector<std::string>>;

} // namespace zornes::shell
