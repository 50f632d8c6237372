#pragma once
// A strict reader of JSON text in place, front to back in one pass, for readers
// that keep a few fields of a known shape and skip the rest. It accepts what the
// core's JSON parser accepts and nothing else: RFC 8259 tokens, well-formed
// UTF-8 in strings, an optional leading byte order mark, nothing after the
// value but whitespace (up to a 0 byte, where the parser stops reading too).
// Only the strings asked for are decoded; skipped values are checked, not
// built. A number whose conversion to a double might overflow, which the parser
// refuses, stops the scan undecided. Pure, any thread.

#include "core/foundation/bounded_json.hpp"

#include <string>
#include <string_view>

namespace zornes::gateway {

class JsonScanner {
public:
    explicit JsonScanner(std::string_view text);

    /// The next byte past whitespace, or 0 at the end of the text (a 0 byte is never valid there either).
    char peek();
    /// Takes `c` when it is the next byte past whitespace.
    bool consume(char c);
    /// True when only whitespace is left, up to the end or a 0 byte.
    bool atEnd();
    /// A string. `text` views the input when the string holds no escapes, else the scanner's decoded copy,
    /// which the next string replaces.
    bool string(std::string_view& text);
    /// Any value, checked and not decoded, inside `depth` open containers; refused where it would
    /// nest deeper than MAX_JSON_DEPTH.
    bool skipValue(int depth);
    /// Whether the last refusal was a number too large to judge here rather than bad text.
    bool stoppedAtLargeNumber() const { return m_largeNumber; }

    /// The members of an object whose brace was just taken; `member(key)` reads each value, false stops.
    /// `key` is a string's view, so `member` looks at it before it reads another string.
    template <class Member>
    bool members(Member&& member)
    {
        if (consume('}'))
            return true;
        do {
            std::string_view key;
            if (!string(key) || !consume(':') || !member(key))
                return false;
        } while (consume(','));
        return consume('}');
    }

    /// The elements of an array whose bracket was just taken; `element()` reads each, false stops.
    template <class Element>
    bool elements(Element&& element)
    {
        if (consume(']'))
            return true;
        do {
            if (!element())
                return false;
        } while (consume(','));
        return consume(']');
    }

private:
    template <bool Decode>
    bool scanString(std::string_view* text);
    template <bool Decode>
    bool escape();
    bool utf8Sequence();
    int hex4();
    bool literal(std::string_view word);
    bool number();

    const char* m_at;
    const char* m_end;
    std::string m_decoded;
    bool m_largeNumber = false;
};

} // namespace zornes::gateway
