#pragma once
// Text recognition in an image with tesseract. The language code is checked
// before it names a data file and normalised; an engine per normalised code
// is loaded on first use and the few last used are kept. Recognitions run one
// at a time. Blocking: run in the document worker.

#include "core/foundation/json.hpp"
#include "core/tools/files/file_limits.hpp"
#include "core/tools/files/input_file.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zornes::tools {

/// Whether `lang` is a language code like "eng", "chi_sim" or "eng+deu".
bool isOcrLanguageCode(const std::string& lang);

/// The code an engine is kept under: each language once, in the order first named ("eng+deu+eng" is
/// "eng+deu"); empty when `lang` is not a language code.
std::string normalizeOcrLanguages(const std::string& lang);

/// Engines kept loaded at most; the one used longest ago goes first.
inline constexpr std::size_t OCR_ENGINES_KEPT = 3;

/// The normalised codes of the engines loaded now, the last used first.
std::vector<std::string> loadedOcrEngines();

/// {text (trimmed), confidence (0 to 100)}.
Json ocrImage(const InputFile& file, const std::string& lang, const FileLimits& limits);

} // namespace zornes::tools
