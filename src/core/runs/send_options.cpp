/*
 * Builds a `SendOptions` from request JSON and throws at the first refused value, so a caller gets
 * complete options or none. Attached files are decoded in turn against one shared byte total.
 * Fields this code doesn't read, such as the prompt, the callbacks and `attachmentBlock`, keep
 * their defaults.
 */
#include "core/runs/send_options.hpp"

#include "core/foundation/base64.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/method_params.hpp"
#include "core/foundation/result.hpp"

#include <algorithm>

namespace zornes::runs {

namespace {

constexpr const char* WITHIN = "options.attachments[].";

std::vector<RunAttachment> attachmentsFromJson(const Json& list)
{
    std::vector<RunAttachment> files;
    std::size_t total = 0;
    for (const Json& file : list) {
        if (!file.is_object())
            core::badParam("attachments", "must be a list of files", "options.");
        RunAttachment attachment;
        attachment.name = core::requireText(file, "name", core::EmptyText::Refused, WITHIN);
        attachment.mimeType = core::optionalText(file, "mimeType", WITHIN).value_or("application/octet-stream");
        const std::string data = core::requireText(file, "data", core::EmptyText::Allowed, WITHIN);
        // Base64 is four characters for three bytes: a text that long is refused before it is decoded.
        if (data.size() / 4 * 3 > MAX_SEND_ATTACHMENT_BYTES - total)
            throw CoreError("bad_request", std::string(ATTACHMENTS_TOO_LARGE_TEXT));
        auto bytes = base64Decode(data);
        if (!bytes)
            core::badParam("data", "must be Base64", WITHIN);
        total += bytes->size();
        // The estimate above drops a last group of under four characters, so the decoded size is
        // checked too. This also keeps `total` within the limit; past it, the unsigned subtraction
        // would wrap for the next file.
        if (total > MAX_SEND_ATTACHMENT_BYTES)
            throw CoreError("bad_request", std::string(ATTACHMENTS_TOO_LARGE_TEXT));
        attachment.data = std::move(*bytes);
        files.push_back(std::move(attachment));
    }
    return files;
}

} // namespace

SendOptions sendOptionsFromJson(const Json& json)
{
    SendOptions options;
    options.workflowMode = core::optionalText(json, "workflowMode", "options.");
    // A count below 1 is ignored, not refused. The cap comes before the cast, which is undefined
    // for a double outside int's range: 3e9 gives 1000000, and 2.9 gives 2.
    if (auto count = core::optionalNumber(json, "variantCount", "options."); count && *count >= 1)
        options.variantCount = static_cast<int>(std::min(*count, 1e6));
    options.compareBaseline = core::optionalFlag(json, "compareBaseline", "options.");
    if (auto list = core::optionalList(json, "attachments", "options."))
        options.attachments = attachmentsFromJson(*list);
    if (auto mission = core::optionalObject(json, "mission", "options.")) {
        auto budget = core::optionalNumber(*mission, "budgetUsd", "options.mission.");
        // Written as a negated comparison so that NaN is refused too.
        if (!budget || !(*budget > 0))
            throw CoreError("bad_request", std::string(MISSION_BUDGET_TEXT));
        std::string name = core::optionalText(*mission, "name", "options.mission.").value_or("");
        name.erase(0, name.find_first_not_of(" \t\n\r"));
        // For an all-blank name the search gives npos, and npos + 1 wraps to 0, so the name stays
        // empty and the default is used.
        name.erase(name.find_last_not_of(" \t\n\r") + 1);
        options.mission = MissionArm{*budget, name.empty() ? std::string(DEFAULT_MISSION_NAME) : name};
    }
    return options;
}

} // namespace zornes::runs
