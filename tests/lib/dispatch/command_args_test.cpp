#include "lib/dispatch/command_args.hpp"

#include <gtest/gtest.h>

namespace zornes::dispatch {
namespace {

TEST(DescribeJsonValue, NamesTheFoundValueAsTheReaderDoes)
{
    struct Case {
        const char* json;
        const char* described;
    };
    const Case cases[] = {
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-3", "integer `-3`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"5.0", "floating point `5.0`"},
        {"-0.25", "floating point `-0.25`"},
        {"1e20", "floating point `100000000000000000000.0`"},
        {"1e-7", "floating point `0.0000001`"},
        {"18446744073709551616", "floating point `18446744073709552000.0`"},
        {R"("abc")", R"(string "abc")"},
        {R"("7")", R"(string "7")"},
        {R"("say \"hi\"\n")", R"(string "say \"hi\"\n")"},
        {"null", "null"},
        {R"({"a":1})", "map"},
        {"[1,2]", "sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(describe_json_value(SortedJson::parse(c.json)), c.described);
    }
}

TEST(ArgumentReader, ReadsValuesAndFailsWithTheCommandInterfaceTexts)
{
    enum class Want { string, u64, value };
    struct Case {
        const char* command;
        std::optional<const char*> args; // nullopt: a bytes payload
        const char* key;
        Want want;
        const char* expected; // the value read as JSON text, or the error text
        bool fails;
    };
    const Case cases[] = {
        {"agent_bridge_emit", R"({"event":"run.started"})", "event", Want::string, R"("run.started")", false},
        {"agent_bridge_emit", R"({"event":""})", "event", Want::string, R"("")", false},
        {"agent_bridge_emit", R"({})", "event", Want::string,
         "invalid args `event` for command `agent_bridge_emit`: command agent_bridge_emit missing required key event",
         true},
        {"agent_bridge_emit", R"({"event":5})", "event", Want::string,
         "invalid args `event` for command `agent_bridge_emit`: invalid type: integer `5`, expected a string", true},
        {"agent_bridge_emit", R"({"event":null})", "event", Want::string,
         "invalid args `event` for command `agent_bridge_emit`: invalid type: null, expected a string", true},
        {"agent_bridge_emit", R"({"event":"x","data":null})", "data", Want::value, "null", false},
        {"agent_bridge_emit", R"({"event":"x"})", "data", Want::value,
         "invalid args `data` for command `agent_bridge_emit`: command agent_bridge_emit missing required key data",
         true},
        {"agent_bridge_respond", R"({"id":18446744073709551615})", "id", Want::u64, "18446744073709551615", false},
        {"agent_bridge_respond", R"({"id":0})", "id", Want::u64, "0", false},
        {"agent_bridge_respond", R"({"id":"7"})", "id", Want::u64,
         R"(invalid args `id` for command `agent_bridge_respond`: invalid type: string "7", expected u64)", true},
        {"agent_bridge_respond", R"({"id":-1})", "id", Want::u64,
         "invalid args `id` for command `agent_bridge_respond`: invalid value: integer `-1`, expected u64", true},
        {"agent_bridge_respond", R"({"id":1.5})", "id", Want::u64,
         "invalid args `id` for command `agent_bridge_respond`: invalid type: floating point `1.5`, expected u64",
         true},
        {"agent_bridge_respond", R"({"id":5.0})", "id", Want::u64,
         "invalid args `id` for command `agent_bridge_respond`: invalid type: floating point `5.0`, expected u64",
         true},
        {"agent_bridge_respond", R"({"id":true})", "id", Want::u64,
         "invalid args `id` for command `agent_bridge_respond`: invalid type: boolean `true`, expected u64", true},
        {"agent_bridge_respond", R"({"id":[1]})", "id", Want::u64,
         "invalid args `id` for command `agent_bridge_respond`: invalid type: sequence, expected u64", true},
        {"agent_bridge_start", R"({"token":{}})", "token", Want::string,
         "invalid args `token` for command `agent_bridge_start`: invalid type: map, expected a string", true},
        {"agent_bridge_start", std::nullopt, "token", Want::string,
         "invalid args `token` for command `agent_bridge_start`: command agent_bridge_start expected a value for key "
         "token but the IPC call used a bytes payload",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.key + " " + c.args.value_or("<bytes>"));
        std::optional<SortedJson> object;
        if (c.args)
            object = SortedJson::parse(*c.args);
        ArgumentReader reader(c.command, object);
        Result<SortedJson> read = makeError("", "");
        switch (c.want) {
        case Want::string:
            if (auto r = reader.read_string(c.key))
                read = ok(SortedJson(*r));
            else
                read = r.error();
            break;
        case Want::u64:
            if (auto r = reader.read_u64(c.key))
                read = ok(SortedJson(*r));
            else
                read = r.error();
            break;
        case Want::value:
            read = reader.read_value(c.key);
            break;
        }
        ASSERT_EQ(read.has_error(), c.fails);
        if (c.fails) {
            EXPECT_EQ(read.error().message, c.expected);
        } else {
            EXPECT_EQ(read->dump(), c.expected);
        }
    }
}

} // namespace
} // namespace zornes::dispatch
