// The library's core methods as the page calls them: bad input is refused with
// the texts the page shows, and every change tells the page.
#include "core/library/library_methods.hpp"

#include "core/foundation/memory_key_value_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace zornes::library {
namespace {

namespace asio = boost::asio;

// Members are built in the order they are declared, and the library is given kv and events, so
// those two must stay above it.
struct Methods {
    MemoryKeyValueStore kv;
    core::EventBus events;
    Library library{kv, Sources{[] { return int64_t{1'700'000'000'000}; }, [] { return 0.5; }}, events};
    core::MethodRegistry registry;
    std::vector<std::string> told;

    Methods()
    {
        installLibraryMethods(registry, library);
        // One subscription receives the events of skills, prompts and insights alike, so told
        // shows their order across all three.
        events.subscribe("", [this](const std::string& event, const Json&) { told.push_back(event); });
    }

    // Runs a method to its end on the calling thread. The context must run before the future is
    // read, because nothing else drives the coroutine and get() would wait for ever. An exception
    // thrown inside the coroutine comes out of get().
    Result<Json> call(const std::string& name, Json params = Json::object())
    {
        asio::io_context context;
        auto future = asio::co_spawn(context, registry.call(name, std::move(params)), asio::use_future);
        context.run();
        return future.get();
    }
};

// Covers refusals that come from parsing, from a missing field and from a blank prompt. They all
// carry the code bad_request.
TEST(LibraryMethods, BadInputIsRefusedWithTheTextThePageShowsAndChangesNothing)
{
    Methods m;
    struct Case {
        const char* method;
        Json params;
        const char* message;
    };
    std::vector<Case> cases{
        {"skills.import", Json{{"text", "{\"id\": \"x\"}"}}, "The skills file was not imported: Expected an array."},
        {"skills.import", Json{{"text", "[{"}}, "The skills file was not imported: The text is not valid JSON."},
        {"skills.add", Json{{"id", "x"}, {"name", "X"}, {"intent", "CODE"}}, "A skill needs a non-empty `content`."},
        {"skills.toggle", Json::object(), "`id` is required"},
        {"prompts.save", Json{{"name", "Empty"}, {"prompt", "  \n "}}, "Type a prompt first, then save it to the library."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto answer = m.call(c.method, c.params);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, "bad_request");
        EXPECT_EQ(answer.error().message, c.message);
    }
    // The catalogue still has its 86 built-in skills, so neither the imports nor the add left a
    // trace. The empty told list also shows that reading a list sends no event.
    EXPECT_EQ(m.call("skills.list")->at("skills").size(), 86u);
    EXPECT_TRUE(m.call("prompts.list")->at("templates").empty());
    EXPECT_TRUE(m.told.empty());
}

TEST(LibraryMethods, ChangesAnswerTheNewStateAndTellThePage)
{
    Methods m;
    auto toggled = m.call("skills.toggle", Json{{"id", "skill-omni-performance"}});
    ASSERT_TRUE(toggled.has_value());
    EXPECT_EQ(toggled->at("found"), true);
    // The answer holds the whole catalogue, in which this skill has index 11. It starts out
    // disabled, so one toggle turns it on.
    EXPECT_EQ(toggled->at("skills")[11].at("enabled"), true);
    auto saved = m.call("prompts.save", Json{{"name", "Tagline"}, {"prompt", "Write a tagline"}, {"workflowMode", "writer"}});
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->at("workflowMode"), "writer");
    auto used = m.call("prompts.markUsed", Json{{"id", saved->at("id")}});
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(used->at("useCount"), 1);
    // An unknown template id is answered with null, not with an error, and it sends no event.
    EXPECT_TRUE(m.call("prompts.markUsed", Json{{"id", "tpl-none"}})->is_null());
    EXPECT_TRUE(m.call("insights.bias", Json{{"prompt", "Write a tagline"}, {"mode", "create"}})->is_null());
    m.call("insights.clear");
    // Four events for four real changes: the toggle, the save, the first markUsed and the clear.
    // The unknown id and the bias query add nothing.
    EXPECT_EQ(m.told, (std::vector<std::string>{"skills.changed", "prompts.changed", "prompts.changed", "insights.changed"}));
}

} // namespace
} // namespace zornes::library
