// One document parse per iteration: text of a PDF and a PNG resize, in this
// process (as the tools did before) and in the document worker, started for
// each call (cold) or kept warm.
#include "core/tools/tool_fixtures.hpp"

#include "core/tools/documents/document_workers.hpp"
#include "core/tools/files/image_operations.hpp"
#include "core/tools/files/pdf_operations.hpp"

#include "fakes/run_async.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <map>
#include <stdexcept>

namespace {

using namespace zornes;
using namespace zornes::tools;

// Makes the PDF for a page count on the first request and keeps it, so repeated iterations don't
// pay for making it again. A std::map never moves its entries on insertion, so references handed
// out earlier stay valid. The map has no lock, so callers stay on one thread.
const testing::Bytes& pdfOf(int pages)
{
    static std::map<int, testing::Bytes> made;
    auto found = made.find(pages);
    if (found == made.end())
        found = made.emplace(pages, testing::makePdf(pages)).first;
    return found->second;
}

const testing::Bytes& png()
{
    static const testing::Bytes bytes = testing::makeImage(800, 600);
    return bytes;
}

// `op` and `image` have to agree, as `image` alone picks the arguments and the file. `pages`
// counts only for a PDF. The cached bytes are copied into the job, so the caller may consume them.
documents::DocumentJob job(const std::string& op, bool image, int pages)
{
    documents::DocumentJob made{op, Json::object(), {}};
    if (image) {
        // The same width and aspect setting that `inProcess` passes straight to `resizeImage`, so
        // both ways are asked for the same resize.
        made.args = Json{{"width", 200}, {"keepAspect", true}};
        made.files.push_back({"p.png", "image/png", png()});
    } else {
        made.files.push_back({"d.pdf", "application/pdf", pdfOf(pages)});
    }
    return made;
}

void inProcess(benchmark::State& state, bool image)
{
    const int pages = static_cast<int>(state.range(0));
    const FileLimits limits;
    for (auto _ : state) {
        // The job is built inside the timed loop, as in `inWorker`, so both figures include
        // copying the input.
        documents::DocumentJob made = job(image ? "image_resize" : "pdf_extract_text", image, pages);
        InputFile file{made.files[0].name, std::move(made.files[0].data), made.files[0].mimeType};
        if (image)
            benchmark::DoNotOptimize(resizeImage(file, 200, std::nullopt, true, limits));
        else
            benchmark::DoNotOptimize(extractPdfText(file, limits));
    }
}

// `context` and `workers` are made once, before the loop, and serve every iteration, so a worker
// kept warm can carry over from one parse to the next.
void inWorker(benchmark::State& state, bool image, std::size_t warm)
{
    const int pages = static_cast<int>(state.range(0));
    boost::asio::io_context context;
    documents::DocumentWorkerConfig config = documents::defaultDocumentWorkerConfig();
    config.warmWorkers = warm;
    documents::DocumentWorkers workers(context.get_executor(), config);
    for (auto _ : state) {
        auto answer = fakes::runAsyncOn(context, [&](auto) -> boost::asio::awaitable<documents::DocumentAnswer> {
            auto running = workers.run(job(image ? "image_resize" : "pdf_extract_text", image, pages));
            co_return co_await std::move(running);
        });
        // Stops at a failed parse, so that no failure is timed as a quick answer.
        if (!answer.ok)
            throw std::runtime_error(answer.error);
    }
    // A total for the whole loop, not an average: read it against the iteration count.
    state.counters["workerStarts"] = workers.workerStarts();
}

void BM_PdfTextInProcess(benchmark::State& state) { inProcess(state, false); }
void BM_PdfTextWorkerCold(benchmark::State& state) { inWorker(state, false, 0); }
void BM_PdfTextWorkerWarm(benchmark::State& state) { inWorker(state, false, 1); }
void BM_ImageResizeInProcess(benchmark::State& state) { inProcess(state, true); }
void BM_ImageResizeWorkerCold(benchmark::State& state) { inWorker(state, true, 0); }
void BM_ImageResizeWorkerWarm(benchmark::State& state) { inWorker(state, true, 1); }

} // namespace

// The argument is the page count. The image benchmarks pass 1 only because the shared functions
// read an argument; `job` ignores it there.
BENCHMARK(BM_PdfTextInProcess)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfTextWorkerCold)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfTextWorkerWarm)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageResizeInProcess)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageResizeWorkerCold)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageResizeWorkerWarm)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
