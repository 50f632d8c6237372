#pragma once
// The file resolver of the tool execution path: each file name a tool call
// names maps to the attachment of that name, as {name, data (the bytes as a
// binary value, never encoded), mimeType}. A name that is not attached stays unresolved, so the tool
// refuses it by name instead of working on another file. Pure; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zornes::runs {

/// A file the user attached to a run.
struct RunAttachment {
    std::string name;
    std::vector<uint8_t> data;
    std::string mimeType;
};

/// {requested name: resolved file} for every name that resolves.
Json resolveAttachments(const std::vector<RunAttachment>& attachments, const std::vector<std::string>& names);

} // namespace zornes::runs
