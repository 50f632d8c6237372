/*
 * Rewrites ES-module source with regular expressions so that it can run as a function body, and
 * reads the name of a missing module back out of a failed run's error.
 */
#include "core/fitness/javascript_module_forms.hpp"

#include "core/foundation/js/js_regex.hpp"

namespace zornes::fitness {

FunctionBodyForm asFunctionBody(const std::string& program)
{
    static const js::JsRegex imports = js::JsRegex::compile(
        R"(^[ \t]*(?:import\s+(?:[\w$*{}\s,]+?\s+from\s+)?|export\s+(?:\*|\{[^}]*\})\s*from\s*)["']([^"']+)["'])", "m")
                                           .value();
    static const js::JsRegex exportDeclaration =
        js::JsRegex::compile(R"(^([ \t]*)export\s+(?:default\s+)?(?=(?:async\s+)?function\b|class\b|const\b|let\b|var\b))",
            "gm")
            .value();
    static const js::JsRegex exportDefault = js::JsRegex::compile(R"(^([ \t]*)export\s+default\s+)", "gm").value();
    static const js::JsRegex exportList = js::JsRegex::compile(R"(^[ \t]*export\s*\{[^}]*\}\s*;?)", "gm").value();

    FunctionBodyForm form;
    // Returns with an empty body, so callers must look at `importedModule` first. It also has to
    // precede the list removal, which would leave a stray `from "x"` behind.
    if (auto match = imports.exec(program); match && match->groups.at(0)) {
        form.importedModule = *match->groups[0];
        return form;
    }
    // Declarations go first, so that only values reach the default rule: `export default class A
    // {}` becomes `class A {}`, while `export default 42` becomes `module.exports.default = 42`.
    std::string body = exportDeclaration.replace(program, "$1");
    body = exportDefault.replace(body, "$1module.exports.default = ");
    form.body = exportList.replace(body, "");
    return form;
}

std::optional<std::string> unavailableModuleIn(const std::string& error)
{
    const std::string mark = UNAVAILABLE_MODULE_MARK;
    auto at = error.find(mark);
    if (at == std::string::npos)
        return std::nullopt;
    auto start = at + mark.size();
    // The name ends at the line break, which keeps a following stack trace out of it.
    auto end = error.find_first_of("\n\r", start);
    return error.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string unavailableModuleReason(const std::string& module)
{
    return "The code needs the module \"" + module +
        "\", which the check cannot load (only JavaScript built-ins run here).";
}

} // namespace zornes::fitness
