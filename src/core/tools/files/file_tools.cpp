/*
 * Registers the image, PDF, audio and archive operations by name, each as a coroutine that takes a
 * JSON payload. Two wrappers carry the work: inWorker reads arguments and files on the pool, sends
 * a job to a document worker and shapes its answer, while onPool runs the whole operation on a
 * pool thread. The helpers before them turn payload fields into checked values or throw bad_input.
 * The operations hold the pool and the workers by reference, so both must outlive them.
 */
#include "core/tools/files/file_tools.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/result.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/tools/documents/document_job.hpp"
#include "core/tools/documents/document_workers.hpp"
#include "core/tools/files/audio_operation.hpp"
#include "core/tools/files/pdf_operations.hpp"
#include "core/tools/files/zip_operations.hpp"
#include "net_server/async_mutex.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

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
    // A missing key and an explicit null both mean "not given". A value of another type is an
    // error, so a number sent as text is not silently ignored.
    auto found = payload.find(key);
    if (found == payload.end() || found->is_null())
        return std::nullopt;
    if (!found->is_number())
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" must be a number.");
    const double value = found->get<double>();
    // pixels relies on this check: a NaN would pass its range comparison, since comparing with NaN
    // is false.
    if (!std::isfinite(value))
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" must be a finite number.");
    return value;
}

double requiredNumber(const Json& payload, const char* key)
{
    auto value = optionalNumber(payload, key);
    // Only a missing or null value throws here; a given 0 is returned like other numbers.
    if (!value)
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" is missing.");
    return *value;
}

/// A pixel figure: a whole number within ±1,000,000.
int pixels(double value, const char* key)
{
    // Tested before rounding, so the result fits an int. Halves round away from zero: 99.5 becomes
    // 100 and -0.5 becomes -1.
    if (std::abs(value) > 1'000'000)
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" is out of range.");
    return static_cast<int>(std::lround(value));
}

std::optional<int64_t> positiveWhole(const Json& options, const char* key)
{
    // Options that are not an object count as no options at all, rather than as an error.
    if (!options.is_object())
        return std::nullopt;
    auto value = optionalNumber(options, key);
    if (!value)
        return std::nullopt;
    // 0, -1 and 2.5 are refused, while 128.0 passes because it equals its own floor.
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
    // With "" as the fallback, a missing key, a null and an empty text all end in the same error.
    std::string value = text(payload, key, "");
    if (value.empty())
        throw CoreError("bad_input", std::string("The argument \"") + key + "\" is missing.");
    return value;
}

