#pragma once
// Helpers of the code runtime tests: a temporary folder, a runtime
// configuration, and what procfs says about a process and its children.

#include "core/tools/code/python_runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <signal.h>
#include <string>
#include <sys/types.h>

namespace zornes::tools::code::testing {

/// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zornes-code-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline PythonRuntimeConfig testConfig(std::chrono::milliseconds runTimeout = std::chrono::milliseconds(60'000))
{
    PythonRuntimeConfig config;
    config.runTimeout = [runTimeout] { return runTimeout; };
    return config;
}

inline bool processExists(pid_t pid)
{
    // A zombie has exited; it only waits to be reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

/// Every live process descended from `pid`, read from procfs.
inline std::set<pid_t> descendantsOf(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size() || line[close + 2] == 'Z')
            continue;
        pid_t parent = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
        children.emplace(parent, static_cast<pid_t>(std::atoi(name.c_str())));
    }
    std::set<pid_t> found;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        pid_t next = queue.back();
        queue.pop_back();
        auto [begin, end] = children.equal_range(next);
        for (auto it = begin; it != end; ++it)
            if (found.insert(it->second).second)
                queue.push_back(it->second);
    }
    return found;
}

} // namespace zornes::tools::code::testing
