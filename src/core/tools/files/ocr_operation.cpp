/*
 * Recognises text by decoding the image to raw pixels and handing them to a tesseract engine kept
 * for the requested languages. The code is normalised first, so that different spellings of one
 * set share an engine. One mutex covers both the list of engines and their use, so an engine
 * cannot be dropped while it is reading an image.
 */
#include "core/tools/files/ocr_operation.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/result.hpp"
#include "core/tools/files/image_operations.hpp"

#include <tesseract/baseapi.h>

#include <cstdlib>
#include <algorithm>
#include <list>
#include <memory>
#include <mutex>

namespace zornes::tools {

namespace {

// Only "a" to "z" pass; capitals, digits, dots and slashes are refused, and so is an empty text.
bool isLetters(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

/// One code: three letters, then optionally "_" and letters.
bool isOneCode(std::string_view code)
{
    if (code.size() < 3 || !isLetters(code.substr(0, 3)))
        return false;
    if (code.size() == 3)
        return true;
    // "chi_sim" passes; "engl" fails for want of the underscore, and "chi_" because nothing
    // follows it.
    return code[3] == '_' && isLetters(code.substr(4));
}

struct LoadedEngine {
    std::string lang;
    std::unique_ptr<tesseract::TessBaseAPI> engine;
};

std::mutex g_engineMutex;
/// The last used first.
std::list<LoadedEngine> g_engines;

/// The engine of the normalised `lang`, loaded on first use. Call with g_engineMutex held.
tesseract::TessBaseAPI& engineFor(const std::string& lang)
{
    auto found = std::find_if(g_engines.begin(), g_engines.end(), [&](const auto& e) { return e.lang == lang; });
    if (found != g_engines.end()) {
        // Moves the list node to the front without moving the engine, so the order stays last used
        // first.
        g_engines.splice(g_engines.begin(), g_engines, found);
        return *g_engines.front().engine;
    }
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(nullptr, lang.c_str()) != 0)
        throw CoreError("ocr_failed", "The OCR language \"" + lang + "\" is not installed.");
    // Room is made only after the new engine has loaded, so a language that fails to load pushes
    // none out. With three kept, the one at the back goes before the fourth enters.
    while (g_engines.size() >= OCR_ENGINES_KEPT)
        g_engines.pop_back();
    // The engines go before the engine's own shared data does, which it made during the first load.
    static std::once_flag releaseAtExit;
    // Exit handlers and static destructors run in reverse order of registration, so registering
    // after the first successful Init is what makes this one run earlier.
    std::call_once(releaseAtExit, [] {
        std::atexit([] {
            std::lock_guard lock(g_engineMutex);
            g_engines.clear();
        });
    });
    g_engines.push_front(LoadedEngine{lang, std::move(engine)});
    return *g_engines.front().engine;
}

} // namespace

bool isOcrLanguageCode(const std::string& lang)
{
    size_t start = 0;
    while (true) {
        // "eng+deu" is read as "eng" up to the plus at 3, then "deu" from 4. A plus at either end
        // or two in a row leaves an empty part, which is refused.
        size_t plus = lang.find('+', start);
        std::string_view code = std::string_view(lang).substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!isOneCode(code))
            return false;
        if (plus == std::string::npos)
            return true;
        start = plus + 1;
    }
}

std::string normalizeOcrLanguages(const std::string& lang)
{
    if (!isOcrLanguageCode(lang))
        return {};
    std::vector<std::string_view> seen;
    std::string normalized;
    size_t start = 0;
    while (start <= lang.size()) {
        // For the last code this is the end of the text, so `start` then passes the end and the
        // loop stops.
        size_t plus = std::min(lang.find('+', start), lang.size());
        std::string_view code = std::string_view(lang).substr(start, plus - start);
        if (std::find(seen.begin(), seen.end(), code) == seen.end()) {
            seen.push_back(code);
            normalized += (normalized.empty() ? "" : "+") + std::string(code);
        }
        start = plus + 1;
    }
    return normalized;
}

std::vector<std::string> loadedOcrEngines()
{
    std::lock_guard lock(g_engineMutex);
    std::vector<std::string> codes;
    for (const auto& loaded : g_engines)
        codes.push_back(loaded.lang);
    return codes;
}

Json ocrImage(const InputFile& file, const std::string& lang, const FileLimits& limits)
{
    const std::string code = normalizeOcrLanguages(lang);
    if (code.empty())
        throw CoreError("bad_input", "The OCR language \"" + lang + "\" is not a language code like \"eng\".");
    // Decoded before the lock is taken, so a slow or broken image does not hold up other
    // recognitions.
    DecodedImage image = decodeImage(file, limits);
    std::lock_guard lock(g_engineMutex);
    tesseract::TessBaseAPI& engine = engineFor(code);
    engine.SetImage(image.pixels.data(), image.width, image.height, image.bands, image.width * image.bands);
    // This call runs the recognition, so it must come before the confidence is read, and Clear
    // after both. The array it returns belongs to the caller. Clear drops the image and results
    // but keeps the language loaded for the next call.
    std::unique_ptr<char[]> text(engine.GetUTF8Text());
    const int confidence = engine.MeanTextConf();
    engine.Clear();
    if (!text)
        throw CoreError("ocr_failed", "The text of the image \"" + file.name + "\" could not be recognised.");
    // A negative confidence is reported as 0.
    return Json{{"text", js::jsTrim(text.get())}, {"confidence", confidence < 0 ? 0 : confidence}};
}

} // namespace zornes::tools
