#pragma once
// The content type an embedded file is served with, from its name. Any thread.

#include <string_view>

namespace zornes::shell {

/// "text/html" for pages, "text/javascript" for .js and .mjs, and so on;
/// "application/octet-stream" for an unknown kind.
std::string_view content_type_for(std::string_view path);

} // namespace zornes::shell
