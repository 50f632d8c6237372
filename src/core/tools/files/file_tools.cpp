#include "core/tools/files/file_tools.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/result.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/tools/files/audio_operation.hpp"
#include "core/tools/files/image_operations.hpp"
#include "core/tools/files/ocr_operation.hpp"
#include "core/tools/files/pdf_operations.hpp"
#include "core/tools/files/zip_operations.hpp"
#include "net_server/async_mutex.hpp"

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

namespace zornes::tools {

namespace {

using gateway::ToolOutput;

// ---- arguments --------------------------------------------------------------

std::optional<double> optionalNumber(const Json& payload, const char* key)
{
    auto found = payload.find(key);
    if (found == payload.end() || found->is_null())
        return std::nullopt;
    if (!found->is_number())
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" must be a number.");
    const double value = found->get<double>();
    if (!std::isfinite(value))
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" must be a finite number.");
    return value;
}

double requiredNumber(const Json& payload, const char* key)
{
    auto value = optionalNumber(payload, key);
    if (!value)
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" is missing.");
    return *value;
}

/// A pixel figure: a whole number within ±1,000,000.
int pixels(double value, const char* key)
{
    if (std::abs(value) > 1'000'000)
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" is out of range.");
    return static_cast<int>(std::lround(value));
}

std::optional<int64_t> positiveWhole(const Json& options, const char* key)
{
    if (!options.is_object())
        return std::nullopt;
    auto value = optionalNumber(options, key);
    if (!value)
        return std::nullopt;
    if (*value <= 0 || std::floor(*value) != *value)
        throw CoreError("bad_input", std::string("The option \"") + key + "\" must be a positive whole number.");
    return clampedInteger(*value);
}

std::string text(const Json& payload, const char* key, const std::string& fallback)
{
    auto found = payload.find(key);
    if (found == payload.end() || found->is_null())
        return fallback;
    if (!found->is_string())
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" must be a text.");
    return found->get<std::string>();
}

std::string requiredText(const Json& payload, const char* key)
{
    std::string value = text(payload, key, "");
    if (value.empty())
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" is missing.");
    return value;
}

bool flag(const Json& payload, const char* key, bool fallback)
{
    auto found = payload.find(key);
    return found != payload.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

/// A page index of a {start, end} range: a whole number from 0 to MAX_PAGE_INDEX.
int64_t pageIndex(const Json& value)
{
    constexpr int64_t MAX_PAGE_INDEX = 1'000'000;
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::floor(number) != number || number < 0 || number > MAX_PAGE_INDEX)
        throw CoreError("bad_input", "A page range's start and end must be whole page indexes from 0 to " +
                                         std::to_string(MAX_PAGE_INDEX) + ".");
    return clampedInteger(value);
}

std::vector<PageRange> pageRanges(const Json& payload)
{
    auto found = payload.find("pageRanges");
    if (found == payload.end() || !found->is_array())
        throw CoreError("bad_input", "The argument \"pageRanges\" must list page ranges like \"1-3\".");
    std::vector<PageRange> ranges;
    for (const auto& item : *found) {
        if (item.is_string())
            ranges.push_back(parsePageRange(item.get<std::string>()));
        else if (item.is_object() && item.contains("start") && item.contains("end") && item["start"].is_number() &&
                 item["end"].is_number())
            ranges.push_back(PageRange{pageIndex(item["start"]), pageIndex(item["end"])});
        else
            throw CoreError("bad_input", "A page range must be a text like \"2-5\".");
    }
    return ranges;
}

ToolOutput fileOutput(gateway::ToolBinary file)
{
    ToolOutput output;
    output.binary = std::move(file);
    return output;
}

ToolOutput filesOutput(std::vector<gateway::ToolBinary> files)
{
    ToolOutput output;
    output.files = std::move(files);
    if (output.files.empty())
        output.value = Json::array();
    return output;
}

// ---- running on the pool ----------------------------------------------------

using EngineQueue = std::shared_ptr<net_server::AsyncMutex>;

