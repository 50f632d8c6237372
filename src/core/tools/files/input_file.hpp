#pragma once
// A file handed to a tool operation: the resolved {name, data, mimeType} of a
// file reference in the model's arguments, with `data` as the bytes themselves
// (a binary value), Base64 or a data URL. A reference the caller could not resolve has no data and is refused.
// Bytes held as a binary value move out of the arguments into the file, so
// a call holds each file once. Any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::tools {

struct InputFile {
    std::string name;
    std::vector<uint8_t> data;
    std::string mimeType;
};

/// The file at `payload[field]`, its binary data moved out of `payload`; throws naming the file when it
/// carries no readable data.
InputFile takeInputFile(Json& payload, std::string_view field);

/// The files at `payload[field]` (a list), taken as `takeInputFile` takes one; throws when it is missing,
/// empty or a file is unreadable.
std::vector<InputFile> takeInputFiles(Json& payload, std::string_view field);

} // namespace zornes::tools
