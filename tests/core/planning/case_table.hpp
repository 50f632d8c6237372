#pragma once
// Reads a shared case table (tests/cases/planning/*.json), the same rows the
// page's tests run.

#include "core/foundation/json.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zornes::planning::testing {

inline Json loadCases(const std::string& fileName)
{
    std::string path = std::string(ZORNES_PLANNING_CASES_DIR) + "/" + fileName;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open case table " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

} // namespace zornes::planning::testing
