#include "core/planning/planning_methods.hpp"

#include "core/planning/attachment_block.hpp"
#include "core/planning/intent_detection.hpp"
#include "core/planning/intent_modes.hpp"
#include "core/planning/mention_pool_source.hpp"
#include "core/planning/plan_context.hpp"
#include "core/planning/plan_preview.hpp"
#include "core/planning/query_planner.hpp"
#include "core/planning/requested_count.hpp"
#include "core/planning/text_rules.hpp"


namespace zornes::planning {

namespace {

Json countJson(std::optional<int> count)
{
    return count ? Json(*count) : Json(nullptr);
}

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
    return params.contains("currentYear") ? params.at("currentYear").get<int>() : localYear(sources.nowMillis());
}

PlanPreviewInput previewInput(const Json& params, const Sources& sources, KeyValueStore& settings)
{
    PlanPreviewInput input;
    input.settings = engine::ZorneSettingsStore(settings).snapshot();
    input.run.prompt = jsTrim(params.at("prompt").get<std::string>());
    if (params.contains("mode"))
        input.run.optionMode = params.at("mode").get<std::string>();
    if (params.contains("count"))
        input.run.optionCount = params.at("count").get<int>();
    input.run.variantMax = input.settings.variantMax;
    input.compareBaseline = params.value("compareBaseline", false);
    input.referenceYear = requestedYear(params, sources);
    return input;
}

} // namespace

void installPlanningMethods(core::MethodRegistry& methods, const Sources& sources, storage::StorageService& storage,
                            KeyValueStore& settings)
{
    methods.add("planning.intentModes", [](Json) -> boost::asio::awaitable<Json> { co_return intentModesToJson(); });
    methods.add("planning.detectIntent", [](Json params) -> boost::asio::awaitable<Json> {
        co_return toJson(detectIntentMode(params.at("text").get<std::string>()));
    });
    methods.add("planning.parseCount", [](Json params) -> boost::asio::awaitable<Json> {
        co_return Json{{"count", countJson(parseRequestedCount(params.at("text").get<std::string>()))}};
    });
    methods.add("planning.analyzePrompt", [](Json params) -> boost::asio::awaitable<Json> {
        co_return analyzePrompt(params.at("prompt").get<std::string>());
    });
    methods.add("planning.attachmentBlock", [](Json params) -> boost::asio::awaitable<Json> {
        std::vector<Attachment> files;
        for (const Json& file : params.at("attachments")) {
            files.push_back(attachmentFromJson(file));
        }
        co_return Json{{"block", inlineAttachments(files)}};
    });
    methods.add("planning.queryPlan", [sources](Json params) -> boost::asio::awaitable<Json> {
        int year = requestedYear(params, sources);
        co_return toJson(planQueries(params.at("prompt").get<std::string>(), {year}));
    });
    methods.add("planning.previewPlan", [sources, &settings](Json params) -> boost::asio::awaitable<Json> {
        co_return previewPlan(previewInput(params, sources, settings));
    });
    methods.add("mentions.pool", [&storage](Json params) -> boost::asio::awaitable<Json> {
        std::vector<PendingAttachment> pending = pendingAttachmentsFromJson(params.value("pending", Json::array()));
        co_return mentionPoolToPopupJson(readMentionPool(storage, pending));
    });
}

} // namespace zornes::planning
