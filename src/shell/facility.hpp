#pragma once
// A facility the shell lends to the pages (`shell`, `dialog`, `fs`, `http`,
// `updater`) and the registry that keeps them in their registration order.
// Main thread.

#include "shell/reply.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace zornes::shell {

class Facility {
public:
    virtual ~Facility() = default;

    /// The prefix of its operations, as in "dialog|save".
    virtual std::string_view name() const = 0;

    /// Runs one operation; false when the facility has no such operation (the
    /// reply is then left to the caller). A true answer owns the reply.
    virtual bool call(std::string_view operation, const nlohmann::json& args, Reply& reply) = 0;
};

class FacilityRegistry {
public:
    /// Adds a facility; a second one of the same name is a programming error.
    void add(std::unique_ptr<Facility> facility);

    Facility* find(std::string_view name) const;

    /// Names in registration order.
    std::vector<std::string_view> names() const;

private:
    std::vector<std::unique_ptr<Facility>> m_facilities;
};

} // namespace zornes::shell
