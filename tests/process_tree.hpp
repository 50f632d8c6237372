#pragma once
// For tests that follow the processes a program starts: what procfs says about
// a process and its children.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zornes::testing {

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

} // namespace zornes::testing
