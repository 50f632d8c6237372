#pragma once
// One job of the document worker and its answer, and how both travel over
// the worker's pipes: a JSON header line, then the bytes of each file the
// header lists, back to back. Pure; any thread.

#include "core/foundation/json.hpp"
#include "core/tools/files/file_limits.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zornes::tools::documents {

/// A file going to the worker or coming back from it.
struct DocumentFile {
    std::string name;
    std::string mimeType;
    std::vector<uint8_t> data;
    /// What the operation said about a file it made (null for inputs).
    Json metadata = nullptr;
};

/// `op` names the operation ("pdf_text", "pdf_extract_text", "pdf_split", "image_ocr", ...); `args` its
/// checked arguments and the caps it holds to.
struct DocumentJob {
    std::string op;
    Json args = Json::object();
    std::vector<DocumentFile> files;
};

/// What the worker answered: its value and files, or the operation's own refusal (`code`, `error`).
struct DocumentAnswer {
    bool ok = false;
    Json value = nullptr;
    std::vector<DocumentFile> files;
    std::string code;
    std::string error;
    /// The worker went past its memory limit: it ends after this answer.
    bool breached = false;
};

/// The header line of a job or answer: everything but the files' bytes, with each file's size.
Json jobHeader(const DocumentJob& job);
Json answerHeader(const DocumentAnswer& answer);

/// A job or answer from its header, its files sized but without their bytes; throws std::runtime_error
/// when the header is not one.
DocumentJob jobFromHeader(const Json& header);
DocumentAnswer answerFromHeader(const Json& header);

/// The bytes the header's files announce in all.
int64_t announcedBytes(const Json& header);

/// The caps a job carries in `args.limits`, over the defaults.
FileLimits limitsOf(const Json& args);
/// The same caps as a job carries them.
Json limitsJson(const FileLimits& limits);

} // namespace zornes::tools::documents
