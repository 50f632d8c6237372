/*
 * Turns a JavaScript pattern into PCRE2 syntax, compiles it, and runs searches, replacements and
 * splits with the result. Compilation checks the flags, translates the pattern text, and keeps the
 * compiled code and group names in one block that copies of a regex share. Every search goes
 * through `matchAt`, which works in byte offsets and leaves `index` at 0; `exec` and `matchAll`
 * then fill it in by counting UTF-16 units. Loops over one text test its UTF-8 validity once and
 * pass the answer down, which selects a second compiled form that skips the per-call check.
 */
#include "core/foundation/js/js_regex.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"

// Must come before the include: it makes the generic pcre2_* names stand for the 8-bit library,
// which takes UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <mutex>
#include <cctype>

namespace zornes::js {

// ---------------------------------------------------------------- translation

namespace {

// JavaScript's \s: the Unicode white space and line terminators, as a class body.
constexpr std::string_view SPACE_BODY =
    "\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}";
// JavaScript's `.` without the s flag: anything but a line terminator.
constexpr std::string_view DOT_CLASS = "[^\\n\\r\\x{2028}\\x{2029}]";
// Escaped letters with a meaning in JavaScript; any other escaped letter is the letter itself.
constexpr std::string_view JS_ESCAPE_LETTERS = "dDwWsSbBnrtfvcxukpP";

// False when the range runs past the end, so callers can probe close to the end of a pattern
// without a bounds check of their own.
bool isHex(std::string_view text, std::size_t from, std::size_t count)
{
    if (from + count > text.size())
        return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
        text.begin() + static_cast<std::ptrdiff_t>(from + count),
        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string hexEscape(uint32_t codePoint)
{
    // Large enough for eight hex digits: 3 + 8 + 1 characters and the terminating zero make 13.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\x{%x}", codePoint);
    return buffer;
}

/// Translates a `\u` escape starting at `pattern[i] == 'u'`; advances `i` past it.
std::string translateUnicodeEscape(std::string_view pattern, std::size_t& i, bool unicode)
{
    if (unicode && i + 1 < pattern.size() && pattern[i + 1] == '{') {
        const auto close = pattern.find('}', i + 2);
        if (close != std::string_view::npos && close > i + 2 && isHex(pattern, i + 2, close - i - 2)) {
            const std::string hex(pattern.substr(i + 2, close - i - 2));
            i = close + 1;
            return "\\x{" + hex + "}";
        }
    }
    if (!isHex(pattern, i + 1, 4)) {
        // Not four hex digits, so the escape is just the letter; whatever follows is left for the
        // caller to translate.
        ++i;
        return "u";
    }
    uint32_t unit = static_cast<uint32_t>(std::stoul(std::string(pattern.substr(i + 1, 4)), nullptr, 16));
    i += 5;
    // A surrogate pair written as two escapes is one character in UTF-8.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < pattern.size() && pattern[i] == '\\' && pattern[i + 1] == 'u'
        && isHex(pattern, i + 2, 4)) {
        const auto low = static_cast<uint32_t>(std::stoul(std::string(pattern.substr(i + 2, 4)), nullptr, 16));
        // When the second escape is no low surrogate, `i` still stands on its backslash and the
        // caller translates it as an escape of its own.
        if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 6;
            return hexEscape(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        }
    }
    return hexEscape(unit);
}

/// Rewrites a JavaScript pattern into the PCRE2 dialect with the same meaning.
std::string translatePattern(std::string_view pattern, bool dotAll, bool unicode)
{
    std::string out;
    out.reserve(pattern.size() + 16);
    // Decides how the same character is rewritten: inside a class `\s` adds only its members,
    // because brackets of its own would end the class early, and a dot stays a literal dot.
    bool inClass = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size()) {
                // A lone backslash at the end is passed on, so that PCRE2 reports the pattern as
                // an error.
                out += c;
                ++i;
                continue;
            }
            const char e = pattern[i + 1];
            if (e == 'u') {
                // Leaves `i` on the `u`, where the helper expects it; the helper moves it past the
                // whole escape.
                ++i;
                out += translateUnicodeEscape(pattern, i, unicode);
                continue;
            }
            // From here `pattern[i]` is the character after the escape, which the `\0` case looks
            // at: a digit there leaves the escape as written. Letters outside the list lose their
            // backslash because PCRE2 gives some of them a meaning, such as `\A` and `\z` for the
            // ends of the text.
            i += 2;
            if (e == 's')
                out += inClass ? std::string(SPACE_BODY) : "[" + std::string(SPACE_BODY) + "]";
            else if (e == 'S' && !inClass)
                out += "[^" + std::string(SPACE_BODY) + "]";
            else if (e == 'v')
                out += "\\x{0b}";
            else if (e == '0' && (i >= pattern.size() || !std::isdigit(static_cast<unsigned char>(pattern[i]))))
                out += "\\x{0}";
            else if (std::isalpha(static_cast<unsigned char>(e)) && JS_ESCAPE_LETTERS.find(e) == std::string_view::npos)
                out += e;
            else {
                out += '\\';
                out += e;
            }
            continue;
        }
        if (c == '[' && !inClass) {
            inClass = true;
            out += c;
            ++i;
            if (i < pattern.size() && pattern[i] == '^')
                out += pattern[i++];
            // In JavaScript a `]` right after `[` or `[^` closes the class, so the class state
            // must end here too. In `[^].` the dot then counts as outside and is replaced by the
            // line-terminator class.
            if (i < pattern.size() && pattern[i] == ']') {
                out += pattern[i++];
                inClass = false;
            }
            continue;
        }
        // Only reached inside a class, where a bare `[` is literal in JavaScript but could open a
        // POSIX name such as `[:alpha:]` in PCRE2.
        if (c == '[')
            out += "\\[";
        else if (c == ']' && inClass) {
            inClass = false;
            out += c;
        } else if (c == '.' && !inClass && !dotAll)
            out += DOT_CLASS;
        else
            out += c;
        ++i;
    }
    return out;
}

