// The sandbox's command line.
#include "core/tools/code/python_sandbox.hpp"

#include "core/foundation/json.hpp"

namespace zornes::tools::code {

std::vector<std::string> sandboxOptions(const std::string& bubblewrap, const SandboxLimits& limits)
{
    const std::string scratch(SANDBOX_SCRATCH);
    return {
        bubblewrap,
        "--unshare-all",
        "--die-with-parent",
        "--new-session",
        "--cap-drop", "ALL",
        "--ro-bind", "/usr", "/usr",
        "--symlink", "usr/lib", "/lib",
        "--symlink", "usr/lib64", "/lib64",
        "--symlink", "usr/bin", "/bin",
        // Library links (BLAS through alternatives), the loader cache, fonts and matplotlib's defaults.
        "--ro-bind-try", "/etc/alternatives", "/etc/alternatives",
        "--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache",
        "--ro-bind-try", "/etc/fonts", "/etc/fonts",
        "--ro-bind-try", "/etc/matplotlibrc", "/etc/matplotlibrc",
        "--dev", "/dev",
        "--size", std::to_string(limits.sharedMemoryBytes), "--tmpfs", "/dev/shm",
        "--remount-ro", "/dev",
        "--proc", "/proc",
        // matplotlib's and fontconfig's caches live in /tmp.
        "--size", std::to_string(limits.tmpBytes), "--tmpfs", "/tmp",
        "--size", std::to_string(limits.scratchBytes), "--tmpfs", scratch,
        "--chdir", scratch,
        "--clearenv",
        "--setenv", "PATH", "/usr/bin",
        "--setenv", "LANG", "C.UTF-8",
    };
}

std::vector<std::string> pythonSandboxCommand(const PythonSandboxOptions& options, std::string_view workerSource)
{
    Json limits = {{"cpuSeconds", options.limits.cpuSeconds},
                   {"addressSpaceBytes", options.limits.addressSpaceBytes},
                   {"processes", options.limits.processes},
                   {"fileSizeBytes", options.limits.fileSizeBytes}};
    std::vector<std::string> command = sandboxOptions(options.bubblewrap, options.limits);
    command.insert(command.end(), {
        "--setenv", "MPLCONFIGDIR", "/tmp/matplotlib",
        "--setenv", "MPLBACKEND", "Agg",
        "--setenv", "XDG_CACHE_HOME", "/tmp/cache",
        "--setenv", "OPENBLAS_NUM_THREADS", "1",
        "--setenv", "PYTHONDONTWRITEBYTECODE", "1",
        "--",
        options.python,
        "-I",
        "-c", std::string(workerSource),
        dumpJson(limits),
    });
    return command;
}

std::vector<std::string> pythonSandboxEnvironment()
{
    return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
}

} // namespace zornes::tools::code
