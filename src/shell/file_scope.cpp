/*
 * Turns configured patterns into resolved root folders and admits a path only if it resolves to
 * one of them or to something below. The FileScope constructor resolves each folder once, while
 * admit resolves the asked path at every call and compares through is_within. Both sides pass
 * through resolve_path, so a link leading out of a root is judged by its target.
 */
#include "shell/file_scope.hpp"

#include <glib.h>

#include <algorithm>

namespace zornes::shell {

namespace fs = std::filesystem;

ScopeVariables session_scope_variables()
{
    return [](const std::string& name) -> std::optional<fs::path> {
        const char* dir = nullptr;
        if (name == "$HOME")
            dir = g_get_home_dir();
        else if (name == "$DESKTOP")
            dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
        else if (name == "$DOCUMENT")
            dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        else if (name == "$DOWNLOAD")
            dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        // An unknown name leaves `dir` null and so ends here like an unset folder.
        if (!dir || !*dir)
            return std::nullopt;
        return fs::path(dir);
    };
}

std::optional<fs::path> resolve_path(const fs::path& path, bool allow_missing)
{
    if (path.empty() || !path.is_absolute())
        return std::nullopt;
    std::error_code ec;
    fs::path normal = path.lexically_normal();
    // A trailing slash gives an empty file name: "/home/x/" becomes "/home/x", so the last
    // component is the real name.
    if (normal.filename().empty())
        normal = normal.parent_path();
    // Looks at the link itself, so a dangling link counts as present and fails in canonical
    // instead of passing for a new file.
    auto status = fs::symlink_status(normal, ec);
    if (!ec && fs::exists(status)) {
        // Follows every link, the last one included; a dangling link fails here.
        fs::path resolved = fs::canonical(normal, ec);
        if (ec)
            return std::nullopt;
        return resolved;
    }
    if (!allow_missing)
        return std::nullopt;
    // A new file: its folder must exist, and the name itself is no link.
    fs::path folder = fs::canonical(normal.parent_path(), ec);
    if (ec || !fs::is_directory(folder, ec))
        return std::nullopt;
    fs::path name = normal.filename();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return folder / name;
}

bool is_within(const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue;
        // With root "/home/ann", the path "/home/anna/x" fails at "anna" although the text begins
        // the same; "/home" fails by ending too early.
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

FileScope::FileScope(const std::vector<std::string>& patterns, const ScopeVariables& variables)
{
    for (const auto& pattern : patterns) {
        std::string variable = pattern.substr(0, pattern.find('/'));
        if (pattern != variable + "/**")
            continue;
        auto folder = variables(variable);
        if (!folder)
            continue;
        // A folder that does not exist adds no root, and two variables naming the same folder add
        // one. With no roots, admit refuses every path.
        auto resolved = resolve_path(*folder, false);
        if (resolved && std::find(m_roots.begin(), m_roots.end(), *resolved) == m_roots.end())
            m_roots.push_back(*resolved);
    }
}

std::optional<fs::path> FileScope::admit(const fs::path& path, bool allow_missing) const
{
    auto resolved = resolve_path(path, allow_missing);
    if (!resolved)
        return std::nullopt;
    for (const auto& root : m_roots)
        if (is_within(*resolved, root))
            return resolved;
    return std::nullopt;
}

} // namespace zornes::shell