/// UTF-16 units before ascending byte positions, counted once across a scan.
class UnitCounter {
public:
    explicit UnitCounter(std::string_view text) : m_text(text) {}

    // Continues from where the previous call stopped, so `matchAll` walks the text once in total
    // and not once per match.
    int64_t unitsBefore(std::size_t bytePos)
    {
        // A position behind the cursor is still answered correctly, at the price of counting again
        // from the start.
        if (bytePos < m_byte) {
            m_byte = 0;
            m_units = 0;
        }
        while (m_byte < bytePos) {
            m_units += utf16UnitsAt(m_text, m_byte);
            m_byte += utf8SequenceLength(m_text, m_byte);
        }
        return m_units;
    }

private:
    // Only a view: the text must outlive the counter.
    std::string_view m_text;
    std::size_t m_byte = 0;
    // Always the units before `m_byte`; the two advance together.
    int64_t m_units = 0;
};

std::size_t nextCharacter(std::string_view text, std::size_t pos)
{
    // At the end of the text this gives size + 1, an offset `matchAt` refuses, and that is what
    // stops a loop after an empty match at the end.
    return pos < text.size() ? pos + utf8SequenceLength(text, pos) : pos + 1;
}

/// The pattern compiled for PCRE2 with the given options, or nothing (the error's code and offset set).
pcre2_code* compilePattern(const std::string& translated, uint32_t options, int& errorCode, PCRE2_SIZE& errorOffset)
{
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    // Makes CR, LF and CRLF line ends for `^` and `$` under `m`. The dot does not depend on this,
    // being translated to an explicit class.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
        &errorCode, &errorOffset, context.get());
    // Without JIT support the interpreter matches the same way, only slower.
    if (code)
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

} // namespace

// ---------------------------------------------------------------- compiled pattern

struct JsRegex::Compiled {
    /// Matches any text, an invalid UTF-8 sequence matching nothing. PCRE2 then looks for such a
    /// sequence from the start offset to the end on every call, which makes a loop over one text quadratic.
    pcre2_code* code = nullptr;
    uint32_t captureCount = 0;
    /// Named groups as (group number, name), in pattern order.
    std::vector<std::pair<uint32_t, std::string>> names;
    // Kept, with the options, so that `checkedTextCode` can compile the same pattern again later.
    std::string translated;
    uint32_t options = 0;

