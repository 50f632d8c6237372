#pragma once
// The folders the pages' file access may reach (home, desktop, documents,
// downloads) and the files the user handed over through the open and save
// dialogs. A path is resolved first (".." and symbolic links), then compared
// with each folder by whole components. Main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zornes::shell {

/// The folder a scope variable ("$HOME", "$DESKTOP", "$DOCUMENT", "$DOWNLOAD")
/// stands for, or nothing when it is unset.
using ScopeVariables = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

/// The variables of this user's session (GLib's home and XDG user folders).
ScopeVariables session_scope_variables();

/// The path with "." and ".." removed and every symbolic link followed. The
/// file itself may be missing when `allow_missing` is set, but its folder must
/// exist and a dangling link is refused. Nothing when it cannot be resolved.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path, bool allow_missing);

/// True when `path` is `root` or lies below it, compared by whole components.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

class FileScope {
public:
    /// Patterns as in the configuration ("$HOME/**"); unset variables are skipped.
    FileScope(const std::vector<std::string>& patterns, const ScopeVariables& variables);

    /// The resolved path when it lies inside one of the folders.
    std::optional<std::filesystem::path> admit(const std::filesystem::path& path, bool allow_missing) const;

    const std::vector<std::filesystem::path>& roots() const { return m_roots; }

private:
    std::vector<std::filesystem::path> m_roots;
};

/// Files the user picked: reads only from what the open dialog returned,
/// writes only to what the save dialog returned. Paths are kept resolved.
/// An observer (the core's own list of handed-over files) learns each grant.
class FileGrants {
public:
    using Observer = std::function<void(const std::filesystem::path& resolved, bool write)>;

    void observe(Observer observer) { m_observer = std::move(observer); }
    void grant_read(const std::filesystem::path& resolved)
    {
        m_read.insert(resolved);
        if (m_observer)
            m_observer(resolved, false);
    }
    void grant_write(const std::filesystem::path& resolved)
    {
        m_write.insert(resolved);
        if (m_observer)
            m_observer(resolved, true);
    }
    bool may_read(const std::filesystem::path& resolved) const { return m_read.contains(resolved); }
    bool may_write(const std::filesystem::path& resolved) const { return m_write.contains(resolved); }

private:
    std::set<std::filesystem::path> m_read;
    std::set<std::filesystem::path> m_write;
    Observer m_observer;
};

} // namespace zornes::shell
