#include "core/tools/generated_file_store.hpp"

#include "core/foundation/logger.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>

namespace zornes::tools {

namespace {

bool isFileId(std::string_view id)
{
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string freshId()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

bool writeFile(const std::filesystem::path& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

} // namespace

std::optional<std::string> GeneratedFileStore::store(const gateway::GeneratedFile& file) const
{
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    const std::string id = freshId();
    const std::filesystem::path path = m_folder / id;
    if (!writeFile(path, file.data.data(), file.data.size()) ||
        !writeFile(m_folder / (id + ".type"), file.mimeType.data(), file.mimeType.size())) {
        log::warn("[generatedFiles]", "the file {} could not be stored in {}", file.name, m_folder.string());
        std::filesystem::remove(path, error);
        return std::nullopt;
    }
    return std::string(GENERATED_FILES_ORIGIN) + id;
}

std::optional<StoredFile> readGeneratedFile(const std::filesystem::path& folder, std::string_view id)
{
    if (!isFileId(id))
        return std::nullopt;
    std::ifstream in(folder / std::string(id), std::ios::binary);
    if (!in)
        return std::nullopt;
    StoredFile file;
    file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ifstream type(folder / (std::string(id) + ".type"));
    std::getline(type, file.mimeType);
    if (file.mimeType.empty())
        file.mimeType = "application/octet-stream";
    return file;
}

} // namespace zornes::tools