    /// The same pattern without that tolerance, for text checked once to be valid UTF-8 and then
    /// matched without a check; compiled on first use.
    pcre2_code* checkedTextCode() const
    {
        // The block is shared by copies of a regex, possibly on several threads, so the late
        // compilation must happen exactly once.
        std::call_once(m_checkedOnce, [this] {
            int errorCode = 0;
            PCRE2_SIZE errorOffset = 0;
            m_checked = compilePattern(translated, options & ~PCRE2_MATCH_INVALID_UTF, errorCode, errorOffset);
        });
        // If the second compilation failed, the tolerant form serves instead; `matchAt` compares
        // the pointers to tell which one it got.
        return m_checked ? m_checked : code;
    }

    ~Compiled()
    {
        // Null when no checked text was ever matched; freeing null does nothing.
        pcre2_code_free(m_checked);
        pcre2_code_free(code);
    }

private:
    // Mutable because the block is held as const, while the second form is created on first use.
    mutable std::once_flag m_checkedOnce;
    mutable pcre2_code* m_checked = nullptr;
};

std::optional<std::string> JsMatch::group(std::string_view name) const
{
    for (const auto& [groupName, value] : named)
        if (groupName == name)
            return value;
    return std::nullopt;
}

JsRegex::JsRegex(std::shared_ptr<const Compiled> compiled, std::string source, bool global)
    : m_compiled(std::move(compiled)), m_source(std::move(source)), m_global(global)
{
}

Result<JsRegex> JsRegex::compile(std::string_view pattern, std::string_view flags)
{
    bool global = false;
    bool ignoreCase = false;
    bool multiline = false;
    bool dotAll = false;
    bool unicode = false;
    for (char flag : flags) {
        bool* slot = flag == 'g' ? &global
            : flag == 'i'        ? &ignoreCase
            : flag == 'm'        ? &multiline
            : flag == 's'        ? &dotAll
            : flag == 'u'        ? &unicode
                                 : nullptr;
        // Rejects unknown flags and repeated ones: in "gg" the second `g` finds its slot already
        // true.
        if (slot == nullptr || *slot)
            return makeError("bad_request", "Invalid flags supplied to RegExp constructor '" + std::string(flags) + "'");
        *slot = true;
    }

    // UTF mode is on whatever the flags. Allowing empty classes gives `[]` (matches nothing) and
    // `[^]` (matches any character) their JavaScript meaning, on which the class handling in
    // `translatePattern` relies.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY
        | PCRE2_MATCH_UNSET_BACKREF;
    if (ignoreCase)
        options |= PCRE2_CASELESS;
    if (multiline)
        options |= PCRE2_MULTILINE;
    if (dotAll)
        options |= PCRE2_DOTALL;

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // Owns the code from the start, so the error return below needs no cleanup.
    auto compiled = std::make_shared<Compiled>();
    compiled->translated = translatePattern(pattern, dotAll, unicode);
    compiled->options = options;
    compiled->code = compilePattern(compiled->translated, options, errorCode, errorOffset);
    if (compiled->code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        return makeError("bad_request",
            "Invalid regular expression: /" + std::string(pattern) + "/: " + reinterpret_cast<const char*>(message));
    }

    pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &compiled->captureCount);
    uint32_t nameCount = 0;
    uint32_t entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMECOUNT, &nameCount);
    pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t n = 0; n < nameCount; ++n) {
        PCRE2_SPTR entry = table + static_cast<std::size_t>(n) * entrySize;
        // Each table entry starts with the group number in two bytes, high byte first, followed by
        // the zero-terminated name: bytes 1 and 4 would mean group 260.
        const uint32_t number = (static_cast<uint32_t>(entry[0]) << 8) | entry[1];
        compiled->names.emplace_back(number, reinterpret_cast<const char*>(entry + 2));
    }
    // PCRE2 lists names alphabetically; sorting the pairs by number restores pattern order.
    std::sort(compiled->names.begin(), compiled->names.end());
    return JsRegex(std::move(compiled), std::string(pattern), global);
}

// ---------------------------------------------------------------- matching