bool flag(const Json& payload, const char* key, bool fallback)
{
    // More lenient than the readers above: a value that is not a boolean, such as the text
    // "false", gives the fallback and no error.
    auto found = payload.find(key);
    return found != payload.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

/// A page index of a {start, end} range: a whole number from 0 to MAX_PAGE_INDEX.
int64_t pageIndex(const Json& value)
{
    constexpr int64_t MAX_PAGE_INDEX = 1'000'000;
    const double number = value.get<double>();
    // Tested on the double before the conversion, so 1.5, -1 and 1000001 are refused instead of
    // being rounded or clamped into a page the caller did not ask for.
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
    // Texts and {start, end} objects may be mixed in one list, and their order is kept. One bad
    // item fails the whole call; an empty list gives an empty result.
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
    // With no files to carry, the output gets an empty array as its value, so the caller receives
    // an explicit empty list.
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
                     std::function<ToolOutput(Json& payload, const FileLimits& limits,
                                              const std::atomic<bool>& cancelled)>
                         work,
                     EngineQueue queue = nullptr)
{
    // The returned operation owns `work`, and the pool job below only borrows it. The operation
    // object must therefore stay alive until the awaited run has ended.
    return [&pool, limits, work = std::move(work), queue](Json payload, CancelSignal signal) -> boost::asio::awaitable<ToolOutput> {
        // The guard lives in the coroutine's frame, so the turn is held until the coroutine
        // returns or throws, not just until the job has been started.
        std::optional<net_server::AsyncMutex::Guard> turn;
        if (queue) {
            auto waiting = queue->lock();
            turn.emplace(co_await std::move(waiting));
        }
        // Checked after the wait, because the signal may have fired while the call stood in the
        // queue. Such a call leaves without using a pool thread.
        if (signal && signal->cancelled())
            throw gateway::CancelledError(signal->reason());
        // The callback and this frame share the flag, so it stays valid for whichever lasts
        // longer. Cancelling only sets it: `work` must look at it to stop early, as the audio
        // conversion does.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        CancelSource::Registration registration;
        if (signal)
            registration = signal->onCancel([cancelled](const std::string&) { cancelled->store(true); });
        auto running = pool.run([payload = std::move(payload), limits, cancelled, &work]() mutable {
            return work(payload, limits, *cancelled);
        });
        co_return co_await std::move(running);
    };
}

// ---- running in the document worker -----------------------------------------

using documents::DocumentAnswer;
using documents::DocumentFile;
using documents::DocumentJob;

DocumentFile documentFile(InputFile file)
{
    return DocumentFile{std::move(file.name), std::move(file.mimeType), std::move(file.data)};
}

/// A job of one input file at `payload["input"]` with `args`.
DocumentJob oneFileJob(std::string op, Json& payload, Json args = Json::object())
{
    DocumentJob job{std::move(op), std::move(args), {}};
    // `args` was built by the caller before this body runs, so a bad argument throws before the
    // input file is taken from the payload.
    job.files.push_back(documentFile(takeInputFile(payload, "input")));
    return job;
}

DocumentJob filesJob(std::string op, Json& payload)
{
    DocumentJob job{std::move(op), Json::object(), {}};
    for (auto& file : takeInputFiles(payload, "inputs"))
        job.files.push_back(documentFile(std::move(file)));
    return job;
}

gateway::ToolBinary toolBinary(DocumentFile file)
{
    gateway::ToolBinary binary;
    // Must come before the move on the next line, which leaves the source vector empty.
    binary.size = static_cast<int64_t>(file.data.size());
    binary.data = std::move(file.data);
    binary.name = std::move(file.name);
    binary.mimeType = std::move(file.mimeType);
    binary.metadata = std::move(file.metadata);
    return binary;
}

ToolOutput oneFile(DocumentAnswer answer)
{
    // Exactly one file is required. No file or several files end in the same error, so front()
    // below is never called on an empty list.
    if (answer.files.size() != 1)
        throw CoreError("document_failed", "The document worker answered no file.");
    return fileOutput(toolBinary(std::move(answer.files.front())));
}

ToolOutput allFiles(DocumentAnswer answer)
{
    std::vector<gateway::ToolBinary> files;
    for (auto& file : answer.files)
        files.push_back(toolBinary(std::move(file)));
    return filesOutput(std::move(files));
}

ToolOutput valueOnly(DocumentAnswer answer)
{
    return ToolOutput{std::move(answer.value), std::nullopt};
}

/// How a tool's failure reads when its worker stopped: the code and the text before ": <why>".
struct FailureText {
    // Only the pointer is kept, so it must name text that outlives the operation, such as a string
    // literal.
    const char* code;
    std::function<std::string(const DocumentJob&)> lead;
};

std::string firstName(const DocumentJob& job)
{
    // front() on an empty list would be undefined, so a job without files gives an empty name.
    return job.files.empty() ? std::string() : job.files.front().name;
}

FailureText imageFailure()
{
    return {"image_failed", [](const DocumentJob& job) { return "The image \"" + firstName(job) + "\" could not be decoded"; }};
}

/// An operation run in a document worker: its arguments are read and its files decoded on the pool,
/// the job runs in the worker, and `shape` turns the answer into the tool's output.
ToolOperation inWorker(core::WorkerPool& pool, documents::DocumentWorkers& workers, FileLimits limits,
                       std::function<DocumentJob(Json& payload)> prepare, FailureText failure,
                       std::function<ToolOutput(DocumentAnswer)> shape)
{
    // `prepare` is borrowed by the pool job in the same way as `work` in onPool, so this operation
    // object too must outlive its calls.
    return [&pool, &workers, limits, prepare = std::move(prepare), failure = std::move(failure),
            shape = std::move(shape)](Json payload, CancelSignal signal) -> boost::asio::awaitable<ToolOutput> {
        if (signal && signal->cancelled())
            throw gateway::CancelledError(signal->reason());
        auto preparing = pool.run([payload = std::move(payload), limits, &prepare]() mutable {
            DocumentJob job = prepare(payload);
            // Set after `prepare`, so the configured caps replace a "limits" entry it may have
            // made. `args` must be an object for this.
            job.args["limits"] = documents::limitsJson(limits);
            return job;
        });
        DocumentJob job = co_await std::move(preparing);
        // Built now because the job is moved into the worker run below, after which its file names
        // can no longer be relied on.
        const std::string lead = failure.lead(job);
        std::optional<DocumentAnswer> answer;
        std::optional<std::string> stopped;
        // Sorts the ways a run can end. A worker failure leaves its reason in `stopped`, a
        // cancellation leaves both optionals empty, and a finished run fills `answer`. Other
        // exceptions pass through unchanged.
        try {
            auto running = workers.run(std::move(job), signal);
            answer = co_await std::move(running);
        } catch (const documents::DocumentWorkerFailure& error) {
            stopped = error.what();
        } catch (const boost::system::system_error& error) {
            // An abort is read as a cancellation only when there is a signal. That also guarantees
            // that signal->reason() further down has a signal to ask.
            if (error.code() != boost::asio::error::operation_aborted || !signal)
                throw;
        }
        // Joins the two halves of the message, for example: The PDF "a.pdf" could not be split:
        // <why>. The final full stop is added here, so the lead carries none.
        if (stopped)
            throw CoreError(failure.code, lead + ": " + *stopped + ".");
        if (!answer)
            throw gateway::CancelledError(signal->reason());
        // The worker did answer, but with an error of its own. Its code and text are passed on as
        // they are, without the lead.
        if (!answer->ok)
            throw CoreError(answer->code, answer->error);
        co_return shape(std::move(*answer));
    };
}

} // namespace

