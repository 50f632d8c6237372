#pragma once
// Data URLs ("data:<type>[;base64],<data>") to bytes and back, for attachments
// sent to the runtime and artifacts it returns inline. Pure.

#include <optional>
#include <string>
#include <string_view>

namespace zornes::runtime {

struct DataUrlContent {
    std::string mime;
    std::string bytes;
};

/// The bytes and media type of a data URL; nothing when it is not a readable one.
std::optional<DataUrlContent> decodeDataUrl(std::string_view url);
/// "data:" + mime + ";base64," + the bytes in base64.
std::string encodeDataUrl(std::string_view mime, std::string_view bytes);

} // namespace zornes::runtime