std::optional<JsMatch> JsRegex::matchAt(std::string_view text, std::size_t offset, bool anchored,
                                        bool validText) const
{
    // The normal end of a scan whose last match was empty, not an error.
    if (offset > text.size())
        return std::nullopt;
    pcre2_code* code = validText ? m_compiled->checkedTextCode() : m_compiled->code;
    uint32_t options = anchored ? PCRE2_ANCHORED : 0;
    // Skipping the check is allowed only with the second form, on text the caller found valid. If
    // that form is unavailable, `code` is the tolerant one and the flag stays off.
    if (code != m_compiled->code)
        options |= PCRE2_NO_UTF_CHECK;
    // Created for each call, so concurrent matches on one regex share no result buffer.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
    // The whole text is passed with an offset, not a cut-off tail, so that `^`, `\b` and
    // lookbehind see what comes before the offset.
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, options,
        data.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH)
        return std::nullopt;
    // Errors such as an exceeded match limit are logged and then look like "no match" to the
    // callers: `replace`, for example, copies the remaining text unchanged.
    if (rc < 0) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(rc, message, sizeof message);
        log::warn("[JsRegex]", "/{}/ gave up matching: {}", m_source, reinterpret_cast<const char*>(message));
        return std::nullopt;
    }
    // Pairs of byte offsets, the whole match first and then each group. They belong to `data`, so
    // the texts are copied out before it is released.
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    JsMatch match;
    match.byteStart = ovector[0];
    match.byteEnd = ovector[1];
    match.text = std::string(text.substr(match.byteStart, match.byteEnd - match.byteStart));
    for (uint32_t g = 1; g <= m_compiled->captureCount; ++g) {
        // `rc` is one more than the highest group that was set. For `(a)|(b)` on "a" it is 2, so
        // group 2 is recorded as having taken no part.
        const PCRE2_SIZE start = ovector[2 * g];
        if (start == PCRE2_UNSET || static_cast<int>(g) >= rc)
            match.groups.emplace_back(std::nullopt);
        else
            match.groups.emplace_back(std::string(text.substr(start, ovector[2 * g + 1] - start)));
    }
    for (const auto& [number, name] : m_compiled->names)
        match.named.emplace_back(name, match.groups[number - 1]);
    return match;
}

bool JsRegex::test(std::string_view text) const
{
    return matchAt(text, 0, false).has_value();
}

std::optional<JsMatch> JsRegex::exec(std::string_view text, std::size_t fromByte) const
{
    auto match = matchAt(text, fromByte, false);
    // Counted from the start of the text even when the search began at `fromByte`, so the index
    // refers to the whole text.
    if (match)
        match->index = UnitCounter(text).unitsBefore(match->byteStart);
    return match;
}

std::vector<JsMatch> JsRegex::matchAll(std::string_view text) const
{
    std::vector<JsMatch> matches;
    UnitCounter units(text);
    const bool valid = isValidUtf8(text);
    std::size_t pos = 0;
    while (auto match = matchAt(text, pos, false, valid)) {
        match->index = units.unitsBefore(match->byteStart);
        // An empty match must step over a character or the loop would find it forever. `a*` on "b"
        // matches empty at 0 and at 1, then position 2 ends the loop.
        pos = match->byteEnd == match->byteStart ? nextCharacter(text, match->byteEnd) : match->byteEnd;
        matches.push_back(std::move(*match));
    }
    return matches;
}

// ---------------------------------------------------------------- replace and split

