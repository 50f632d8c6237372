#pragma once
// Parsing JSON that comes from outside the process (bridge calls, page
// messages, imports, provider replies, stored values). Nesting is limited:
// one quick pass over the text measures it before the parser builds
// anything, so a deeply nested text is refused before a recursive copy, dump
// or walk of the value can exhaust a thread's stack. Pure; any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <istream>
#include <string>
#include <string_view>

namespace zornes {

/// The deepest nesting of arrays and objects a parsed text may hold.
inline constexpr int MAX_JSON_DEPTH = 128;

/// The value, or an error ("bad_json") whose message is the parser's, without its exception prefix.
Result<Json> parseBoundedJson(std::string_view text);
/// The value read straight from a stream, so a large file is never held as text beside its value;
/// nesting is refused as the parser meets it, with the same error.
Result<Json> parseBoundedJson(std::istream& in);
/// The same, with `keep` deciding, as the parser's callback, which values stay in the value (it may move a
/// value it is handed out before it answers false); nesting is refused before `keep` sees a container too deep.
Result<Json> parseBoundedJson(std::istream& in, const Json::parser_callback_t& keep);
/// The same with sorted keys.
Result<SortedJson> parseBoundedSortedJson(std::string_view text);
/// Whether the text was refused for its nesting, not for its syntax.
bool nestedTooDeep(const Error& refusal);

} // namespace zornes
