/*
 * Registers the artifact calls with the method registry: naming a download, building it, and
 * refining artifacts, HTML elements or Markdown. The handlers read their parameters, pass the work
 * to the artifact functions and answer with JSON. A download is built on the worker and comes back
 * either as base64 or as a file already written. The handlers hold copies of the services, and the
 * HTML refine and cancel calls also share one table of calls in flight.
 */
#include "core/artifacts/artifact_methods.hpp"

#include "core/artifacts/artifact_download.hpp"
#include "core/artifacts/artifact_refine.hpp"
#include "core/artifacts/html_element_refine.hpp"
#include "core/artifacts/markdown_refine.hpp"
#include "core/artifacts/refine_calls_in_flight.hpp"
#include "core/foundation/base64.hpp"
#include "core/foundation/method_params.hpp"
#include "core/net/http_client.hpp"
#include "core/net/system_tls.hpp"

#include <memory>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;

/// The download built on a strand of the worker with an HTTP client of its own on the shared TLS
/// context: the includes are read, zipped and written there, so their bytes never pass through the
/// core thread.
asio::awaitable<DownloadFile> buildOffCore(std::string name, std::string type, std::string content,
                                           AssetFetchPolicy policy, long long nowMillis, core::WorkerPool& worker,
                                           std::filesystem::path target, std::shared_ptr<asio::ssl::context> tls)
{
    // Bound to the executor this coroutine runs on, which is the worker's strand. The client lives
    // in this frame, and awaiting the build below keeps the frame alive until the fetches are
    // done.
    net::HttpClient http(co_await asio::this_coro::executor, std::move(tls));
    AssetFetcher fetch = httpAssetFetcher(http, std::move(policy));
    auto building = buildDownload(std::move(name), std::move(type), std::move(content), std::move(fetch), nowMillis,
                                  worker, std::move(target));
    co_return co_await std::move(building);
}

} // namespace

void installArtifactMethods(core::MethodRegistry& methods, ArtifactServices services)
{
    // Must come before the handlers are added, since they copy `services`; this way they share one
    // TLS context instead of making one per download.
    if (!services.tls)
        services.tls = net::systemTlsContext();
    // Answers without fetching anything. Empty texts are accepted: an empty name gives "artifact"
    // as the base name.
    methods.add("artifacts.downloadName", [](Json params) -> asio::awaitable<Json> {
        DownloadName named = downloadName(core::requireText(params, "name", core::EmptyText::Allowed),
                                          core::requireText(params, "type", core::EmptyText::Allowed),
                                          core::requireText(params, "content", core::EmptyText::Allowed));
        co_return Json{{"fileName", named.fileName}, {"format", named.format}};
    });
    // A coroutine lambda reads its captures through the closure object, not its own frame, so the
    // registered handler must outlive the calls it has running.
    methods.add("artifacts.bundle", [services](Json params) -> asio::awaitable<Json> {
        std::string name = core::requireText(params, "name", core::EmptyText::Allowed);
        std::string type = core::requireText(params, "type", core::EmptyText::Allowed);
        std::string content = core::requireText(params, "content", core::EmptyText::Allowed);
        std::filesystem::path target;
        if (auto given = core::optionalText(params, "path")) {
            // A given path counts only if admitWrite returns a target for it. With no admitWrite
            // installed the target is empty and the call is refused, rather than falling back to a
            // base64 answer the caller did not ask for.
            target = services.admitWrite ? services.admitWrite(*given) : std::filesystem::path();
            if (target.empty())
                throw CoreError("forbidden", "Choose where to save the file with the save dialog first.");
        }
        AssetFetchPolicy policy{core::optionalText(params, "origin").value_or(""), services.includeAddresses};
        // Taken before the fetches start, so the manifest shows when the download was asked for,
        // not when it ended.
        long long now = services.sources.nowMillis();
        // Capturing by reference works because these locals stay in the suspended frame until the
        // build is awaited. The texts and the policy are moved out and must not be read
        // afterwards; `target` is copied because it is tested again below.
        auto building = services.worker->spawn([&] {
            return buildOffCore(std::move(name), std::move(type), std::move(content), std::move(policy), now,
                                *services.worker, target, services.tls);
        });
        DownloadFile built = co_await std::move(building);
        // Shared so the encoding task can read the bytes on the worker without copying them.
        auto file = std::make_shared<DownloadFile>(std::move(built));
        Json answer{{"fileName", file->fileName},
                    {"format", file->format},
                    {"downloaded", file->downloaded},
                    {"skipped", file->skipped}};
        // An empty target here means that no path was given, since a refused one has thrown
        // already. With a target `bytes` is empty, so there is nothing to encode.
        if (target.empty()) {
            auto encoding = services.worker->run([file] { return base64Encode(file->bytes); });
            answer["base64"] = co_await std::move(encoding);
        } else {
            answer["written"] = true;
        }
        co_return answer;
    });
    methods.add("artifacts.refine", [services](Json params) -> asio::awaitable<Json> {
        std::string artifactId = core::requireText(params, "artifactId");
        std::string instruction = core::requireText(params, "instruction");
        long long now = services.sources.nowMillis();
        Json saved = co_await refineArtifact(*services.models, *services.storage, artifactId, instruction, now);
        // Runs only after refineArtifact has returned; if it throws, no listener is told.
        if (services.onRefined)
            services.onRefined(artifactId, instruction);
        co_return saved;
    });
    // A call given a `callId` can be cancelled by it.
    auto calls = std::make_shared<RefineCallsInFlight>();
    methods.add("artifacts.refineHtml", [services, calls](Json params) -> asio::awaitable<Json> {
        HtmlRefineRequest request{core::requireText(params, "fullHtml"),
                                  core::requireText(params, "selector"),
                                  core::requireText(params, "outerHTML", core::EmptyText::Allowed),
                                  core::requireText(params, "instruction")};
        request.modelId = core::optionalText(params, "modelId");
        // Declared outside the `if` so that the entry lives until the model's answer is back.
        // Without a `callId` it stays empty and the request gets no signal from here.
        std::optional<RefineCallsInFlight::Entry> entry;
        if (auto callId = core::optionalText(params, "callId")) {
            entry.emplace(*calls, *callId);
            request.signal = entry->signal();
        }
        std::string html = co_await refineHtmlElement(*services.models, std::move(request));
        co_return Json{{"html", html}};
    });
    methods.add("artifacts.cancelRefine", [calls](Json params) -> asio::awaitable<Json> {
        // Answers with what cancel returns for the id; the refine call itself ends on its own.
        co_return Json{{"cancelled", calls->cancel(core::requireText(params, "callId"))}};
    });
    methods.add("artifacts.refineMarkdown", [services](Json params) -> asio::awaitable<Json> {
        auto selection = params.find("selection");
        // Checked by hand because the selection is passed on as JSON, not read as text. A missing
        // value and one of the wrong kind get the same error.
        if (selection == params.end() || !selection->is_object())
            throw CoreError("bad_request", "`selection` must be an object");
        // Unlike in the HTML call, an empty instruction is explicitly allowed here.
        MarkdownRefineRequest request{core::requireText(params, "fullMarkdown"), *selection,
                                      core::requireText(params, "mode"),
                                      core::requireText(params, "instruction", core::EmptyText::Allowed)};
        Json answer = co_await refineMarkdown(*services.models, std::move(request));
        co_return answer;
    });
}

} // namespace zornes::artifacts
