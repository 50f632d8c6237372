#include "core/artifacts/include_budget.hpp"

namespace zornes::artifacts {

bool IncludeAllowance::hold(std::size_t bytes)
{
    const std::size_t others = m_budget.held - m_held;
    if (bytes > m_held && (others > m_budget.max || bytes > m_budget.max - others))
        return false;
    m_budget.held = others + bytes;
    m_held = bytes;
    return true;
}

std::string IncludeAllowance::refusal() const
{
    constexpr std::size_t MEGABYTE = 1024 * 1024;
    return "the bundle's includes would pass " + (m_budget.max >= MEGABYTE ? std::to_string(m_budget.max / MEGABYTE) + " MB"
                                                                            : std::to_string(m_budget.max) + " bytes");
}

} // namespace zornes::artifacts
