// The params readers every core method uses, and the method registry's answer
// when a method meets a value of the wrong kind some other way.
#include "core/foundation/method_params.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zornes::core {
namespace {

// One read of a parameter and its outcome. The read is a closure returning nothing, so readers
// with different result types fit in one table and a read that succeeds can check its own value.
struct ReaderCase {
    const char* name;
    std::function<void()> read;
    /// The bad_request message, or empty when the read succeeds.
    const char* message;
};

TEST(MethodParams, EachReaderNamesTheParameterAndWhatItMustBe)
{
    // A null counts as absent: requiring `nothing` says it is required, not that it must be a
    // text. The number 3.0 passes as the integer 3, but 2.5 is refused, not rounded.
    const Json p = {{"text", "hi"}, {"empty", ""}, {"number", 5}, {"half", 2.5}, {"whole", 3.0}, {"flag", true},
                    {"object", Json::object()}, {"list", Json::array()}, {"nothing", nullptr}};
    // The closures hold `p` by reference, so it must outlive the table. In the nested case the
    // "provider." prefix only changes the name in the message; the lookup itself is for "id" in
    // the object passed.
    const std::vector<ReaderCase> cases = {
        {"text", [&] { EXPECT_EQ(requireText(p, "text"), "hi"); }, ""},
        {"missing text", [&] { requireText(p, "absent"); }, "`absent` is required"},
        {"null text", [&] { requireText(p, "nothing"); }, "`nothing` is required"},
        {"text of a number", [&] { requireText(p, "number"); }, "`number` must be a text"},
        {"empty text refused", [&] { requireText(p, "empty"); }, "`empty` must not be empty"},
        {"empty text allowed", [&] { EXPECT_EQ(requireText(p, "empty", EmptyText::Allowed), ""); }, ""},
        {"optional text absent", [&] { EXPECT_FALSE(optionalText(p, "nothing")); }, ""},
        {"optional text of a list", [&] { optionalText(p, "list"); }, "`list` must be a text"},
        {"whole number", [&] { EXPECT_EQ(optionalInteger(p, "whole"), 3); }, ""},
        {"half a number", [&] { optionalInteger(p, "half"); }, "`half` must be a whole number"},
        {"number of a text", [&] { optionalNumber(p, "text"); }, "`text` must be a number"},
        {"flag of a number", [&] { optionalFlag(p, "number"); }, "`number` must be true or false"},
        {"required flag", [&] { EXPECT_TRUE(requireFlag(p, "flag")); }, ""},
        {"object of a list", [&] { requireObject(p, "list"); }, "`list` must be an object"},
        {"list of an object", [&] { optionalList(p, "object"); }, "`object` must be a list"},
        {"nested", [&] { requireText(p.at("object"), "id", EmptyText::Refused, "provider."); }, "`provider.id` is required"},
        {"params not an object", [&] { paramsObject(Json::array(), "planning.detectIntent"); },
         "The parameters of planning.detectIntent must be an object"},
        {"null params", [&] { EXPECT_EQ(paramsObject(nullptr, "x"), Json::object()); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            // Reached only when the read returned, so a case that expected a message fails here
            // for want of an exception.
            EXPECT_STREQ(c.message, "");
        } catch (const CoreError& error) {
            // The reverse also fails: a read that should succeed but throws is compared with an
            // empty message.
            EXPECT_EQ(error.code(), "bad_request");
            EXPECT_EQ(error.what(), std::string(c.message));
        }
    }
}

// Reading the number 5 as a string makes the JSON library throw inside the handler. The registry
// turns that into bad_request with a sentence of its own, which names the method but not the
// library's type details.
TEST(MethodParams, ARegistryAnswerNeverCarriesTheJsonLibrarysText)
{
    MethodRegistry methods;
    // The handler captures nothing and takes its params by value, so the coroutine frame owns what
    // it reads after the call has returned.
    methods.add("demo.raw", [](Json params) -> boost::asio::awaitable<Json> {
        co_return Json(params.at("text").get<std::string>());
    });
    boost::asio::io_context io;
    // Stays empty if the completion handler never runs, which the assert below tells apart from an
    // answer that holds an error.
    std::optional<Result<Json>> answer;
    boost::asio::co_spawn(io, methods.call("demo.raw", Json{{"text", 5}}),
                          [&](std::exception_ptr, Result<Json> result) { answer.emplace(std::move(result)); });
    // Spawning only queues the coroutine; run() carries it out on this thread and returns when no
    // work is left.
    io.run();
    ASSERT_TRUE(answer && answer->has_error());
    EXPECT_EQ(answer->error().code, "bad_request");
    EXPECT_EQ(answer->error().message, "Invalid parameters for demo.raw: a value is of the wrong kind.");
}

} // namespace
} // namespace zornes::core
