/*
 * Stores produced files under 32-digit hex ids and finds them again by id or address. Each file is
 * a pair on disk, the bytes and a side file with the media type; store and keep write the pair
 * through writeStoredFile, and readGeneratedFile goes through locateGeneratedFile to read it back.
 * isFileId guards the ids that come from outside before they become part of a path. Disk errors
 * come back as an empty result or false.
 */
#include "core/tools/generated_file_store.hpp"

#include <memory>

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/logger.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace zornes::tools {

namespace {

bool isFileId(std::string_view id)
{
    // Lowercase only, which matches what sodium_bin2hex writes. With no slash or dot allowed, an
    // accepted id names an entry directly in the folder.
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string freshId()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    // 16 random bytes make 32 hex digits, and sodium_bin2hex adds a terminating zero, hence 33.
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

bool writeFile(const std::filesystem::path& path, const void* data, size_t size)
{
    CloexecFile out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool writeStoredFile(const std::filesystem::path& folder, const std::string& id, const std::vector<uint8_t>& data,
                     const std::string& mimeType)
{
    // Errors of these two calls are not looked at: if the folder is unusable, the writes below
    // fail and report it.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    const std::filesystem::path path = folder / id;
    if (writeFile(path, data.data(), data.size()) && writeFile(folder / (id + ".type"), mimeType.data(), mimeType.size()))
        return true;
    // Removes the bytes when either write failed. A leftover would make keep() see the id as taken
    // and report success.
    std::filesystem::remove(path, error);
    return false;
}

} // namespace

std::optional<std::string> GeneratedFileStore::store(const gateway::GeneratedFile& file) const
{
    const std::string id = freshId();
    // The type is served as the file's content type: anything but a plain type/subtype is not kept.
    const std::string mime = isPlainMimeType(file.mimeType) ? file.mimeType : "";
    // A type that was not kept is stored as an empty side file, which locateGeneratedFile later
    // answers as "application/octet-stream".
    if (!writeStoredFile(m_folder, id, file.data, mime)) {
        log::warn("[generatedFiles]", "the file {} could not be stored in {}", file.name, m_folder.string());
        return std::nullopt;
    }
    return std::string(GENERATED_FILES_ORIGIN) + id;
}

bool GeneratedFileStore::keep(std::string_view id, const StoredFile& file) const
{
    if (!isFileId(id))
        return false;
    std::error_code error;
    // A taken id counts as success and the stored bytes stay as they are, so importing the same
    // file twice is harmless.
    if (std::filesystem::exists(m_folder / std::string(id), error))
        return true;
    if (writeStoredFile(m_folder, std::string(id), file.data, file.mimeType))
        return true;
    log::warn("[generatedFiles]", "the imported file {} could not be stored in {}", id, m_folder.string());
    return false;
}

boost::asio::awaitable<std::optional<std::string>> storeOnWorker(core::WorkerPool& worker, GeneratedFileStore store,
                                                                 gateway::GeneratedFile file)
{
    // The task holds a shared pointer, so copying the task copies the pointer and not the file's
    // bytes.
    auto given = std::make_shared<gateway::GeneratedFile>(std::move(file));
    auto writing = worker.run([store = std::move(store), given] { return store.store(*given); });
    std::optional<std::string> address = co_await std::move(writing);
    co_return address;
}

std::optional<StoredFileLocation> locateGeneratedFile(const std::filesystem::path& folder, std::string_view id)
{
    if (!isFileId(id))
        return std::nullopt;
    StoredFileLocation file{folder / std::string(id), {}};
    std::error_code error;
    if (!std::filesystem::is_regular_file(file.path, error))
        return std::nullopt;
    CloexecFile type(folder / (std::string(id) + ".type"), std::ios::in);
    // A missing or empty side file leaves the type empty, which leads to the default below instead
    // of a failure.
    std::getline(type, file.mimeType);
    if (file.mimeType.empty())
        file.mimeType = "application/octet-stream";
    return file;
}

std::optional<StoredFile> readGeneratedFile(const std::filesystem::path& folder, std::string_view id)
{
    auto location = locateGeneratedFile(folder, id);
    if (!location)
        return std::nullopt;
    CloexecFile in(location->path, std::ios::in | std::ios::binary);
    if (!in)
        return std::nullopt;
    StoredFile file;
    file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    file.mimeType = std::move(location->mimeType);
    return file;
}

std::optional<std::string> generatedFileId(std::string_view address)
{
    if (!address.starts_with(GENERATED_FILES_ORIGIN))
        return std::nullopt;
    std::string_view id = address.substr(GENERATED_FILES_ORIGIN.size());
    return isFileId(id) ? std::optional<std::string>(id) : std::nullopt;
}

bool isPlainMimeType(std::string_view mime)
{
    // "image/png" passes; "/png", "image/" and "a/b/c" fail on the slash tests, and "text/html;
    // charset=utf-8" fails on its semicolon, space and equals sign.
    const size_t slash = mime.find('/');
    return slash != std::string_view::npos && slash > 0 && slash + 1 < mime.size() &&
           mime.find('/', slash + 1) == std::string_view::npos &&
           mime.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.+-/") ==
               std::string_view::npos;
}

std::vector<std::string> generatedFileIdsIn(std::string_view text)
{
    std::vector<std::string> ids;
    for (size_t at = text.find(GENERATED_FILES_ORIGIN); at != std::string_view::npos;
         at = text.find(GENERATED_FILES_ORIGIN, at + 1)) {
        std::string_view rest = text.substr(at + GENERATED_FILES_ORIGIN.size());
        std::string_view id = rest.substr(0, 32);
        // A 33rd hex digit means the text is no id of this store: 40 digits after the origin are
        // skipped, not cut to the first 32. Other characters, such as a closing bracket, simply
        // end the id.
        const bool longer = rest.size() > 32 && std::isxdigit(static_cast<unsigned char>(rest[32]));
        if (isFileId(id) && !longer && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.emplace_back(id);
    }
    return ids;
}

} // namespace zornes::tools
