// The core methods the page's local engine calls.
#include "core/foundation/method_params.hpp"
#include "core/local_models/local_models.hpp"

namespace zornes::local_models {

namespace {

// Connects the page's two calls to the core with LocalModels: stream reports go to the engine
// client's onStream, and state reports go to LocalModelState. This helper turns a JSON list into a
// set of ids, dropping duplicates and refusing the whole list at the first entry that is not a
// string.
std::set<std::string> idsOf(const Json& list, std::string_view key)
{
    std::set<std::string> ids;
    for (const auto& id : list) {
        if (!id.is_string())
            throw CoreError("bad_request", std::string(STATE_METHOD) + ": every entry of \"" + std::string(key) +
                                                  "\" must be a model id.");
        ids.insert(id.get<std::string>());
    }
    return ids;
}

} // namespace

void installLocalModelMethods(core::MethodRegistry& methods, LocalModels& local)
{
    // Both handlers keep a reference to local, so it must outlive their use by the registry.
    methods.add(STREAM_METHOD, [&local](Json params) -> boost::asio::awaitable<Json> {
        core::requireText(params, "streamId");
        // An unknown or ended stream answers accepted false rather than an error.
        co_return Json{{"accepted", local.engine().onStream(params)}};
    });
    methods.add(STATE_METHOD, [&local](Json params) -> boost::asio::awaitable<Json> {
        // Filled completely before it is handed over, so a bad field throws while the previous
        // report still stands.
        LocalEngineReport report;
        auto resident = params.find("residentModelId");
        if (resident != params.end() && !resident->is_null()) {
            if (!resident->is_string())
                throw CoreError("bad_request", std::string(STATE_METHOD) + ": \"residentModelId\" must be a model id or null.");
            report.residentModelId = resident->get<std::string>();
        }
        report.loadable = idsOf(core::requireList(params, "loadable"), "loadable");
        if (auto records = core::optionalList(params, "records"))
            report.records = idsOf(*records, "records");
        local.state().report(std::move(report));
        co_return Json{{"ok", true}};
    });
}

} // namespace zornes::local_models
