/*
 * Carries out four file operations and replies to each before call returns. A handler takes the
 * path from the JSON arguments, has the scope resolve it and then works on the resolved path,
 * while error texts quote the path as it was given. Reading and writing also need a grant for the
 * resolved path; exists needs the scope alone.
 */
#include "shell/file_facility.hpp"

#include "core/foundation/cloexec_file.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace zornes::shell {

namespace fs = std::filesystem;

namespace {

// A missing key, a value of another type and arguments that are not an object all end in the same
// error, since find on a non-object gives end().
zornes::Result<std::string> text_arg(const nlohmann::json& args, const char* key, std::string_view operation)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return error_text("fs " + std::string(operation) + " needs a `" + key + "` text");
    return ok(it->get<std::string>());
}

std::string base64(const std::string& bytes)
{
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

zornes::Result<std::string> unbase64(const std::string& text)
{
    // g_base64_decode accepts anything; check the alphabet first.
    for (char c : text)
        if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=' || c == '\n' || c == '\r'))
            return error_text("fs write_file: `base64` is not Base64");
    gsize length = 0;
    guchar* raw = g_base64_decode(text.c_str(), &length);
    // Built with the length because decoded bytes may contain zeros.
    std::string out(reinterpret_cast<char*>(raw), length);
    g_free(raw);
    return ok(std::move(out));
}

} // namespace

FileFacility::FileFacility(const FileScope& scope, FileGrants& grants) : m_scope(scope), m_grants(grants) {}

bool FileFacility::call(std::string_view operation, const nlohmann::json& args, Reply& reply)
{
    if (operation == "exists")
        reply(exists(args));
    else if (operation == "read_file")
        reply(read(args, false));
    else if (operation == "read_text_file")
        reply(read(args, true));
    else if (operation == "write_file")
        reply(write(args));
    else
        return false;
    return true;
}

zornes::Result<nlohmann::json> FileFacility::exists(const nlohmann::json& args) const
{
    auto path = text_arg(args, "path", "exists");
    if (!path)
        return path.error();
    // Missing files are admitted so that they answer false; a missing folder still answers
    // "forbidden path".
    auto resolved = m_scope.admit(*path, true);
    if (!resolved)
        return error_text("forbidden path: " + *path);
    // With the error code, a failed check becomes false instead of an exception.
    std::error_code ec;
    return ok(nlohmann::json(fs::exists(*resolved, ec)));
}

zornes::Result<nlohmann::json> FileFacility::read(const nlohmann::json& args, bool as_text) const
{
    auto path = text_arg(args, "path", as_text ? "read_text_file" : "read_file");
    if (!path)
        return path.error();
    // The grant is looked up by resolved path, so another spelling or a link to a picked file
    // works too. A picked file deleted since fails to resolve and is reported as forbidden.
    auto resolved = m_scope.admit(*path, false);
    if (!resolved || !m_grants.may_read(*resolved))
        return error_text("forbidden path: " + *path);
    CloexecFile in(*resolved, std::ios::in | std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // Copying an empty file sets the fail bit on `content`, not on `in`, so it reads as empty
    // content and not as an error.
    if (!in && !in.eof())
        return error_text("could not read " + *path + ": " + std::strerror(errno));
    if (as_text)
        return ok(nlohmann::json(content.str()));
    // JSON strings must be UTF-8, which arbitrary bytes need not be.
    return ok(nlohmann::json(base64(content.str())));
}

zornes::Result<nlohmann::json> FileFacility::write(const nlohmann::json& args) const
{
    auto path = text_arg(args, "path", "write_file");
    if (!path)
        return path.error();
    std::string bytes;
    // `base64` wins when both are given; if it is not a text, `contents` is tried.
    if (auto encoded = args.find("base64"); encoded != args.end() && encoded->is_string()) {
        auto decoded = unbase64(encoded->get<std::string>());
        if (!decoded)
            return decoded.error();
        bytes = std::move(*decoded);
    } else if (auto text = args.find("contents"); text != args.end() && text->is_string()) {
        bytes = text->get<std::string>();
    } else {
        return error_text("fs write_file needs `contents` text or `base64` bytes");
    }
    // The target may be new, but its folder must exist. This check comes before the open below,
    // which would already empty an existing file.
    auto resolved = m_scope.admit(*path, true);
    if (!resolved || !m_grants.may_write(*resolved))
        return error_text("forbidden path: " + *path);
    CloexecFile out(*resolved, std::ios::out | std::ios::binary | std::ios::trunc);
    if (out)
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, so that a failure while flushing the last buffered bytes, as on a
    // full disk, reaches the reply.
    out.close();
    if (!out)
        return error_text("could not write " + *path + ": " + std::strerror(errno));
    return ok(nlohmann::json(nullptr));
}

} // namespace zornes::shell
