#pragma once
// Requests from the core to services only the page can give (in-page models
// and sentence embeddings). The core emits the event
// "pageServices.request" {id, service, params}; the page answers once through
// the core method "pageServices.reply" {id, result} or {id, error {code,
// message}}. The page says which services it answers with
// "pageServices.attach" {services}. A request for a service no attached page
// answers fails at once as "not_available"; one the page leaves unanswered
// fails as "timeout"; a cancelled one throws operation_aborted. A page that
// attaches again (a reload) or goes away fails what the page before it left
// unanswered. Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::page_services {

inline constexpr const char* REQUEST_EVENT = "pageServices.request";
inline constexpr const char* NOT_AVAILABLE = "not_available";
inline constexpr const char* TIMEOUT = "timeout";

class PageServiceChannel {
public:
    PageServiceChannel(core::EventBus& events, boost::asio::any_io_executor executor);
    ~PageServiceChannel();

    PageServiceChannel(const PageServiceChannel&) = delete;
    PageServiceChannel& operator=(const PageServiceChannel&) = delete;

    /// The attached page answers these services (replacing what an earlier page said).
    /// Every request still waiting was asked of the page before, which will not
    /// answer it: each fails at once as "not_available". An empty list says the page went away.
    void attach(std::vector<std::string> services);
    /// No page answers any more; requests waiting fail as "not_available".
    void detach();
    bool available(std::string_view service) const;
    /// How many times a page said what it answers: a new count means a new page (or a reload).
    uint64_t attachments() const { return m_attachments; }
    /// Runs `deliver` once a page listens: at once while one is attached, else when the next one attaches.
    void whenAttached(std::function<void()> deliver);

    /// Asks the page and waits for its answer's result; throws CoreError with the
    /// page's error, "not_available" or "timeout".
    boost::asio::awaitable<Json> request(std::string service, Json params, std::chrono::milliseconds timeout,
                                         CancelSignal signal = nullptr);

    /// Hands the page's answer to the waiting request; false when none waits under `id`.
    bool reply(uint64_t id, Result<Json> answer);

private:
    struct Pending;

    /// Ends every waiting request as "not_available" with `why`.
    void failPending(const std::string& why);

    core::EventBus& m_events;
    boost::asio::any_io_executor m_executor;
    std::set<std::string, std::less<>> m_services;
    std::map<uint64_t, std::shared_ptr<Pending>> m_pending;
    uint64_t m_nextId = 1;
    uint64_t m_attachments = 0;
    std::vector<std::function<void()>> m_waitingForPage;
};

/// "pageServices.attach" {services: [names]} and "pageServices.reply" {id, result | error}.
void installPageServiceMethods(core::MethodRegistry& methods, PageServiceChannel& channel);

} // namespace zornes::page_services
