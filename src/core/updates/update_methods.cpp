/*
 * Joins the update checker to the program's method table and event stream. A call runs at most one
 * checker action and answers with a fresh view, and the checker's change callback emits the same
 * view as an event, so the page gets one shape either way. The handlers and the callback refer to
 * one service object, which must outlive them.
 */
#include "core/updates/update_methods.hpp"

namespace zornes::updates {

namespace asio = boost::asio;

// m_http is declared before m_checker, so it is built first and destroyed last, as the checker
// keeps a reference to it. The callback captures this, so the service must stay at one address.
UpdateService::UpdateService(core::CoreRuntime& core, KeyValueStore& kv, UpdateFeed builtIn, std::string currentVersion,
                             std::shared_ptr<asio::ssl::context> tls)
    : m_http(tls ? net::HttpClient(core.executor(), std::move(tls)) : net::HttpClient(core.executor())),
      m_checker(kv, m_http, std::move(builtIn), std::move(currentVersion), core.sources().nowMillis,
                [this, &core] { core.events().emit(std::string(UPDATES_CHANGED_EVENT), view()); })
{
}

Json UpdateService::view()
{
    const UpdateFeed feed = m_checker.feed();
    Json state = toJson(m_checker.state());
    // Read at each view, so a feed named by the setting counts at once.
    if (!feed.configured())
        state["noFeed"] = true;
    // Without a feed, host is empty and installerUrl is the bare installer path; noFeed marks that
    // case.
    return Json{{"state", std::move(state)},
                {"offer", m_checker.shouldOfferUpdate()},
                {"host", feed.hostName()},
                {"installerUrl", feed.installerUrl()}};
}

std::unique_ptr<UpdateService> installUpdateMethods(core::CoreRuntime& core, KeyValueStore& kv, UpdateFeed builtIn,
                                                    std::string currentVersion, std::shared_ptr<asio::ssl::context> tls)
{
    // The service lives on the heap, so s stays valid in the handlers after the unique_ptr is
    // handed to the caller.
    auto service = std::make_unique<UpdateService>(core, kv, std::move(builtIn), std::move(currentVersion), std::move(tls));
    UpdateService& s = *service;
    auto& methods = core.methods();
    methods.add("updates.state", [&s](Json) -> asio::awaitable<Json> { co_return s.view(); });
    methods.add("updates.check", [&s](Json) -> asio::awaitable<Json> {
        // The view is taken after the awaited check has ended, so the answer holds its outcome.
        co_await s.checker().checkForUpdates();
        co_return s.view();
    });
    methods.add("updates.bootCheck", [&s](Json) -> asio::awaitable<Json> {
        co_await s.checker().maybeBootCheck();
        co_return s.view();
    });
    methods.add("updates.acknowledge", [&s](Json) -> asio::awaitable<Json> {
        s.checker().acknowledge();
        co_return s.view();
    });
    methods.add("updates.defer", [&s](Json) -> asio::awaitable<Json> {
        s.checker().defer();
        co_return s.view();
    });
    methods.add("updates.deny", [&s](Json) -> asio::awaitable<Json> {
        s.checker().deny();
        co_return s.view();
    });
    methods.add("updates.install", [&s](Json) -> asio::awaitable<Json> {
        s.checker().downloadAndInstall();
        co_return s.view();
    });
    return service;
}

} // namespace zornes::updates