// Assigning through [] replaces an operation already registered under the same name. Each
// operation keeps its own copy of `limits`, so later changes to the caller's copy have no effect.
void addFileTools(ToolOperations& operations, core::WorkerPool& pool, documents::DocumentWorkers& documents,
                  FileLimits limits)
{
    // Audio runs one job at a time.
    const auto audioQueue = std::make_shared<net_server::AsyncMutex>();
    using Limits = const FileLimits&;
    using Cancelled = const std::atomic<bool>&;
    operations["image_convert"] = inWorker(
        pool, documents, limits,
        [](Json& p) {
            return oneFileJob("image_convert", p,
                              Json{{"targetFormat", requiredText(p, "targetFormat")},
                                   {"quality", optionalNumber(p, "quality").value_or(0.92)}});
        },
        imageFailure(), oneFile);
    operations["image_resize"] = inWorker(
        pool, documents, limits,
        [](Json& p) {
            // An absent height travels as JSON null, which keeps "not given" distinct from a
            // height of 0.
            auto height = optionalNumber(p, "height");
            return oneFileJob("image_resize", p,
                              Json{{"width", pixels(requiredNumber(p, "width"), "width")},
                                   {"height", height ? Json(pixels(*height, "height")) : Json()},
                                   {"keepAspect", flag(p, "maintainAspectRatio", true)}});
        },
        imageFailure(), oneFile);
    operations["image_compress"] = inWorker(
        pool, documents, limits,
        [](Json& p) {
            auto target = optionalNumber(p, "targetSizeKB");
            return oneFileJob("image_compress", p,
                              Json{{"targetSizeKB", target ? Json(*target) : Json()},
                                   {"maxQuality", optionalNumber(p, "maxQuality").value_or(0.9)}});
        },
        imageFailure(), oneFile);
    operations["image_crop"] = inWorker(
        pool, documents, limits,
        [](Json& p) {
            // All four figures are required. They share the bounds of pixels, so fractions are
            // rounded before the job is sent.
            return oneFileJob("image_crop", p,
                              Json{{"x", pixels(requiredNumber(p, "x"), "x")},
                                   {"y", pixels(requiredNumber(p, "y"), "y")},
                                   {"width", pixels(requiredNumber(p, "width"), "width")},
                                   {"height", pixels(requiredNumber(p, "height"), "height")}});
        },
        imageFailure(), oneFile);
    operations["pdf_create"] = inWorker(
        pool, documents, limits, [](Json& p) { return filesJob("pdf_create", p); },
        {"pdf_failed", [](const DocumentJob&) { return std::string("The PDF could not be made from the images"); }},
        oneFile);
    operations["pdf_merge"] = inWorker(
        pool, documents, limits, [](Json& p) { return filesJob("pdf_merge", p); },
        {"pdf_failed", [](const DocumentJob&) { return std::string("The PDFs could not be merged"); }}, oneFile);
    operations["pdf_split"] = inWorker(
        pool, documents, limits,
        [](Json& p) {
            // Each range travels as an array of two numbers, in the order given: {start: 0, end:
            // 2} becomes [0, 2]. They are read before the PDF is taken, so a bad range fails
            // first.
            Json pairs = Json::array();
            for (const auto& range : pageRanges(p))
                pairs.push_back({range.start, range.end});
            return oneFileJob("pdf_split", p, Json{{"ranges", std::move(pairs)}});
        },
        {"pdf_failed", [](const DocumentJob& job) { return "The PDF \"" + firstName(job) + "\" could not be split"; }},
        allFiles);
    operations["pdf_extract_text"] = inWorker(
        pool, documents, limits, [](Json& p) { return oneFileJob("pdf_extract_text", p); },
        {"pdf_failed", [](const DocumentJob& job) { return "The PDF \"" + firstName(job) + "\" could not be read"; }},
        valueOnly);
    operations["image_ocr"] = inWorker(
        pool, documents, limits,
        [](Json& p) { return oneFileJob("image_ocr", p, Json{{"lang", text(p, "lang", "eng")}}); },
        {"ocr_failed",
         [](const DocumentJob& job) { return "The text of the image \"" + firstName(job) + "\" could not be recognised"; }},
        valueOnly);
    // The only operation with a queue, and the only one here that hands the flag on to its work. A
    // second conversion waits as a suspended coroutine, and a cancel during the first reaches the
    // running ffmpeg.
    operations["audio_convert"] = onPool(
        pool, limits,
        [](Json& p, Limits l, Cancelled cancelled) {
            const Json options = p.value("options", Json::object());
            AudioOptions audio{positiveWhole(options, "bitrate"), positiveWhole(options, "sampleRate")};
            return fileOutput(convertAudio(takeInputFile(p, "input"), requiredText(p, "targetFormat"), audio, l, cancelled));
        },
        audioQueue);
    // The flag is left unnamed because the archive work does not take it: a cancel ends the call
    // only when it comes before the job is handed to the pool.
    operations["archive_create"] = onPool(pool, limits, [](Json& p, Limits l, Cancelled) {
        return fileOutput(createZip(takeInputFiles(p, "inputs"), text(p, "archiveName", "archive.zip"), l));
    });
    operations["archive_extract"] = onPool(pool, limits, [](Json& p, Limits l, Cancelled) {
        // An archive that yields no files answers with an empty array, through filesOutput.
        return filesOutput(extractZip(takeInputFile(p, "input"), l));
    });
}

} // namespace zornes::tools
