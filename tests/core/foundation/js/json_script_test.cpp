// JSON text written as JavaScript source: a "__proto__" key, however its
// characters are escaped, becomes a computed key; everything else, strings
// that merely hold the word included, is kept byte for byte.

#include "core/foundation/js/json_script.hpp"

#include <gtest/gtest.h>

namespace zornes::js {
namespace {

TEST(JsonScript, OnlyAProtoKeyIsWrittenAsAComputedKey)
{
    struct Case {
        const char* json;
        const char* script;
    };
    const Case cases[] = {
        {R"({"a":1,"b":[true,null,"x"]})", R"({"a":1,"b":[true,null,"x"]})"},
        {R"({"__proto__":{"polluted":true}})", R"({["__proto__"]:{"polluted":true}})"},
        {R"({"a":{"b":{"__proto__":null}}})", R"({"a":{"b":{["__proto__"]:null}}})"},
        {R"([{"__proto__":1},{"x":"__proto__"},{"__proto__":[]}])", R"([{["__proto__"]:1},{"x":"__proto__"},{["__proto__"]:[]}])"},
        {R"({"__proto__" : 1, "y": 2})", R"({["__proto__"] : 1, "y": 2})"},
        {R"({"\u005f_proto__":1})", R"({["\u005f_proto__"]:1})"},
        {R"({"\u005F\u005F\u0070\u0072\u006F\u0074\u006F\u005F\u005F":1})",
         R"({["\u005F\u005F\u0070\u0072\u006F\u0074\u006F\u005F\u005F"]:1})"},
        // A string value, a string holding a key's text, and keys that are not quite it stay as they are.
        {R"("__proto__")", R"("__proto__")"},
        {R"({"s":"{\"__proto__\":1}","t":"\\"})", R"({"s":"{\"__proto__\":1}","t":"\\"})"},
        {R"({"__proto_":1,"__proto__x":2,"\"__proto__":3,"__proto\u005f\u0000":4})",
         R"({"__proto_":1,"__proto__x":2,"\"__proto__":3,"__proto\u005f\u0000":4})"},
        {R"({"\u00df_proto__":1,"\/_proto__":2,"_\u005fproto\u005f_":3})",
         R"({"\u00df_proto__":1,"\/_proto__":2,["_\u005fproto\u005f_"]:3})"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string out = "before:";
        appendJsonAsScript(out, c.json);
        EXPECT_EQ(out, std::string("before:") + c.script);
    }
}

} // namespace
} // namespace zornes::js
