// The header lines of the document worker's jobs and answers.
#include "core/tools/documents/document_job.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace zornes::tools::documents {

namespace {

// Turns jobs and answers into JSON header lines and back, leaving the files' bytes to whoever
// holds the pipe. Writing goes through filesHeader, which records sizes; reading goes through
// filesOf, which makes zeroed buffers of those sizes for the caller to fill in list order.
// announcedBytes allocates nothing, so a receiver can weigh a header before answerFromHeader makes
// room for its files. limitsJson and limitsOf make the same round trip for the caps.
Json filesHeader(const std::vector<DocumentFile>& files)
{
    // Starts as an array so that a job without files gives [] and not null, which filesOf would
    // refuse as not a list.
    Json list = Json::array();
    for (const auto& file : files)
        list.push_back({{"name", file.name},
                        {"mimeType", file.mimeType},
                        {"size", static_cast<int64_t>(file.data.size())},
                        {"metadata", file.metadata}});
    return list;
}

/// The listed files with room for their bytes; a size that is not a count is refused.
std::vector<DocumentFile> filesOf(const Json& header)
{
    std::vector<DocumentFile> files;
    const auto found = header.find("files");
    if (found == header.end())
        return files;
    if (!found->is_array())
        throw std::runtime_error("the files of a document header are not a list");
    for (const auto& item : *found) {
        const auto size = item.find("size");
        // The JSON parser stores a non-negative integer as unsigned, so 12 passes while -1, 1.5
        // and "12" are refused. filesHeader stores signed numbers, so its header passes here once
        // dumped and parsed, not straight from memory.
        if (!item.is_object() || size == item.end() || !size->is_number_unsigned())
            throw std::runtime_error("a file of a document header has no size");
        DocumentFile file;
        file.name = item.value("name", "");
        file.mimeType = item.value("mimeType", "");
        file.metadata = item.value("metadata", Json());
        file.data.resize(size->get<std::size_t>());
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace

Json jobHeader(const DocumentJob& job)
{
    return Json{{"op", job.op}, {"args", job.args}, {"files", filesHeader(job.files)}};
}

Json answerHeader(const DocumentAnswer& answer)
{
    Json header = {{"ok", answer.ok}, {"files", filesHeader(answer.files)}};
    // A refusal carries no value, and a success no code or error; answerFromHeader reads the
    // absent keys as null and empty texts.
    if (answer.ok)
        header["value"] = answer.value;
    else
        header.update(Json{{"code", answer.code}, {"error", answer.error}});
    if (answer.breached)
        header["breached"] = true;
    return header;
}

DocumentJob jobFromHeader(const Json& header)
{
    // The order counts: operator[] on a const object needs the key to exist, so contains comes
    // before it.
    if (!header.is_object() || !header.contains("op") || !header["op"].is_string())
        throw std::runtime_error("a document job names no operation");
    DocumentJob job;
    job.op = header["op"].get<std::string>();
    job.args = header.value("args", Json::object());
    job.files = filesOf(header);
    return job;
}

DocumentAnswer answerFromHeader(const Json& header)
{
    if (!header.is_object() || !header.contains("ok") || !header["ok"].is_boolean())
        throw std::runtime_error("a document answer says neither done nor refused");
    DocumentAnswer answer;
    answer.ok = header["ok"].get<bool>();
    answer.value = header.value("value", Json());
    answer.code = header.value("code", "");
    answer.error = header.value("error", "");
    answer.breached = header.value("breached", false);
    answer.files = filesOf(header);
    return answer;
}

int64_t announcedBytes(const Json& header)
{
    // Saturates, so that sizes chosen to wrap around still read as too many.
    constexpr uint64_t MOST = static_cast<uint64_t>(INT64_MAX);
    // Both terms of the sum stay at or below 2^63 - 1, so it reaches at most 2^64 - 2 and fits
    // before min cuts it back. An entry without an unsigned size adds nothing here; filesOf
    // refuses it later.
    uint64_t total = 0;
    if (header.is_object() && header.contains("files") && header["files"].is_array())
        for (const auto& item : header["files"])
            if (item.is_object() && item.contains("size") && item["size"].is_number_unsigned())
                total = std::min(MOST, total + std::min(MOST, item["size"].get<uint64_t>()));
    return static_cast<int64_t>(total);
}

FileLimits limitsOf(const Json& args)
{
    FileLimits limits;
    const Json caps = args.value("limits", Json::object());
    // Each cap falls back on its own: limits of {"maxPdfPages": 10} change the page cap and leave
    // the others at their defaults.
    limits.maxImagePixels = caps.value("maxImagePixels", limits.maxImagePixels);
    limits.maxCallPixels = caps.value("maxCallPixels", limits.maxCallPixels);
    limits.maxPdfPages = caps.value("maxPdfPages", limits.maxPdfPages);
    limits.maxOutputBytes = caps.value("maxOutputBytes", limits.maxOutputBytes);
    return limits;
}

Json limitsJson(const FileLimits& limits)
{
    return Json{{"maxImagePixels", limits.maxImagePixels},
                {"maxCallPixels", limits.maxCallPixels},
                {"maxPdfPages", limits.maxPdfPages},
                {"maxOutputBytes", limits.maxOutputBytes}};
}

} // namespace zornes::tools::documents
