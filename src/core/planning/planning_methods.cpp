#include "core/planning/planning_methods.hpp"

#include "core/planning/attachment_block.hpp"
#include "core/planning/html_intent.hpp"
#include "core/planning/intent_detection.hpp"
#include "core/planning/intent_modes.hpp"
#include "core/planning/mentions.hpp"
#include "core/planning/query_planner.hpp"
#include "core/planning/requested_count.hpp"
#include "core/planning/tool_need.hpp"

#include <ctime>

namespace zornes::planning {

namespace {

Json countJson(std::optional<int> count)
{
    return count ? Json(*count) : Json(nullptr);
}

/// The calendar year of the local clock at `millis`.
int localYear(int64_t millis)
{
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local.tm_year + 1900;
}

Json analyzePrompt(const std::string& prompt)
{
    std::vector<const OutputFormat*> formats = collectRequestedFormats(prompt);
    Json formatIds = Json::array();
    for (const OutputFormat* format : formats) {
        formatIds.push_back(format->id);
    }
    return Json{{"intent", toJson(detectIntentMode(prompt))},
                {"count", countJson(parseRequestedCount(prompt))},
                {"needsTool", detectToolNeed(prompt) || formatsNeedTool(formats)},
                {"medium", mediumFromFormats(formats).value_or(detectHtmlIntent(prompt))},
                {"formats", std::move(formatIds)}};
}

} // namespace

void installPlanningMethods(core::MethodRegistry& methods, const Sources& sources)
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
        int year = params.contains("currentYear") ? params.at("currentYear").get<int>() : localYear(sources.nowMillis());
        co_return toJson(planQueries(params.at("prompt").get<std::string>(), {year}));
    });
}

} // namespace zornes::planning
