#include "core/runtime/runtime_methods.hpp"

#include "core/foundation/method_params.hpp"

namespace zornes::runtime {
namespace {

namespace asio = boost::asio;

Json rowsJson(const std::vector<gateway::KestrivelModeRow>& rows)
{
    Json list = Json::array();
    for (const auto& row : rows)
        list.push_back(gateway::kestrivelModeRowToJson(row));
    return list;
}

/// The modes the runtime reported (none when no runtime ever answered) and when it reported them.
Json modesJson(RuntimeService& service)
{
    auto discovered = service.client().discoveredModes();
    return Json{{"connected", service.client().connected()},
                {"rows", rowsJson(discovered ? discovered->rows : std::vector<gateway::KestrivelModeRow>{})},
                {"discoveredAt", discovered && discovered->at > 0 ? Json(discovered->at) : Json()}};
}

/// Probes the saved base and, when it answers, refreshes the modes; answers the status.
asio::awaitable<Json> checkNow(RuntimeService& service)
{
    bool answers = co_await service.client().probe(service.connection().baseUrl());
    Json status = service.status();
    if (answers) {
        co_await service.registry().refreshKestrivelModes({});
        status = service.status();
    }
    status["answers"] = answers;
    co_return status;
}

} // namespace

Json connectLinkView(const KestrivelConnectLink& link)
{
    Json out = Json::object();
    out["origin"] = link.origin;
    out["baseUrl"] = link.baseUrl;
    out["healthUrl"] = link.healthUrl;
    out["maskedKey"] = maskKestrivelKey(link.apiKey);
    out["model"] = link.model;
    out["modelExplicit"] = link.modelExplicit;
    out["app"] = link.app ? Json(*link.app) : Json();
    out["local"] = isLocalRuntimeOrigin(link.origin);
    return out;
}

void installRuntimeMethods(core::MethodRegistry& methods, RuntimeService& service)
{
    methods.add("runtime.status", [&service](Json) -> asio::awaitable<Json> { co_return service.status(); });

    methods.add("runtime.check", [&service](Json) -> asio::awaitable<Json> { co_return co_await checkNow(service); });

    methods.add("runtime.setBaseUrl", [&service](Json params) -> asio::awaitable<Json> {
        params = core::paramsObject(params, "runtime.setBaseUrl");
        service.connection().setBaseUrl(core::requireText(params, "baseUrl", core::EmptyText::Allowed));
        co_return co_await checkNow(service);
    });

    methods.add("runtime.setAccessKey", [&service](Json params) -> asio::awaitable<Json> {
        params = core::paramsObject(params, "runtime.setAccessKey");
        co_await service.registry().ready();
        service.connection().setAccessKey(core::requireText(params, "key", core::EmptyText::Allowed));
        co_await service.registry().saveKeys();
        co_return service.status();
    });

    methods.add("runtime.setAppName", [&service](Json params) -> asio::awaitable<Json> {
        params = core::paramsObject(params, "runtime.setAppName");
        service.connection().setAppName(core::requireText(params, "appName", core::EmptyText::Allowed));
        co_return service.status();
    });

    methods.add("runtime.probe", [&service](Json params) -> asio::awaitable<Json> {
        params = core::paramsObject(params, "runtime.probe");
        auto base = core::optionalText(params, "baseUrl").value_or(service.connection().baseUrl());
        bool answers = co_await service.client().probe(base);
        co_return Json{{"baseUrl", normalizeKestrivelBaseUrl(base)}, {"answers", answers}};
    });

    methods.add("runtime.autoDetect", [&service](Json) -> asio::awaitable<Json> {
        auto found = co_await service.client().autoDetect();
        if (found)
            co_await service.registry().refreshKestrivelModes({});
        Json status = service.status();
        status["found"] = found ? Json(found->baseUrl) : Json();
        co_return status;
    });

    methods.add("runtime.applyLink", [&service](Json params) -> asio::awaitable<Json> {
        params = core::paramsObject(params, "runtime.applyLink");
        auto link = parseKestrivelConnectLink(core::requireText(params, "text"));
        if (!link)
            throw CoreError("bad_request", "That isn\u2019t a Kestrivel connect link. Use the QR or link from the "
                                           "runtime\u2019s Console \u203a OpenAI-compatible endpoint card.");
        if (!isLocalRuntimeOrigin(link->origin) && !core::optionalFlag(params, "confirmed").value_or(false))
            throw CoreError("confirmation_required", "This link points to " + link->origin +
                                                         ", another machine. Its key and your prompts will be sent "
                                                         "there. Connect only if you trust it.");
        co_await service.registry().ready();
        auto applied = service.connection().applyConnectLink(*link);
        co_await service.registry().saveKeys();
        Json status = co_await checkNow(service);
        status["originChanged"] = applied.originChanged;
        status["link"] = connectLinkView(*link);
        co_return status;
    });

    methods.add("runtime.modes", [&service](Json) -> asio::awaitable<Json> { co_return modesJson(service); });

    methods.add("runtime.refreshModes", [&service](Json) -> asio::awaitable<Json> {
        co_await service.registry().refreshKestrivelModes({});
        co_return modesJson(service);
    });

    methods.add("runtime.classes", [&service](Json) -> asio::awaitable<Json> {
        auto found = co_await service.client().discoverClasses({});
        co_return Json{{"classes", found.classes}};
    });
}

} // namespace zornes::runtime
