#pragma once
// Model-written JavaScript in module form made runnable as a function body:
// ES-module `export` keywords are dropped (the declarations stay in scope,
// `export default <value>` becomes `module.exports.default = <value>`), and
// CommonJS code gets `module`, `exports` and a `require` that names the module
// it cannot give. A static `import` has no module to load here. Pure.

#include <optional>
#include <string>

namespace zornes::fitness {

/// Marks the error of a `require` call: the module's name follows it.
inline constexpr const char* UNAVAILABLE_MODULE_MARK = "__KZ_UNAVAILABLE_MODULE__:";

struct FunctionBodyForm {
    std::string body;
    /// The first module a static `import` (or `export … from`) names; the code cannot run without it.
    std::optional<std::string> importedModule;
};

FunctionBodyForm asFunctionBody(const std::string& program);

/// The module a failed run's error says `require` could not give, if any.
std::optional<std::string> unavailableModuleIn(const std::string& error);

/// The text a check skips with when the code needs a module that is not here.
std::string unavailableModuleReason(const std::string& module);

} // namespace zornes::fitness
