#pragma once
// The pieces of one HTTP exchange that the connection, the body reader and
// the client share: the request's target, the failures an exchange throws, and
// its deadline (an overall limit and each step's allowance). Internal to the
// HTTP client; core thread, like the client.

#include "core/net/http_message.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::net {

using Clock = std::chrono::steady_clock;

struct Target {
    bool tls = false;
    std::string host;
    std::string port;
    std::string pathAndQuery;
    /// scheme://host:port, for comparing origins across redirects.
    std::string origin;
    /// Host header value.
    std::string hostHeader;
};

/// The text in ASCII lower case.
std::string lower(std::string_view text);

/// Throws NetworkError with `failure`, naming the URL.
[[noreturn]] void fail(NetworkFailure failure, std::string_view url, std::string_view detail);

/// The target of an http(s) URL; throws InvalidUrl for anything else.
Target parseTarget(const std::string& url);

inline bool isCancellation(const boost::system::error_code& ec)
{
    return ec == boost::asio::error::operation_aborted;
}

/// Ends the exchange as a cancelled wait.
[[noreturn]] inline void throwCancelled()
{
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

/// Limits of one exchange: an overall deadline and the allowance of each step.
class Deadline {
public:
    /// When a step started at `start` runs out, which limit that is, and what it allowed.
    struct Expiry {
        std::optional<Clock::time_point> at;
        TimeoutPhase phase = TimeoutPhase::None;
        std::chrono::milliseconds allowance = NO_TIMEOUT;
    };

    Deadline(std::chrono::milliseconds total, std::chrono::milliseconds idle) : m_idle(idle), m_total(total)
    {
        if (total > NO_TIMEOUT)
            m_end = Clock::now() + total;
    }

    /// The step of `phase` allowed `step` (NO_TIMEOUT: only the overall deadline), started at `start`.
    Expiry expiry(Clock::time_point start, std::chrono::milliseconds step, TimeoutPhase phase) const
    {
        Expiry e{std::nullopt, phase, step};
        if (step > NO_TIMEOUT)
            e.at = start + step;
        if (m_end && (!e.at || *m_end < *e.at))
            e = Expiry{m_end, TimeoutPhase::Total, m_total};
        return e;
    }

    Expiry idleExpiry(Clock::time_point start) const { return expiry(start, m_idle, TimeoutPhase::Idle); }

    /// Arms the stream for one step and remembers which limit will run out first.
    void arm(boost::beast::tcp_stream& stream, std::chrono::milliseconds step, TimeoutPhase phase)
    {
        Expiry e = expiry(Clock::now(), step, phase);
        ranOut(e);
        if (e.at)
            stream.expires_at(*e.at);
        else
            stream.expires_never();
    }

    void armIdle(boost::beast::tcp_stream& stream, TimeoutPhase phase) { arm(stream, m_idle, phase); }

    /// Records the limit a wait ran out of, for `timedOut`.
    void ranOut(const Expiry& e)
    {
        m_phase = e.phase;
        m_allowance = e.allowance;
    }

    /// Fails with the wait that the last armed step ran out of.
    [[noreturn]] void timedOut(std::string_view url, std::string_view detail) const
    {
        throw NetworkError(NetworkFailure::Timeout, "Failed to fetch " + displayUrl(url) + ": " + std::string(detail),
                           m_phase, m_allowance);
    }

private:
    std::chrono::milliseconds m_idle;
    std::chrono::milliseconds m_total;
    std::optional<Clock::time_point> m_end;
    TimeoutPhase m_phase = TimeoutPhase::None;
    std::chrono::milliseconds m_allowance = NO_TIMEOUT;
};

} // namespace zornes::net
