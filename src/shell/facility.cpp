/*
 * Keeps the facilities in a vector and finds them by comparing names one after another.
 */
#include "shell/facility.hpp"

#include <stdexcept>
#include <string>

namespace zornes::shell {

void FacilityRegistry::add(std::unique_ptr<Facility> facility)
{
    // Checked before the push, so a throw leaves the registry as it was.
    if (find(facility->name()))
        throw std::logic_error("facility registered twice: " + std::string(facility->name()));
    m_facilities.push_back(std::move(facility));
}

Facility* FacilityRegistry::find(std::string_view name) const
{
    // The registry keeps ownership; the pointer survives growth of the vector, which moves the
    // unique_ptrs and not the facilities.
    for (const auto& facility : m_facilities)
        if (facility->name() == name)
            return facility.get();
    return nullptr;
}

std::vector<std::string_view> FacilityRegistry::names() const
{
    std::vector<std::string_view> out;
    for (const auto& facility : m_facilities)
        out.push_back(facility->name());
    return out;
}

} // namespace zornes::shell
