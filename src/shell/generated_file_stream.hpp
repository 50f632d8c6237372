#pragma once
// Opens a produced file ("zornes://files/<id>") as a stream for the scheme
// handler, so the window's thread only opens it: its bytes are read by WebKit
// as it loads them.

#include "shell/gobject_ptr.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zornes::shell {

struct GeneratedFileStream {
    GObjectPtr<GInputStream> stream;
    int64_t length = 0;
    std::string contentType;
};

/// The stream of the file `id` names in `folder`; nothing for an id that names no stored file or a file that cannot be opened.
std::optional<GeneratedFileStream> openGeneratedFile(const std::filesystem::path& folder, std::string_view id);

} // namespace zornes::shell
