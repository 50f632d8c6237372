#pragma once
// Where a sandbox binds a program or library from: when this process is root
// the sandbox runs as another user ("nobody"), who may not reach the build
// tree, so the file is copied once per process into a fresh private folder
// under /tmp (made by mkdtemp, owned by root, writable by no one else,
// removed at exit). Any thread.

#include <string>

namespace zornes::tools::code {

/// The path to bind `file` from: `file` itself, or as root its copy readable by the sandbox's user.
/// Throws std::system_error (or std::filesystem::filesystem_error) when the copy cannot be made.
std::string sandboxReadablePath(const std::string& file);

} // namespace zornes::tools::code
