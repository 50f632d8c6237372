// The core's side of the page services.
#include "core/page_services/page_service_channel.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/method_params.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <optional>

namespace asio = boost::asio;

namespace zornes::page_services {

/// One request waiting for the page: woken (its timer cancelled) by the answer, a detach or a cancellation.
struct PageServiceChannel::Pending {
    explicit Pending(const asio::any_io_executor& executor, std::chrono::milliseconds timeout)
        : timer(executor, timeout)
    {
    }
    asio::steady_timer timer;
    std::optional<Result<Json>> answer;
};

PageServiceChannel::PageServiceChannel(core::EventBus& events, asio::any_io_executor executor)
    : m_events(events), m_executor(std::move(executor))
{
}

PageServiceChannel::~PageServiceChannel()
{
    detach();
}

void PageServiceChannel::attach(std::vector<std::string> services)
{
    // Whatever was asked of the page before this one never gets its answer.
    failPending("The page was reloaded or went away before it answered.");
    m_services = std::set<std::string, std::less<>>(services.begin(), services.end());
    ++m_attachments;
    // A page that answers nothing is one going away.
    if (m_services.empty())
        return;
    for (auto& deliver : std::exchange(m_waitingForPage, {}))
        deliver();
}

void PageServiceChannel::whenAttached(std::function<void()> deliver)
{
    if (!m_services.empty())
        deliver();
    else
        m_waitingForPage.push_back(std::move(deliver));
}

void PageServiceChannel::detach()
{
    m_services.clear();
    failPending("The page went away before it answered.");
}

void PageServiceChannel::failPending(const std::string& why)
{
    if (!m_pending.empty())
        log::warn("[pageServices]", "{} request(s) the page left unanswered fail now: {}", m_pending.size(), why);
    for (auto& [id, pending] : std::exchange(m_pending, {})) {
        pending->answer.emplace(boost::system::in_place_error, makeError(NOT_AVAILABLE, why));
        pending->timer.cancel();
    }
}

bool PageServiceChannel::available(std::string_view service) const
{
    return m_services.find(service) != m_services.end();
}

asio::awaitable<Json> PageServiceChannel::request(std::string service, Json params,
                                                  std::chrono::milliseconds timeout, CancelSignal signal)
{
    if (signal && signal->cancelled())
        throw boost::system::system_error(asio::error::operation_aborted);
    if (!available(service))
        throw CoreError(NOT_AVAILABLE, "The page service \"" + service + "\" is not available: no page answers it.");
    uint64_t id = m_nextId++;
    auto pending = std::make_shared<Pending>(m_executor, timeout);
    m_pending.emplace(id, pending);
    CancelSource::Registration registration;
    if (signal)
        registration = signal->onCancel([pending](const std::string&) { pending->timer.cancel(); });

    m_events.emit(REQUEST_EVENT, Json{{"id", id}, {"service", service}, {"params", std::move(params)}});
    boost::system::error_code ec;
    if (!pending->answer)
        co_await pending->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    m_pending.erase(id);

    if (pending->answer) {
        if (pending->answer->has_error())
            throw CoreError(pending->answer->error());
        co_return std::move(pending->answer->value());
    }
    if (signal && signal->cancelled())
        throw boost::system::system_error(asio::error::operation_aborted);
    throw CoreError(TIMEOUT, "The page did not answer \"" + service + "\" within " + std::to_string(timeout.count()) +
                                 " ms.");
}

bool PageServiceChannel::reply(uint64_t id, Result<Json> answer)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return false;
    auto pending = it->second;
    m_pending.erase(it);
    pending->answer = std::move(answer);
    pending->timer.cancel();
    return true;
}

void installPageServiceMethods(core::MethodRegistry& methods, PageServiceChannel& channel)
{
    methods.add("pageServices.attach", [&channel](Json params) -> asio::awaitable<Json> {
        const Json& list = core::requireList(params, "services");
        std::vector<std::string> services;
        for (const auto& name : list) {
            if (!name.is_string())
                throw CoreError("invalid_params", "pageServices.attach: every service must be a text.");
            services.push_back(name.get<std::string>());
        }
        channel.attach(std::move(services));
        co_return Json{{"ok", true}};
    });
    methods.add("pageServices.reply", [&channel](Json params) -> asio::awaitable<Json> {
        auto id = core::optionalInteger(params, "id");
        if (!id || *id < 1)
            throw CoreError("invalid_params", "pageServices.reply: \"id\" must be a positive integer.");
        auto error = core::optionalObject(params, "error");
        Result<Json> answer = error ? Result<Json>(boost::system::in_place_error,
                                                   makeError(error->value("code", "page_error"),
                                                             error->value("message", "")))
                                    : ok(params.contains("result") ? params["result"] : Json());
        co_return Json{{"accepted", channel.reply(static_cast<uint64_t>(*id), std::move(answer))}};
    });
}

} // namespace zornes::page_services
