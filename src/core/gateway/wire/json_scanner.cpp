/*
 * Walks JSON text with one cursor, m_at, which moves forward only and stops at the first refusal.
 * skipValue picks a reader by the next byte and recurses through members and elements for
 * containers, while scanString does both the checking and, when asked, the decoding of strings.
 * The text is viewed, not copied, so it must outlive the scanner. After a refusal the cursor may
 * stand in the middle of a token, so the scan cannot be resumed.
 */
#include "core/gateway/wire/json_scanner.hpp"

#include <array>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace zornes::gateway {

namespace {

/// Bytes a string holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain{};
    // DEL counts as plain, since JSON bars only bytes below 0x20. Bytes from 0x80 stay false,
    // which makes scanString stop and have utf8Sequence check them.
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

/// Where an exponent stops counting: far past any double, far below overflowing a long.
constexpr long LARGE_EXPONENT = 1'000'000;

bool isDigit(const char* at, const char* end) { return at < end && *at >= '0' && *at <= '9'; }

const char* skipDigits(const char* at, const char* end)
{
    while (isDigit(at, end))
        ++at;
    return at;
}

// For U+20AC the three-byte branch gives E2 82 AC. escape() passes no surrogates and nothing above
// 0x10FFFF, so four bytes are enough.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

JsonScanner::JsonScanner(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size())
{
    if (text.starts_with("\xEF\xBB\xBF"))
        m_at += 3;
}

char JsonScanner::peek()
{
    while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
        ++m_at;
    return m_at < m_end ? *m_at : '\0';
}

bool JsonScanner::consume(char c)
{
    // `c` must not be 0: at the end peek() also returns 0, and the step would carry m_at past the
    // text. On a mismatch the whitespace stays skipped.
    if (peek() != c)
        return false;
    ++m_at;
    return true;
}

bool JsonScanner::atEnd() { return peek() == '\0'; }

bool JsonScanner::string(std::string_view& text) { return scanString<true>(&text); }

bool JsonScanner::skipValue(int depth)
{
    switch (peek()) {
    case '{':
        if (depth >= MAX_JSON_DEPTH)
            return false;
        ++m_at;
        // Keys are read through string(), which clears m_decoded, so skipping an object can
        // invalidate a view of an earlier escaped string. Skipping a plain string value leaves
        // m_decoded alone.
        return members([&](std::string_view) { return skipValue(depth + 1); });
    case '[':
        if (depth >= MAX_JSON_DEPTH)
            return false;
        ++m_at;
        return elements([&] { return skipValue(depth + 1); });
    case '"': return scanString<false>(nullptr);
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    // number() also turns down stray bytes and the end of the text, because it needs a digit.
    default: return number();
    }
}

// ---- strings ----

template <bool Decode>
bool JsonScanner::scanString(std::string_view* text)
{
    if (!consume('"'))
        return false;
    const char* start = m_at;
    const char* run = m_at; // start of the bytes not yet copied to m_decoded
    bool escaped = false;
    if constexpr (Decode)
        m_decoded.clear();
    // In a\nb the run "a" is copied at the backslash, escape() adds the newline, and the run
    // restarts at "b", which is copied at the closing quote. Valid UTF-8 sequences do not end a
    // run. Without Decode nothing is copied, but every escape is still checked.
    for (;;) {
        while (m_at < m_end && PLAIN[static_cast<unsigned char>(*m_at)])
            ++m_at;
        if (m_at == m_end)
            return false;
        const auto c = static_cast<unsigned char>(*m_at);
        if (c == '"') {
            if constexpr (Decode) {
                if (escaped) {
                    m_decoded.append(run, m_at);
                    *text = m_decoded;
                } else {
                    *text = std::string_view(start, static_cast<std::size_t>(m_at - start));
                }
            }
            ++m_at;
            return true;
        }
        if (c == '\\') {
            if constexpr (Decode)
                m_decoded.append(run, m_at);
            escaped = true;
            ++m_at;
            if (!escape<Decode>())
                return false;
            run = m_at;
        } else if (c < 0x80 || !utf8Sequence()) {
            return false; // a control character or ill-formed UTF-8
        }
    }
}

template <bool Decode>
bool JsonScanner::escape()
{
    if (m_at == m_end)
        return false;
    const char e = *m_at++;
    char plain = 0;
    switch (e) {
    case '"':
    case '\\':
    case '/': plain = e; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
        // hex4() returns -1 for bad digits. A low surrogate with no high one before it is refused
        // here as well.
        int code = hex4();
        if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF))
            return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                return false;
            m_at += 2;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if constexpr (Decode)
            appendUtf8(m_decoded, static_cast<std::uint32_t>(code));
        return true;
    }
    default: return false;
    }
    if constexpr (Decode)
        m_decoded += plain;
    return true;
}

