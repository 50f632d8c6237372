#include "core/runs/workspace/granted_files.hpp"

namespace zornes::runs {

namespace {

/// The path with its folder resolved (the file itself may not exist yet).
std::filesystem::path resolved(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return {};
    std::filesystem::path folder = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    if (error)
        return {};
    std::filesystem::path file = folder / absolute.filename();
    if (std::filesystem::is_symlink(file, error)) {
        file = std::filesystem::canonical(file, error);
        if (error)
            return {};
    }
    return file;
}

} // namespace

void GrantedFiles::grant(const std::filesystem::path& path, bool write)
{
    std::filesystem::path file = resolved(path);
    if (file.empty())
        return;
    std::lock_guard lock(m_mutex);
    (write ? m_write : m_read).insert(file);
}

std::filesystem::path GrantedFiles::admit(const std::filesystem::path& path, bool write) const
{
    std::filesystem::path file = resolved(path);
    if (file.empty())
        return {};
    std::lock_guard lock(m_mutex);
    return (write ? m_write : m_read).contains(file) ? file : std::filesystem::path();
}

} // namespace zornes::runs
