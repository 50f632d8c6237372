#pragma once
// `inlineAttachments`: the text block that lists every file attached in the
// composer and inlines the text-like ones into the prompt, within a per-file
// and a total budget (counted in UTF-16 units). Pure; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zornes::planning {

inline constexpr int64_t kAttachmentFileLimit = 12'000;
inline constexpr int64_t kAttachmentTotalLimit = 60'000;

/// One attached file as the page hands it over.
struct Attachment {
    std::string name;
    /// Empty when the file has none.
    std::string mediaType;
    uint64_t size = 0;
    /// The decoded text; none when the file could not be read.
    std::optional<std::string> text;
};

/// Whether the file's name or media type marks it as text to inline.
bool isTextLikeAttachment(const Attachment& file);

/// "0 B", "1.5 KB", "2.0 MB".
std::string formatAttachmentSize(uint64_t bytes);

/// The manifest and inlined texts; empty for no files.
std::string inlineAttachments(const std::vector<Attachment>& files);

/// A file size the page sent: whole bytes held to the range of int64; 0 for anything else or below 1.
uint64_t attachmentSizeOf(const Json& size);

/// Reads {name, type, size, text} (text null or absent when unreadable).
Attachment attachmentFromJson(const Json& value);

} // namespace zornes::planning
