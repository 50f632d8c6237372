// The Node container's answer in the desktop build.
#include "core/tools/code/node_container_service.hpp"

#include <chrono>

namespace zornes::tools::code {

// Reads a tool's loosely typed arguments into a run request and writes a run result back as JSON,
// while the run itself is refused with this fixed text. Parsing does not throw on a wrong type; it
// tests each field before reading it. The result therefore has the same JSON shape as that of a
// real run.
const char* const NODE_UNSUPPORTED_ERROR =
    "The Node container needs a cross-origin-isolated browser context (COOP/COEP headers) and is not available in "
    "the desktop build. Use code_execute_javascript for simple JavaScript, or code_execute_python for Python.";

NodeRunRequest nodeRunRequestFromJson(const Json& payload)
{
    NodeRunRequest request;
    if (!payload.is_object())
        return request;
    // Entries are checked one by one: a file whose contents are not a string is left out and the
    // others are kept.
    if (auto files = payload.find("files"); files != payload.end() && files->is_object())
        for (const auto& [path, contents] : files->items())
            if (contents.is_string())
                request.files[path] = contents.get<std::string>();
    if (auto entry = payload.find("entry"); entry != payload.end() && entry->is_string())
        request.entry = entry->get<std::string>();
    // Left unset when absent, which is different from an explicit false.
    if (auto install = payload.find("install"); install != payload.end() && install->is_boolean())
        request.install = install->get<bool>();
    if (auto command = payload.find("runCommand"); command != payload.end() && command->is_string())
        request.runCommand = command->get<std::string>();
    if (auto args = payload.find("runArgs"); args != payload.end() && args->is_array()) {
        for (const auto& arg : *args)
            if (arg.is_string())
                request.runArgs.push_back(arg.get<std::string>());
    } else {
        // Must follow the reading of entry: {"entry": "app.js"} without runArgs gives ["app.js"].
        // An explicit empty array stays empty.
        request.runArgs = {request.entry};
    }
    // Whole numbers only; 1.5 or "5000" leaves the timeout unset.
    if (auto timeout = payload.find("timeout"); timeout != payload.end() && timeout->is_number_integer())
        request.timeout = timeout->get<int64_t>();
    return request;
}

Json toJson(const NodeRunResult& result)
{
    Json out = {{"success", result.success}, {"output", result.output}, {"error", result.error}};
    // The key is left out, not set to null, when no process produced an exit code.
    if (result.exitCode)
        out["exitCode"] = *result.exitCode;
    out["executionTime"] = result.executionTime;
    return out;
}

NodeRunResult NodeContainerService::execute(const NodeRunRequest&) const
{
    auto started = std::chrono::steady_clock::now();
    // success stays false and exitCode unset from the defaults; the error text is what tells the
    // caller why.
    NodeRunResult result;
    result.error = NODE_UNSUPPORTED_ERROR;
    result.executionTime =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return result;
}

} // namespace zornes::tools::code
