/*
 * Exposes the library to the page as named methods, turning JSON parameters into calls on the
 * skill, prompt and insight services and wrapping what they give back as JSON. The handlers keep
 * no state of their own: each captures a reference to its service. Skill handlers that change the
 * catalogue answer with the whole catalogue as it stands afterwards, while refused input leaves as
 * a CoreError "bad_request".
 */
#include "core/library/library_methods.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/method_params.hpp"
#include "core/foundation/result.hpp"

namespace zornes::library {

namespace {

using boost::asio::awaitable;

// Keeps the order of the entries, so the page shows them as the prompt library sorted them.
Json templatesJson(const std::vector<PromptTemplate>& entries)
{
    Json list = Json::array();
    for (const PromptTemplate& entry : entries)
        list.push_back(toJson(entry));
    return Json{{"templates", std::move(list)}};
}

void installSkillMethods(core::MethodRegistry& methods, SkillsService& skills)
{
    // The handlers capture this helper by value because it is a local that ends with this
    // function; the copies still refer to the one service, so each call reads the current
    // catalogue.
    auto all = [&skills] { return Json{{"skills", skills.getAllSkills()}}; };
    methods.add("skills.list", [all](Json) -> awaitable<Json> { co_return all(); });
    methods.add("skills.toggle", [&skills, all](Json params) -> awaitable<Json> {
        // Toggling must come before the catalogue is read, or the answer would show the old
        // `enabled` value. An unknown id is no error: `found` is false and the skills come back
        // unchanged.
        const bool found = skills.toggleSkill(core::requireText(params, "id"));
        Json out = all();
        out["found"] = found;
        co_return out;
    });
    methods.add("skills.add", [&skills, all](Json params) -> awaitable<Json> {
        skills.addSkill(params);
        co_return all();
    });
    methods.add("skills.reset", [&skills, all](Json) -> awaitable<Json> {
        skills.resetToDefaults();
        co_return all();
    });
    methods.add("skills.export", [&skills](Json) -> awaitable<Json> { co_return Json{{"text", skills.exportSkills()}}; });
    methods.add("skills.import", [&skills, all](Json params) -> awaitable<Json> {
        // Empty text is allowed through so that importSkills judges it and gives the reason, as
        // with other text that isn't a JSON array.
        const std::string text = core::requireText(params, "text", core::EmptyText::Allowed);
        if (auto reason = skills.importSkills(text))
            throw CoreError("bad_request", "The skills file was not imported: " + *reason + ".");
        co_return all();
    });
}

void installPromptMethods(core::MethodRegistry& methods, PromptLibrary& prompts)
{
    methods.add("prompts.list", [&prompts](Json) -> awaitable<Json> { co_return templatesJson(prompts.list()); });
    methods.add("prompts.search", [&prompts](Json params) -> awaitable<Json> {
        co_return templatesJson(prompts.search(core::optionalText(params, "query").value_or("")));
    });
    methods.add("prompts.save", [&prompts](Json params) -> awaitable<Json> {
        std::string prompt = core::requireText(params, "prompt", core::EmptyText::Allowed);
        // The trimmed copy only decides whether the prompt is blank; the prompt is saved with its
        // surrounding whitespace intact.
        if (js::jsTrim(prompt).empty())
            throw CoreError("bad_request", BLANK_TEMPLATE_TEXT);
        const std::string name = core::optionalText(params, "name").value_or("");
        // Only the absent case is settled here. An unknown mode passes on to PromptLibrary::save,
        // which stores it as "create".
        const std::string mode = core::optionalText(params, "workflowMode").value_or("create");
        co_return toJson(prompts.save(name, std::move(prompt), mode));
    });
    methods.add("prompts.markUsed", [&prompts](Json params) -> awaitable<Json> {
        auto used = prompts.markUsed(core::requireText(params, "id"));
        // An unknown id answers null rather than an error.
        co_return used ? toJson(*used) : Json(nullptr);
    });
    methods.add("prompts.remove", [&prompts](Json params) -> awaitable<Json> {
        co_return Json{{"removed", prompts.remove(core::requireText(params, "id"))}};
    });
}

void installInsightMethods(core::MethodRegistry& methods, InsightLedger& insights)
{
    methods.add("insights.snapshot",
                [&insights](Json) -> awaitable<Json> { co_return Json{{"records", insights.snapshot()}}; });
    methods.add("insights.bias", [&insights](Json params) -> awaitable<Json> {
        const std::string prompt = core::requireText(params, "prompt", core::EmptyText::Allowed);
        // A missing mode stays none, which makes the ledger consider every mode; a default of
        // "create", as in "prompts.save", would narrow the comparison.
        auto bias = insights.getBias(prompt, core::optionalText(params, "mode"));
        co_return bias ? *bias : Json(nullptr);
    });
    methods.add("insights.clear", [&insights](Json) -> awaitable<Json> {
        insights.clear();
        co_return Json::object();
    });
}

} // namespace

// Adds the three groups of methods, each bound to its member of `library` by reference.
void installLibraryMethods(core::MethodRegistry& methods, Library& library)
{
    installSkillMethods(methods, library.skills);
    installPromptMethods(methods, library.prompts);
    installInsightMethods(methods, library.insights);
}

} // namespace zornes::library
