#pragma once
// File names of the agent tools: a model-chosen name reduced to a safe base
// name, a name's extension, a name with another extension, and the media type
// an extension stands for. Pure; any thread.

#include <string>
#include <string_view>

namespace zornes::tools {

/// The last path segment of `name` without control characters; "." and ".."
/// segments are dropped. `fallback` when nothing is left.
std::string safeBaseName(std::string_view name, std::string_view fallback);

/// The text from the last "." when that dot is not the first character, else empty.
std::string extensionOf(std::string_view name);

/// The name up to its extension's dot, then "." and `extension`.
std::string withExtension(std::string_view name, std::string_view extension);

/// "image/png" for ".png" and so on; "application/octet-stream" for others. Case-insensitive.
std::string mimeTypeForName(std::string_view name);

} // namespace zornes::tools
