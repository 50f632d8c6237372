#pragma once
// Helpers of the code runtime tests: a temporary folder and a runtime
// configuration.

#include "core/tools/code/python_runtime.hpp"
#include "process_tree.hpp"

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

using zornes::testing::descendantsOf;
using zornes::testing::processExists;

} // namespace zornes::tools::code::testing