/// An operation whose whole work (decoding the input included) runs on the pool.
/// With a queue, calls wait their turn here, before they take a pool thread, so
/// an engine that does one job at a time never holds threads the other tools need.
ToolOperation onPool(core::WorkerPool& pool, FileLimits limits,
                     std::function<ToolOutput(const Json& payload, const FileLimits& limits,
                                              const std::atomic<bool>& cancelled)>
                         work,
                     EngineQueue queue = nullptr)
{
    return [&pool, limits, work = std::move(work), queue](Json payload, CancelSignal signal) -> boost::asio::awaitable<ToolOutput> {
        std::optional<net_server::AsyncMutex::Guard> turn;
        if (queue) {
            auto waiting = queue->lock();
            turn.emplace(co_await std::move(waiting));
        }
        if (signal && signal->cancelled())
            throw gateway::CancelledError(signal->reason());
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        CancelSource::Registration registration;
        if (signal)
            registration = signal->onCancel([cancelled](const std::string&) { cancelled->store(true); });
        auto running = pool.run([payload = std::move(payload), limits, cancelled, &work] {
            return work(payload, limits, *cancelled);
        });
        co_return co_await std::move(running);
    };
}

} // namespace

void addFileTools(ToolOperations& operations, core::WorkerPool& pool, FileLimits limits)
{
    // OCR and audio each run one job at a time.
    const auto ocrQueue = std::make_shared<net_server::AsyncMutex>();
    const auto audioQueue = std::make_shared<net_server::AsyncMutex>();
    using Limits = const FileLimits&;
    using Cancelled = const std::atomic<bool>&;
    operations["image_convert"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return fileOutput(convertImage(inputFile(p, "input"), requiredText(p, "targetFormat"),
                                       optionalNumber(p, "quality").value_or(0.92), l));
    });
    operations["image_resize"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        auto height = optionalNumber(p, "height");
        return fileOutput(resizeImage(inputFile(p, "input"), pixels(requiredNumber(p, "width"), "width"),
                                      height ? std::optional<int>(pixels(*height, "height")) : std::nullopt,
                                      flag(p, "maintainAspectRatio", true), l));
    });
    operations["image_compress"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return fileOutput(compressImage(inputFile(p, "input"), optionalNumber(p, "targetSizeKB"),
                                        optionalNumber(p, "maxQuality").value_or(0.9), l));
    });
    operations["image_crop"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return fileOutput(cropImage(inputFile(p, "input"), pixels(requiredNumber(p, "x"), "x"),
                                    pixels(requiredNumber(p, "y"), "y"), pixels(requiredNumber(p, "width"), "width"),
                                    pixels(requiredNumber(p, "height"), "height"), l));
    });
    operations["pdf_create"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return fileOutput(createPdfFromImages(inputFiles(p, "inputs"), l));
    });
    operations["pdf_merge"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return fileOutput(mergePdfs(inputFiles(p, "inputs"), l));
    });
    operations["pdf_split"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return filesOutput(splitPdf(inputFile(p, "input"), pageRanges(p), l));
    });
    operations["pdf_extract_text"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return ToolOutput{extractPdfText(inputFile(p, "input"), l), std::nullopt};
    });
    operations["image_ocr"] = onPool(
        pool, limits,
        [](const Json& p, Limits l, Cancelled) {
            return ToolOutput{ocrImage(inputFile(p, "input"), text(p, "lang", "eng"), l), std::nullopt};
        },
        ocrQueue);
    operations["audio_convert"] = onPool(
        pool, limits,
        [](const Json& p, Limits l, Cancelled cancelled) {
            const Json options = p.value("options", Json::object());
            AudioOptions audio{positiveWhole(options, "bitrate"), positiveWhole(options, "sampleRate")};
            return fileOutput(convertAudio(inputFile(p, "input"), requiredText(p, "targetFormat"), audio, l, cancelled));
        },
        audioQueue);
    operations["archive_create"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return fileOutput(createZip(inputFiles(p, "inputs"), text(p, "archiveName", "archive.zip"), l));
    });
    operations["archive_extract"] = onPool(pool, limits, [](const Json& p, Limits l, Cancelled) {
        return filesOutput(extractZip(inputFile(p, "input"), l));
    });
}

} // namespace zornes::tools
