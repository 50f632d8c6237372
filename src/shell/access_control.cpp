/*
 * Holds the configured operation names in an ordered set and answers exact, case-sensitive
 * membership queries.
 */
#include "shell/access_control.hpp"

namespace zornes::shell {

AccessControl::AccessControl(const std::vector<std::string>& operations) : m_operations(operations.begin(), operations.end()) {}

bool AccessControl::allows(std::string_view operation) const
{
    return m_operations.contains(operation);
}

} // namespace zornes::shell
