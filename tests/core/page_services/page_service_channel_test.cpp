// The core-to-page request channel: answers, errors, time-outs, cancellation
// and a page that goes away, through the same core methods the page calls.
#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/page_services/page_service_channel.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace zornes::page_services {
namespace {

const std::string ATTACH = "pageServices.attach";
const std::string REPLY = "pageServices.reply";

enum class PageDoes { Answer, AnswerError, Nothing, GoAway, Reloads, AttachesNothing, Cancelled };

struct Case {
    const char* name;
    PageDoes page;
    /// The result, or the error code the request throws ("aborted" for a cancellation).
    Json expected;
    const char* errorCode;
};

TEST(PageServiceChannel, RequestsEndWithTheAnswerAnErrorATimeOutOrACancellation)
{
    const std::vector<Case> cases = {
        {"answer", PageDoes::Answer, Json{{"echo", 7}}, ""},
        {"error answer", PageDoes::AnswerError, nullptr, "page_error"},
        {"no answer", PageDoes::Nothing, nullptr, TIMEOUT},
        {"the page goes away", PageDoes::GoAway, nullptr, NOT_AVAILABLE},
        // A new page, or one saying it answers nothing, never answers what the page before it was asked.
        {"the page reloads", PageDoes::Reloads, nullptr, NOT_AVAILABLE},
        {"the page attaches with no services", PageDoes::AttachesNothing, nullptr, NOT_AVAILABLE},
        {"cancelled", PageDoes::Cancelled, nullptr, "aborted"},
    };
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        core::EventBus events;
        core::MethodRegistry methods;
        PageServiceChannel channel(events, executor);
        installPageServiceMethods(methods, channel);
        auto attach = methods.call(ATTACH, Json{{"services", {"echo"}}});
        EXPECT_TRUE((co_await std::move(attach)).has_value());

        PageDoes behaviour = PageDoes::Answer;
        CancelSignal cancel;
        events.subscribe(REQUEST_EVENT, [&](const std::string&, const Json& data) {
            switch (behaviour) {
            case PageDoes::Answer:
                asio::co_spawn(executor, methods.call(REPLY, Json{{"id", data["id"]}, {"result", {{"echo", data["params"]["n"]}}}}),
                               asio::detached);
                break;
            case PageDoes::AnswerError:
                asio::co_spawn(executor,
                               methods.call(REPLY, Json{{"id", data["id"]}, {"error", {{"code", "page_error"}, {"message", "no"}}}}),
                               asio::detached);
                break;
            case PageDoes::Nothing: break;
            case PageDoes::GoAway: asio::post(executor, [&] { channel.detach(); }); break;
            case PageDoes::Reloads:
                asio::co_spawn(executor, methods.call(ATTACH, Json{{"services", {"echo"}}}), asio::detached);
                break;
            case PageDoes::AttachesNothing:
                asio::co_spawn(executor, methods.call(ATTACH, Json{{"services", Json::array()}}), asio::detached);
                break;
            case PageDoes::Cancelled: asio::post(executor, [&] { cancel->cancel(); }); break;
            }
        });
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            behaviour = c.page;
            cancel = CancelSource::create();
            channel.attach({"echo"});
            std::string code;
            Json result;
            auto asking = channel.request("echo", Json{{"n", 7}}, 200ms, cancel);
            try {
                result = co_await std::move(asking);
            } catch (const CoreError& e) {
                code = e.code();
            } catch (const boost::system::system_error& e) {
                code = e.code() == asio::error::operation_aborted ? "aborted" : e.what();
            }
            EXPECT_EQ(code, c.errorCode);
            EXPECT_EQ(result, c.expected);
        }
        // A late or unknown answer is refused, and nothing is asked of a service no page answers.
        auto late = methods.call(REPLY, Json{{"id", 1}, {"result", 1}});
        auto lateAnswer = co_await std::move(late);
        EXPECT_EQ(lateAnswer.value(), Json({{"accepted", false}}));
        channel.detach();
        bool emitted = false;
        events.subscribe(REQUEST_EVENT, [&](const std::string&, const Json&) { emitted = true; });
        std::string code;
        auto unavailable = channel.request("echo", Json::object(), 200ms);
        try {
            co_await std::move(unavailable);
        } catch (const CoreError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, NOT_AVAILABLE);
        EXPECT_FALSE(emitted);
    });
}

} // namespace
} // namespace zornes::page_services
