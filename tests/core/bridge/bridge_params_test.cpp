/*
 * Runs the readers of string, number, boolean and enum parameters over one shared object and
 * compares each outcome with a table. A case yields either the value as text or the message of the
 * error thrown, so both kinds fit one `expected` column.
 */
#include "core/bridge/agent_bridge_error.hpp"
#include "core/bridge/bridge_params.hpp"

#include <gtest/gtest.h>

namespace zornes::bridge {
namespace {

TEST(BridgeParams, ReadersGiveValuesOrTheirBadRequestTexts)
{
    // `emoji` holds two surrogate pairs: 4 UTF-16 units, but 2 code points and 8 UTF-8 bytes. A
    // limit of 4 accepting it and a limit of 3 refusing it therefore shows which length is
    // counted, and that the limit itself is allowed.
    const Json params = Json::parse(R"({"name":"Zorne","empty":"","nil":null,"five":5,"fivePointZero":5.0,
        "half":0.5,"flag":true,"mode":"research","emoji":"\ud83d\ude00\ud83d\ude00","list":[1]})");
    struct Case {
        const char* label;
        std::function<std::string()> read; // the value as text, or throws
        const char* expected;              // the text, or the error message
    };
    // The marker keeps an absent value apart from an empty string, so the `empty` case proves that
    // "" is read as absent.
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("<absent>"); };
    // `std::to_string` prints six decimals, hence "5.000000" for both 5 and 5.0.
    auto number = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("<absent>"); };
    // The escaped bytes in the range messages are the UTF-8 signs for "at least" and "at most". A
    // whole limit is printed without decimals: 0.01 * 100 shows as 1, while 0.75 stays 0.75.
    const std::vector<Case> cases = {
        {"string", [&] { return text(readStringParam(params, "name")); }, "Zorne"},
        {"empty is absent", [&] { return text(readStringParam(params, "empty")); }, "<absent>"},
        {"null is absent", [&] { return text(readStringParam(params, "nil")); }, "<absent>"},
        {"required", [&] { return text(readStringParam(params, "empty", {.required = true})); }, "`empty` is required"},
        {"missing required", [&] { return text(readStringParam(params, "none", {.required = true})); },
         "`none` is required"},
        {"not a string", [&] { return text(readStringParam(params, "five")); }, "`five` must be a string"},
        {"too long", [&] { return text(readStringParam(params, "name", {.max = 4})); }, "`name` exceeds 4 characters"},
        {"utf-16 length", [&] { return text(readStringParam(params, "emoji", {.max = 4})); }, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"utf-16 too long", [&] { return text(readStringParam(params, "emoji", {.max = 3})); },
         "`emoji` exceeds 3 characters"},
        {"number", [&] { return number(readNumberParam(params, "five")); }, "5.000000"},
        {"5.0 is an integer", [&] { return number(readNumberParam(params, "fivePointZero", {.integer = true})); },
         "5.000000"},
        {"not an integer", [&] { return number(readNumberParam(params, "half", {.integer = true})); },
         "`half` must be an integer"},
        {"not a number", [&] { return number(readNumberParam(params, "name")); }, "`name` must be a number"},
        {"below min", [&] { return number(readNumberParam(params, "half", {.min = 0.01 * 100})); },
         "`half` must be \xE2\x89\xA5 1"},
        {"below a fractional min", [&] { return number(readNumberParam(params, "half", {.min = 0.75})); },
         "`half` must be \xE2\x89\xA5 0.75"},
        {"above max", [&] { return number(readNumberParam(params, "five", {.max = 4})); },
         "`five` must be \xE2\x89\xA4 4"},
        {"number absent", [&] { return number(readNumberParam(params, "nil")); }, "<absent>"},
        {"boolean", [&] { return std::string(*readBooleanParam(params, "flag") ? "true" : "false"); }, "true"},
        {"not a boolean", [&] { return std::string(readBooleanParam(params, "five") ? "x" : "y"); },
         "`five` must be a boolean"},
        {"enum", [&] { return text(readEnumParam(params, "mode", {"create", "research", "writer"})); }, "research"},
        {"enum absent", [&] { return text(readEnumParam(params, "none", {"create"})); }, "<absent>"},
        {"not in enum", [&] { return text(readEnumParam(params, "name", {"create", "research", "writer"})); },
         "`name` must be one of: create, research, writer"},
    };
    // Each reader runs here, not when the table is built, so a throw is tied to its label.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string got;
        // A reader that returns where an error is expected still fails, since its value differs
        // from the message. Another exception type is not caught here and fails the test.
        try {
            got = c.read();
        } catch (const AgentBridgeError& error) {
            // The code is checked apart from the text: each refusal has to be a `bad_request`,
            // whichever reader threw it.
            EXPECT_EQ(error.code(), "bad_request");
            got = error.what();
        }
        EXPECT_EQ(got, c.expected);
    }
}

} // namespace
} // namespace zornes::bridge
