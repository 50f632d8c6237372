#include "core/phone_remote/enhance_pacing.hpp"

namespace zornes::phone_remote {

namespace {

constexpr std::chrono::hours WINDOW{1};

} // namespace

std::chrono::milliseconds EnhancePacing::waitAt(Clock::time_point now) const
{
    if (m_starts.empty())
        return std::chrono::milliseconds(0);
    const auto turn = m_starts.back() + m_limits.gap;
    return turn > now ? std::chrono::ceil<std::chrono::milliseconds>(turn - now) : std::chrono::milliseconds(0);
}

std::optional<std::string> EnhancePacing::refusalAt(Clock::time_point now)
{
    while (!m_starts.empty() && m_starts.front() + WINDOW <= now)
        m_starts.pop_front();
    if (m_starts.size() < m_limits.perHour)
        return std::nullopt;
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(m_starts.front() + WINDOW - now).count();
    return "The phone has asked for " + std::to_string(m_limits.perHour) +
           " prompt enhancements within the hour, the most allowed. Try again in " + std::to_string(minutes) + " min.";
}

void EnhancePacing::started(Clock::time_point now)
{
    m_starts.push_back(now);
}

} // namespace zornes::phone_remote
