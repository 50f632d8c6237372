#pragma once
// The command line that runs a worker (the Python one, the JavaScript one
// and the document worker) under bubblewrap: every
// namespace unshared (no network), dying with its parent, /usr read-only,
// no home folder, /dev read-only, and the only writable places (/tmp,
// /dev/shm and the scratch folder that is the working directory) are
// memory file systems of bounded size, gone with the worker. The worker
// applies the resource limits to itself before it reads any code. Pure
// functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools::code {

/// Resource limits of the worker process (hard limits, for its whole life).
struct SandboxLimits {
    /// CPU seconds over the worker's life; a worker past it is killed and restarted.
    int64_t cpuSeconds = 600;
    int64_t addressSpaceBytes = int64_t{3} * 1024 * 1024 * 1024;
    /// Processes of the sandbox's user, the worker included.
    int64_t processes = 64;
    int64_t fileSizeBytes = int64_t{256} * 1024 * 1024;
    /// Sizes of the writable mounts (memory the address-space limit does not count).
    int64_t tmpBytes = int64_t{256} * 1024 * 1024;
    int64_t scratchBytes = int64_t{256} * 1024 * 1024;
    int64_t sharedMemoryBytes = int64_t{64} * 1024 * 1024;
};

struct PythonSandboxOptions {
    std::string bubblewrap = "/usr/bin/bwrap";
    /// Debian's interpreter; it must live under /usr, the only tree the sandbox sees.
    std::string python = "/usr/bin/python3";
    SandboxLimits limits;
};

/// Where the scratch folder appears inside the sandbox.
inline constexpr std::string_view SANDBOX_SCRATCH = "/scratch";

/// The argument vector of a program under bubblewrap with the sandbox above: its common options, then
/// `options` (more binds and variables), then `program` (its argv, the program under /usr or bound in).
std::vector<std::string> sandboxCommand(const std::string& bubblewrap, const SandboxLimits& limits,
                                        const std::vector<std::string>& options,
                                        const std::vector<std::string>& program);

/// The argument vector: bubblewrap's options, then the interpreter running `workerSource`.
std::vector<std::string> pythonSandboxCommand(const PythonSandboxOptions& options, std::string_view workerSource);

/// The environment given to bubblewrap (which clears it again for the worker); the same for every worker.
std::vector<std::string> pythonSandboxEnvironment();

} // namespace zornes::tools::code