std::string JsRegex::expand(std::string_view replacement, const JsMatch& match, std::string_view text) const
{
    const std::size_t groupCount = match.groups.size();
    std::string out;
    std::size_t i = 0;
    while (i < replacement.size()) {
        const char c = replacement[i];
        // A `$` at the very end has nothing to combine with and is copied.
        if (c != '$' || i + 1 >= replacement.size()) {
            out += c;
            ++i;
            continue;
        }
        const char next = replacement[i + 1];
        if (next == '$') {
            out += '$';
            i += 2;
        } else if (next == '&') {
            out += match.text;
            i += 2;
        } else if (next == '`') {
            out += text.substr(0, match.byteStart);
            i += 2;
        } else if (next == '\'') {
            out += text.substr(match.byteEnd);
            i += 2;
        } else if (std::isdigit(static_cast<unsigned char>(next))) {
            // Two digits when they name a group, else one, else the text stays as written.
            std::size_t number = static_cast<std::size_t>(next - '0');
            // Characters consumed, including the `$`. With 3 groups `$12` is group 1 followed by a
            // literal "2", since 12 names no group; with 12 groups it is group 12 and the length
            // is 3.
            std::size_t length = 2;
            if (i + 2 < replacement.size() && std::isdigit(static_cast<unsigned char>(replacement[i + 2]))) {
                const std::size_t two = number * 10 + static_cast<std::size_t>(replacement[i + 2] - '0');
                if (two >= 1 && two <= groupCount) {
                    number = two;
                    length = 3;
                }
            }
            if (number >= 1 && number <= groupCount) {
                out += match.groups[number - 1].value_or("");
                i += length;
            } else {
                // `$0` and numbers beyond the last group: only the `$` is copied here, and the
                // digits follow as ordinary text.
                out += c;
                ++i;
            }
        } else if (next == '<' && !m_compiled->names.empty()) {
            // Reached only if the pattern has named groups; otherwise `$<` is plain text. An
            // unknown name or a group that took no part expands to nothing.
            const auto close = replacement.find('>', i + 2);
            if (close == std::string_view::npos) {
                out += c;
                ++i;
            } else {
                out += match.group(replacement.substr(i + 2, close - i - 2)).value_or("");
                i = close + 1;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string JsRegex::replace(std::string_view text, std::string_view replacement) const
{
    return replace(text, [&](const JsMatch& match) { return expand(replacement, match, text); });
}

std::string JsRegex::replace(std::string_view text, const std::function<std::string(const JsMatch&)>& replacer) const
{
    // All matches are found before the first replacer call, so inserted text is never searched.
    std::vector<JsMatch> matches;
    if (m_global)
        matches = matchAll(text);
    else if (auto first = exec(text))
        matches.push_back(std::move(*first));

    std::string out;
    // End of the previous match: the text between it and the next match is copied unchanged. With
    // no match the tail copy below yields the whole text.
    std::size_t last = 0;
    for (const auto& match : matches) {
        out += text.substr(last, match.byteStart - last);
        out += replacer(match);
        last = match.byteEnd;
    }
    out += text.substr(last);
    return out;
}

std::vector<std::string> JsRegex::split(std::string_view text, std::optional<uint32_t> limit) const
{
    // Without a limit, JavaScript uses 2^32 - 1.
    const uint32_t lim = limit.value_or(UINT32_MAX);
    std::vector<std::string> parts;
    if (lim == 0)
        return parts;
    if (text.empty()) {
        // Empty text gives no parts if the pattern can match it, otherwise one empty part.
        if (!matchAt(text, 0, true))
            parts.emplace_back();
        return parts;
    }
    // JavaScript tries a match at each position from q on; the search finds the first that succeeds.
    const bool valid = isValidUtf8(text);
    // `p` is where the pending part starts, `q` where the next search starts.
    std::size_t p = 0;
    std::size_t q = 0;
    while (q < text.size()) {
        auto match = matchAt(text, q, false, valid);
        // A match at the very end does not split, so an empty pattern adds no empty last part.
        if (!match || match->byteStart >= text.size())
            break;
        q = match->byteStart;
        // An empty match right where the part begins would cut off nothing, so the search moves on
        // by a character. Splitting "ab" by an empty pattern skips 0, cuts "a" at 1, skips 1 and
        // leaves "b".
        if (match->byteEnd == p) {
            q = nextCharacter(text, q);
            continue;
        }
        parts.emplace_back(text.substr(p, q - p));
        // Captures count toward the limit as well, so it is tested after each addition.
        if (parts.size() == lim)
            return parts;
        p = std::min(match->byteEnd, text.size());
        for (const auto& group : match->groups) {
            parts.push_back(group.value_or(""));
            if (parts.size() == lim)
                return parts;
        }
        q = p;
    }
    // The last part may be empty: "a," split at the comma gives "a" and "".
    parts.emplace_back(text.substr(p));
    return parts;
}

} // namespace zornes::js
