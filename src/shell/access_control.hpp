#pragma once
// The permission list: which facility operations ("facility|operation") the
// pages may call. Built once from the configuration; read-only afterwards, so
// any thread may ask.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::shell {

class AccessControl {
public:
    explicit AccessControl(const std::vector<std::string>& operations);

    bool allows(std::string_view operation) const;

private:
    std::set<std::string, std::less<>> m_operations;
};

} // namespace zornes::shell
