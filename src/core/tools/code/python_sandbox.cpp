// The sandbox's command line.
#include "core/tools/code/python_sandbox.hpp"

#include "core/foundation/json.hpp"

namespace zornes::tools::code {

// Builds argument vectors and a small environment, and starts nothing itself. pythonSandboxCommand
// adds the Python worker's own binds, variables and program to the common list made by
// sandboxCommand. Bubblewrap applies its options from left to right, so their order matters: each
// --size belongs to the --tmpfs after it, and /dev is made read-only only after /dev/shm is
// mounted on it, which stays writable.
std::vector<std::string> sandboxCommand(const std::string& bubblewrap, const SandboxLimits& limits,
                                        const std::vector<std::string>& options,
                                        const std::vector<std::string>& program)
{
    const std::string scratch(SANDBOX_SCRATCH);
    std::vector<std::string> command = {
        bubblewrap,
        "--unshare-all",
        "--die-with-parent",
        "--new-session",
        "--cap-drop", "ALL",
        "--ro-bind", "/usr", "/usr",
        "--symlink", "usr/lib", "/lib",
        "--symlink", "usr/lib64", "/lib64",
        "--symlink", "usr/bin", "/bin",
        // Library links (BLAS through alternatives) and the loader cache.
        "--ro-bind-try", "/etc/alternatives", "/etc/alternatives",
        "--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache",
        "--dev", "/dev",
        "--size", std::to_string(limits.sharedMemoryBytes), "--tmpfs", "/dev/shm",
        "--remount-ro", "/dev",
        "--proc", "/proc",
        "--size", std::to_string(limits.tmpBytes), "--tmpfs", "/tmp",
        "--size", std::to_string(limits.scratchBytes), "--tmpfs", scratch,
        "--chdir", scratch,
        "--clearenv",
        "--setenv", "PATH", "/usr/bin",
        "--setenv", "LANG", "C.UTF-8",
    };
    // The caller's options come after --clearenv, so the variables they set survive it. The "--"
    // ends bubblewrap's options, so program arguments such as -I are not taken for them.
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("--");
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

std::vector<std::string> pythonSandboxCommand(const PythonSandboxOptions& options, std::string_view workerSource)
{
    // Only the limits the worker sets on itself go into this JSON, which becomes the last argument
    // after the source. The mount sizes are left out because bubblewrap enforces them through
    // --size.
    Json limits = {{"cpuSeconds", options.limits.cpuSeconds},
                   {"addressSpaceBytes", options.limits.addressSpaceBytes},
                   {"processes", options.limits.processes},
                   {"fileSizeBytes", options.limits.fileSizeBytes}};
    return sandboxCommand(options.bubblewrap, options.limits,
        {
            // Fonts and matplotlib's defaults; its and fontconfig's caches live in /tmp.
            "--ro-bind-try", "/etc/fonts", "/etc/fonts",
            "--ro-bind-try", "/etc/matplotlibrc", "/etc/matplotlibrc",
            "--setenv", "MPLCONFIGDIR", "/tmp/matplotlib",
            "--setenv", "MPLBACKEND", "Agg",
            "--setenv", "XDG_CACHE_HOME", "/tmp/cache",
            "--setenv", "OPENBLAS_NUM_THREADS", "1",
            "--setenv", "PYTHONDONTWRITEBYTECODE", "1",
        },
        {options.python, "-I", "-c", std::string(workerSource), dumpJson(limits)});
}

std::vector<std::string> pythonSandboxEnvironment()
{
    // Entries have the NAME=value form that execve expects.
    return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
}

} // namespace zornes::tools::code