// Reads exactly four hex digits in either case, so 00e9 gives 233, or returns -1.
int JsonScanner::hex4()
{
    if (m_end - m_at < 4)
        return -1;
    int code = 0;
    for (int i = 0; i < 4; ++i) {
        const char h = *m_at++;
        int digit = 0;
        if (h >= '0' && h <= '9')
            digit = h - '0';
        else if (h >= 'a' && h <= 'f')
            digit = h - 'a' + 10;
        else if (h >= 'A' && h <= 'F')
            digit = h - 'A' + 10;
        else
            return -1;
        code = code * 16 + digit;
    }
    return code;
}

bool JsonScanner::utf8Sequence()
{
    // The lead byte sets the length and the range of the first continuation byte (no overlong
    // forms, no surrogates, nothing past U+10FFFF); later continuation bytes are 80..BF.
    const auto lead = static_cast<unsigned char>(*m_at);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    int more = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        // E0 80 80 would be an overlong form and fails the A0 bound; ED A0 80 would be the
        // surrogate U+D800 and fails the 9F bound.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    // The lead byte and `more` further bytes must all be present: for lead E2, `more` is 2 and at
    // least three bytes must be left.
    if (m_end - m_at <= more)
        return false;
    const auto* next = reinterpret_cast<const unsigned char*>(m_at + 1);
    if (next[0] < low || next[0] > high)
        return false;
    for (int i = 1; i < more; ++i) {
        if (next[i] < 0x80 || next[i] > 0xBF)
            return false;
    }
    m_at += 1 + more;
    return true;
}

// ---- literals and numbers ----

bool JsonScanner::literal(std::string_view word)
{
    // substr shortens to what is left, so a cut-off word fails to match. Text stuck to the word,
    // as in truex, is left for the caller, which finds no comma or closing bracket there.
    if (std::string_view(m_at, static_cast<std::size_t>(m_end - m_at)).substr(0, word.size()) != word)
        return false;
    m_at += word.size();
    return true;
}

bool JsonScanner::number()
{
    // Works on a copy, so m_at moves only once the whole number is accepted.
    const char* at = m_at;
    if (at < m_end && *at == '-')
        ++at;
    const char* integer = at;
    // A leading zero ends the integer part: 012 yields 0, and the 12 left over is refused by
    // whoever reads on.
    if (at < m_end && *at == '0')
        ++at;
    else if (isDigit(at, m_end))
        at = skipDigits(at, m_end);
    else
        return false;
    const long integerDigits = at - integer;
    if (at < m_end && *at == '.') {
        if (!isDigit(++at, m_end))
            return false;
        at = skipDigits(at, m_end);
    }
    long exponent = 0;
    if (at < m_end && (*at == 'e' || *at == 'E')) {
        ++at;
        const bool negative = at < m_end && *at == '-';
        if (at < m_end && (*at == '+' || *at == '-'))
            ++at;
        if (!isDigit(at, m_end))
            return false;
        // The cap is applied at each digit, so the product stays near ten million at most and fits
        // even a 32-bit long, however many digits follow.
        for (; isDigit(at, m_end); ++at)
            exponent = std::min(exponent * 10 + (*at - '0'), LARGE_EXPONENT);
        if (negative)
            exponent = -exponent;
    }
    // The value is below 10^(integerDigits + exponent); up to 10^308 it is a finite double.
    if (integerDigits + exponent > std::numeric_limits<double>::max_exponent10) {
        m_largeNumber = true;
        return false;
    }
    m_at = at;
    return true;
}

} // namespace zornes::gateway
