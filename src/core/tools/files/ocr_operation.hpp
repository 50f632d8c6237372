#pragma once
// Text recognition in an image with tesseract. The language code is checked
// before it names a data file; one engine per language is loaded on first use
// and kept, and recognitions run one at a time. Blocking: call on a worker thread.

#include "core/foundation/json.hpp"
#include "core/tools/files/file_limits.hpp"
#include "core/tools/files/input_file.hpp"

#include <string>

namespace zornes::tools {

/// Whether `lang` is a language code like "eng", "chi_sim" or "eng+deu".
bool isOcrLanguageCode(const std::string& lang);

/// {text (trimmed), confidence (0 to 100)}.
Json ocrImage(const InputFile& file, const std::string& lang, const FileLimits& limits);

} // namespace zornes::tools
