#pragma once
// Regular expressions with JavaScript syntax and flags ("gimsu"), matched by
// PCRE2 over UTF-8 text. The pattern is translated where the two dialects
// differ (`.` and `\s` line and space sets, `\v`, `\uHHHH` and surrogate pairs,
// escapes that are plain letters in JavaScript, `[^]`), `$` matches only at the
// very end without `m`, and a back reference to a group that took no part
// matches the empty text. A match never splits a character, so an empty match
// moves on by a whole character. Calls are stateless: unlike a JavaScript
// global regex, `test` and `exec` keep no `lastIndex`. Pure, any thread.

#include "core/foundation/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zornes::js {

/// One match, as JavaScript's exec gives it.
struct JsMatch {
    /// The matched text (`$&`).
    std::string text;
    /// JavaScript's `index`: UTF-16 units before the match.
    int64_t index = 0;
    /// Byte offsets of the match in the UTF-8 subject.
    std::size_t byteStart = 0;
    std::size_t byteEnd = 0;
    /// Capture groups 1..n; nothing for a group that took no part.
    std::vector<std::optional<std::string>> groups;
    /// Named groups in pattern order.
    std::vector<std::pair<std::string, std::optional<std::string>>> named;

    /// The named group's text; nothing when it is unknown or took no part.
    std::optional<std::string> group(std::string_view name) const;
};

class JsRegex {
public:
    /// Compiles a JavaScript pattern; a bad pattern or flag gives a "bad_request" error.
    static Result<JsRegex> compile(std::string_view pattern, std::string_view flags = {});

    bool global() const { return m_global; }
    const std::string& source() const { return m_source; }

    /// Whether the text contains a match.
    bool test(std::string_view text) const;
    /// The first match at or after byte `fromByte`.
    std::optional<JsMatch> exec(std::string_view text, std::size_t fromByte = 0) const;
    /// Every match, left to right (as matchAll, whatever the `g` flag).
    std::vector<JsMatch> matchAll(std::string_view text) const;
    /// JavaScript's replace: every match with `g`, else the first; `$$ $& $` $' $n $nn $<name>` expand.
    std::string replace(std::string_view text, std::string_view replacement) const;
    /// Replace with a function of the match.
    std::string replace(std::string_view text, const std::function<std::string(const JsMatch&)>& replacer) const;
    /// JavaScript's split, captures spliced in (a capture that took no part gives "").
    std::vector<std::string> split(std::string_view text, std::optional<uint32_t> limit = std::nullopt) const;

private:
    struct Compiled;

    JsRegex(std::shared_ptr<const Compiled> compiled, std::string source, bool global);

    /// `validText`: the caller checked that the text is valid UTF-8, so PCRE2 need not check it again
    /// from `offset` to the end, as it otherwise does on every call.
    std::optional<JsMatch> matchAt(std::string_view text, std::size_t offset, bool anchored,
                                   bool validText = false) const;
    std::string expand(std::string_view replacement, const JsMatch& match, std::string_view text) const;

    std::shared_ptr<const Compiled> m_compiled;
    std::string m_source;
    bool m_global = false;
};

} // namespace zornes::js
