// The document worker's operations over the file tools' engines.
#include "core/tools/documents/document_jobs.hpp"

#include "core/foundation/result.hpp"
#include "core/tools/documents/pdf_text.hpp"
#include "core/tools/files/image_operations.hpp"
#include "core/tools/files/ocr_operation.hpp"
#include "core/tools/files/pdf_operations.hpp"

#include <functional>
#include <map>
#include <optional>

namespace zornes::tools::documents {

namespace {

// Looks up a job's operation by name in a table and calls the matching engine function with
// arguments drawn from the job's JSON. runDocumentJob moves the files into InputFile values, reads
// the caps and hands both to the table's lambda, with the arguments, as a Call. The lambdas wrap
// the engine's result through valueAnswer, fileAnswer or filesAnswer. Errors travel as exceptions
// up to runDocumentJob, which turns CoreError and JSON errors into refusals and lets others pass
// to its caller.
InputFile inputOf(DocumentFile& file)
{
    // InputFile takes the bytes before the MIME type, the reverse of DocumentFile, so the order of
    // these initializers matters. An input's metadata is not passed on.
    return InputFile{std::move(file.name), std::move(file.data), std::move(file.mimeType)};
}

DocumentFile fileOf(gateway::ToolBinary binary)
{
    return DocumentFile{binary.name.value_or(""), binary.mimeType.value_or(""), std::move(binary.data),
                        std::move(binary.metadata)};
}

// The result points into the caller's vector and holds only as long as that does. No file, or two,
// gives bad_input before an engine is called.
const InputFile& onlyInput(const std::vector<InputFile>& inputs)
{
    if (inputs.size() != 1)
        throw CoreError("bad_input", "This operation takes one file.");
    return inputs.front();
}

// Null counts as missing: {"height": null} and {} both give nullopt. A value of another type, such
// as a text, throws a JSON error that runDocumentJob answers as bad_input.
std::optional<int> optionalInt(const Json& args, const char* key)
{
    auto found = args.find(key);
    if (found == args.end() || found->is_null())
        return std::nullopt;
    return found->get<int>();
}

std::optional<double> optionalDouble(const Json& args, const char* key)
{
    auto found = args.find(key);
    if (found == args.end() || found->is_null())
        return std::nullopt;
    return found->get<double>();
}

// References to runDocumentJob's own locals, so an operation must not keep a Call, or anything
// pointing into it, after it returns.
struct Call {
    const Json& args;
    std::vector<InputFile>& inputs;
    const FileLimits& limits;
};

DocumentAnswer valueAnswer(Json value)
{
    DocumentAnswer answer;
    answer.ok = true;
    answer.value = std::move(value);
    return answer;
}

DocumentAnswer filesAnswer(std::vector<gateway::ToolBinary> binaries)
{
    DocumentAnswer answer;
    answer.ok = true;
    for (auto& binary : binaries)
        answer.files.push_back(fileOf(std::move(binary)));
    return answer;
}

DocumentAnswer fileAnswer(gateway::ToolBinary binary)
{
    // Filled by push_back because an initializer list has const elements and would copy the file's
    // bytes instead of moving them.
    std::vector<gateway::ToolBinary> one;
    one.push_back(std::move(binary));
    return filesAnswer(std::move(one));
}

using Operation = std::function<DocumentAnswer(const Call&)>;

// Built once, on first use, and shared by later jobs. The lambdas capture nothing; what differs
// between jobs reaches them through Call.
const std::map<std::string, Operation, std::less<>>& operations()
{
    static const std::map<std::string, Operation, std::less<>> table = {
        {"pdf_text",
         [](const Call& c) {
             const auto& file = onlyInput(c.inputs);
             std::string_view bytes(reinterpret_cast<const char*>(file.data.data()), file.data.size());
             // Only a runtime_error becomes pdf_failed. A JSON error from a maxPages of the wrong
             // type, or std::bad_alloc, is not one and passes on to runDocumentJob.
             try {
                 return valueAnswer(pdfText(bytes, c.args.value("maxPages", PDF_PAGE_LIMIT)));
             } catch (const std::runtime_error& error) {
                 throw CoreError("pdf_failed", error.what());
             }
         }},
        {"pdf_extract_text", [](const Call& c) { return valueAnswer(extractPdfText(onlyInput(c.inputs), c.limits)); }},
        {"pdf_split",
         [](const Call& c) {
             // Ranges of [[1,3],[5,5]] become PageRange{1,3} and PageRange{5,5}. A missing list or
             // a pair with one number makes at() throw, which ends as bad_input.
             std::vector<PageRange> ranges;
             for (const auto& pair : c.args.at("ranges"))
                 ranges.push_back(PageRange{pair.at(0).get<int64_t>(), pair.at(1).get<int64_t>()});
             return filesAnswer(splitPdf(onlyInput(c.inputs), ranges, c.limits));
         }},
        {"pdf_merge", [](const Call& c) { return fileAnswer(mergePdfs(c.inputs, c.limits)); }},
        {"pdf_create", [](const Call& c) { return fileAnswer(createPdfFromImages(c.inputs, c.limits)); }},
        {"image_ocr",
         [](const Call& c) {
             return valueAnswer(ocrImage(onlyInput(c.inputs), c.args.value("lang", "eng"), c.limits));
         }},
        {"image_convert",
         [](const Call& c) {
             return fileAnswer(convertImage(onlyInput(c.inputs), c.args.at("targetFormat").get<std::string>(),
                                            c.args.value("quality", 0.92), c.limits));
         }},
        {"image_resize",
         [](const Call& c) {
             // Width must be given, while a missing or null height reaches the engine as nullopt,
             // so it can tell "not given" from a number.
             return fileAnswer(resizeImage(onlyInput(c.inputs), c.args.at("width").get<int>(),
                                           optionalInt(c.args, "height"), c.args.value("keepAspect", true),
                                           c.limits));
         }},
        {"image_crop",
         [](const Call& c) {
             return fileAnswer(cropImage(onlyInput(c.inputs), c.args.at("x").get<int>(), c.args.at("y").get<int>(),
                                         c.args.at("width").get<int>(), c.args.at("height").get<int>(), c.limits));
         }},
        {"image_compress",
         [](const Call& c) {
             return fileAnswer(compressImage(onlyInput(c.inputs), optionalDouble(c.args, "targetSizeKB"),
                                             c.args.value("maxQuality", 0.9), c.limits));
         }},
    };
    return table;
}

DocumentAnswer refusal(std::string code, std::string message)
{
    DocumentAnswer answer;
    answer.code = std::move(code);
    answer.error = std::move(message);
    return answer;
}

} // namespace

DocumentAnswer runDocumentJob(DocumentJob job)
{
    const auto& table = operations();
    const auto operation = table.find(job.op);
    // Checked before the files are moved out and the caps are read, so an unknown name costs no
    // further work.
    if (operation == table.end())
        return refusal("bad_input", "The document worker has no operation \"" + job.op + "\".");
    std::vector<InputFile> inputs;
    for (auto& file : job.files)
        inputs.push_back(inputOf(file));
    const FileLimits limits = limitsOf(job.args);
    try {
        // Call refers to job.args, inputs and limits, which all outlive this call. A crop without
        // "x", for example, throws from at() and is answered as bad_input below; std::bad_alloc
        // matches neither handler, which lets the worker's main loop mark its answer as breached.
        return operation->second(Call{job.args, inputs, limits});
    } catch (const CoreError& error) {
        return refusal(error.code(), error.what());
    } catch (const Json::exception& error) {
        return refusal("bad_input", std::string("The document job's arguments are unreadable: ") + error.what());
    }
}

} // namespace zornes::tools::documents
