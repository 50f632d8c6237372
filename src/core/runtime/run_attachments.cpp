/*
 * Turns a run's files into attachment records and holds them per run until they are cleared. Each
 * file is classified by media type and then by name, checked for size, read and encoded as a data
 * URL; a file that fails a step is left out and the others go on. The pool variant runs this same
 * reading on a worker, while the map of finished lists is separate and shares each list as an
 * immutable object.
 */
#include "core/runtime/run_attachments.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/runtime/data_url.hpp"

namespace zornes::runtime {
namespace {

constexpr std::string_view RUN_ATTACHMENTS_LOG = "[kestrivelDagRouting]";

bool endsWith(const std::string& text, std::string_view tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::optional<std::string> kestrivelAttachmentKind(std::string_view rawMime, std::string_view rawName)
{
    const std::string mime = js::lowerForMatching(rawMime);
    const std::string name = js::lowerForMatching(rawName);
    if (mime.rfind("image/", 0) == 0 && mime != "image/svg+xml")
        return "image";
    if (mime.rfind("audio/", 0) == 0)
        return "audio";
    if (mime.rfind("video/", 0) == 0)
        return "video";
    if (mime == "application/pdf" || mime == "application/msword" || mime.find("officedocument") != std::string::npos)
        return "document";
    // The name decides when the media type is missing or unspecific. Endings are compared whole,
    // so ".docx" needs its own entry beside ".doc".
    for (std::string_view ext : {".pdf", ".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx"})
        if (endsWith(name, ext))
            return "document";
    return std::nullopt;
}

Json readKestrivelAttachments(const std::vector<AttachmentFile>& files)
{
    Json out = Json::array();
    for (const auto& file : files) {
        // The cap counts records made, so skipped files use up no place.
        if (out.size() >= MAX_RUN_ATTACHMENTS)
            break;
        auto kind = kestrivelAttachmentKind(file.mime, file.name);
        if (!kind)
            continue;
        // Checked before reading, so an oversized file is never loaded; a file of exactly the cap
        // passes.
        if (file.size > MAX_ATTACHMENT_BYTES) {
            log::warn(RUN_ATTACHMENTS_LOG, "skipping {}: {} bytes exceeds the {}-byte attachment cap", file.name, file.size,
                      MAX_ATTACHMENT_BYTES);
            continue;
        }
        auto bytes = file.read ? file.read() : std::nullopt;
        if (!bytes) {
            log::warn(RUN_ATTACHMENTS_LOG, "could not read {}", file.name);
            continue;
        }
        // The URL needs some type, so an unknown one gets the generic type here, while the
        // record's own "mime" is left out.
        const std::string mime = file.mime.empty() ? "application/octet-stream" : file.mime;
        Json attachment = Json::object();
        attachment["kind"] = *kind;
        attachment["url"] = encodeDataUrl(mime, *bytes);
        if (!file.mime.empty())
            attachment["mime"] = file.mime;
        attachment["filename"] = file.name;
        out.push_back(std::move(attachment));
    }
    return out;
}

boost::asio::awaitable<Json> readKestrivelAttachmentsOnPool(core::WorkerPool& pool,
                                                            const std::vector<AttachmentFile>& files)
{
    auto reading = pool.run([&files] { return readKestrivelAttachments(files); });
    Json staged = co_await std::move(reading);
    co_return staged;
}

void RunAttachments::set(const std::string& runId, Json list)
{
    if (runId.empty())
        return;
    if (!list.is_array() || list.empty()) {
        m_byRun.erase(runId);
        return;
    }
    Json kept = Json::array();
    for (size_t i = 0; i < list.size() && i < MAX_RUN_ATTACHMENTS; ++i)
        kept.push_back(std::move(list[i]));
    // A new object replaces the old one instead of changing it, so a task still holding the
    // earlier list keeps it intact.
    m_byRun[runId] = std::make_shared<const Json>(std::move(kept));
}

gateway::SharedAttachments RunAttachments::get(const std::string& runId) const
{
    auto found = m_byRun.find(runId);
    return found == m_byRun.end() ? nullptr : found->second;
}

} // namespace zornes::runtime
