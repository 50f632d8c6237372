/*
 * Registers the handlers that let a client query the planning code by method name. Most of them
 * check their parameters, call one planning function and return its JSON at once. The two that
 * read stored records ask the storage for a file, hand the reading to the worker pool and resume
 * with the result. The mention lists are also cached between calls, keyed by the revisions of the
 * two stores they come from, while the artifact listing is read anew on each call.
 */
#include "core/planning/planning_methods.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/method_params.hpp"
#include "core/planning/artifact_listing.hpp"
#include "core/planning/attachment_block.hpp"
#include "core/planning/intent_detection.hpp"
#include "core/planning/intent_modes.hpp"
#include "core/planning/mention_pool_source.hpp"
#include "core/planning/plan_context.hpp"
#include "core/planning/plan_preview.hpp"
#include "core/planning/query_planner.hpp"
#include "core/planning/requested_count.hpp"
#include "core/planning/text_rules.hpp"

#include <memory>
#include <utility>

namespace zornes::planning {

namespace {

// A missing count becomes an explicit null, so the key is present in every reply.
Json countJson(std::optional<int> count)
{
    return count ? Json(*count) : Json(nullptr);
}

// The count reported is the one parsed from the prompt, null when it names none, and not the count
// resolved in params. No settings or options go in, so the tool path, medium and formats follow
// from the prompt and the defaults.
Json analyzePrompt(const std::string& prompt)
{
    RunParameters params = resolveRunParameters(RunParameterInput{prompt});
    return Json{{"intent", toJson(detectIntentMode(prompt))},
                {"count", countJson(parseRequestedCount(prompt))},
                {"needsTool", params.toolPath},
                {"medium", params.medium},
                {"formats", formatIdsJson(params.formats)}};
}

int requestedYear(const Json& params, const Sources& sources)
{
    auto year = core::optionalInteger(params, "currentYear");
    // The clock is read only when the call names no year, so a caller can pin the year and get a
    // repeatable plan.
    return year ? static_cast<int>(*year) : localYear(sources.nowMillis());
}

PlanPreviewInput previewInput(const Json& params, const Sources& sources, KeyValueStore& settings)
{
    PlanPreviewInput input;
    // One snapshot serves the whole preview, so the variant limit and the forage and planner
    // settings come from the same moment.
    input.settings = engine::ZorneSettingsStore(settings).snapshot();
    input.run.prompt = jsTrim(core::requireText(params, "prompt", core::EmptyText::Allowed));
    // Mode and count stay unset when the call omits them, which leaves the choice to
    // resolveRunParameters.
    input.run.optionMode = core::optionalText(params, "mode");
    if (auto count = core::optionalInteger(params, "count"))
        input.run.optionCount = static_cast<int>(*count);
    input.run.variantMax = input.settings.variantMax;
    input.compareBaseline = core::optionalFlag(params, "compareBaseline").value_or(false);
    input.referenceYear = requestedYear(params, sources);
    return input;
}

/// The revisions of the artifacts and memories stores.
using StoreRevisions = std::pair<uint64_t, uint64_t>;

/// The stored lists the popup read last, and the revisions of the stores then.
struct KeptMentionLists {
    // Null until a first complete read; the pointer is shared so that a call can go on using lists
    // that another call has since replaced.
    std::shared_ptr<const StoredMentionLists> lists;
    StoreRevisions revisions;
};

} // namespace

// Sources and skills are copied into the handlers, while storage, settings and reader are held by
// reference and used on later calls.
void installPlanningMethods(core::MethodRegistry& methods, const Sources& sources, storage::StorageService& storage,
                            KeyValueStore& settings, core::WorkerPool& reader, SkillsSource skills)
{
    methods.add("planning.intentModes", [](Json) -> boost::asio::awaitable<Json> { co_return intentModesToJson(); });
    methods.add("planning.detectIntent", [](Json params) -> boost::asio::awaitable<Json> {
        co_return toJson(detectIntentMode(core::requireText(params, "text", core::EmptyText::Allowed)));
    });
    methods.add("planning.parseCount", [](Json params) -> boost::asio::awaitable<Json> {
        co_return Json{{"count", countJson(parseRequestedCount(core::requireText(params, "text", core::EmptyText::Allowed)))}};
    });
    methods.add("planning.analyzePrompt", [](Json params) -> boost::asio::awaitable<Json> {
        co_return analyzePrompt(core::requireText(params, "prompt", core::EmptyText::Allowed));
    });
    methods.add("planning.attachmentBlock", [](Json params) -> boost::asio::awaitable<Json> {
        std::vector<Attachment> files;
        for (const Json& file : core::requireList(params, "attachments")) {
            if (!file.is_object())
                core::badParam("attachments", "must be a list of files");
            // The results of these two calls are dropped: they are made for their checks on the
            // fields, and the prefix places an error inside the list.
            core::optionalText(file, "name", "attachments[].");
            core::optionalText(file, "type", "attachments[].");
            files.push_back(attachmentFromJson(file));
        }
        co_return Json{{"block", inlineAttachments(files)}};
    });
    methods.add("planning.queryPlan", [sources](Json params) -> boost::asio::awaitable<Json> {
        int year = requestedYear(params, sources);
        co_return toJson(planQueries(core::requireText(params, "prompt", core::EmptyText::Allowed), {year}));
    });
    methods.add("planning.previewPlan", [sources, &settings](Json params) -> boost::asio::awaitable<Json> {
        co_return previewPlan(previewInput(params, sources, settings));
    });
    // The popup's stored lists, read on the pool and kept while neither store moves.
    auto kept = std::make_shared<KeptMentionLists>();
    methods.add("mentions.pool", [&storage, &reader, skills, kept](Json params) -> boost::asio::awaitable<Json> {
        std::vector<PendingAttachment> pending =
            pendingAttachmentsFromJson(core::optionalList(params, "pending").value_or(Json::array()));
        // Taken before the read. A write that lands while the pool is reading then leaves the kept
        // revisions behind the store's, and the next call reads again instead of serving old
        // lists.
        const StoreRevisions revisions{storage.revision(storage::Store::Artifacts),
                                       storage.revision(storage::Store::Memories)};
        // This call holds its own reference, since another call may replace the kept lists while
        // this one is suspended.
        std::shared_ptr<const StoredMentionLists> lists = kept->lists;
        if (!lists || kept->revisions != revisions) {
            auto file = storage.fileToRead();
            if (file.has_error()) {
                // A file the storage refused is not read: its lists are left out, as when a read fails.
                log::error("[mention]", "The stored lists were not read: {}", file.error().message);
                lists = std::make_shared<const StoredMentionLists>();
            } else {
                // The file handle moves into the job, so the work on the pool does not depend on
                // this local. The core thread is free for other calls until the result arrives.
                auto reading = reader.run([database = std::move(*file)] {
                    return std::make_shared<const StoredMentionLists>(readStoredMentionLists(database));
                });
                lists = co_await std::move(reading);
            }
            // A list that could not be read is asked for again next time.
            if (!lists->artifacts.is_null() && !lists->memories.is_null())
                *kept = KeptMentionLists{lists, revisions};
        }
        // Pending attachments and skills are merged in on each call and stay outside the cache,
        // because the store revisions say nothing about them.
        co_return mentionPoolToPopupJson(*lists, pending, skills ? skills() : std::vector<Json>{});
    });
    methods.add("artifacts.list", [&storage, &reader](Json) -> boost::asio::awaitable<Json> {
        auto file = storage.fileToRead();
        // Here a refused file fails the call with the storage's own error, whereas the popup above
        // still answers with its skills and pending files.
        if (file.has_error())
            throw CoreError(file.error());
        auto reading = reader.run([database = std::move(*file)] { return readArtifactListing(database); });
        co_return co_await std::move(reading);
    });
}

} // namespace zornes::planning
