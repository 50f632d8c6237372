/*
 * Masks credentials in log text before it reaches the sink or stderr. `write` and `redact` both go
 * through `redactLocked`, which first replaces the registered secrets and then applies the
 * compiled patterns. The sink, the secrets and the patterns live in one `LoggerState`, created on
 * first use and guarded by a single mutex.
 */
#include "core/foundation/logger.hpp"

// Must come before the include: it makes the unsuffixed PCRE2 names mean the 8-bit functions,
// which take text as bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace zornes::log {
namespace {

constexpr std::string_view REDACTED = "[redacted]";

// `lowerNeedle` must be lower-case ASCII letters, because setting bit 0x20 folds only the text:
// 'B' (0x42) becomes 'b' (0x62).
bool containsCaseless(std::string_view text, std::string_view lowerNeedle)
{
    if (text.size() < lowerNeedle.size())
        return false;
    for (std::size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < lowerNeedle.size() && (text[i + k] | 0x20) == lowerNeedle[k])
            ++k;
        if (k == lowerNeedle.size())
            return true;
    }
    return false;
}

bool contains(std::string_view text, std::string_view needle)
{
    return text.find(needle) != std::string_view::npos;
}

// Values that look like credentials even when nobody registered them, each with a test that text
// without it cannot match (a literal every match contains), so most lines skip the expression.
struct SecretPattern {
    const char* expression;
    bool (*mayMatch)(std::string_view text);
};

// Each expression needs a group 1, the part that is kept. Where there is no label to keep, an
// empty `()` stands first, so the whole match is replaced. For example, "?key=abc&x=1" becomes
// "?key=[redacted]&x=1".
constexpr SecretPattern SECRET_PATTERNS[] = {
    {R"((?i)(bearer\s+)[A-Za-z0-9._~+/=-]{8,})", [](std::string_view t) { return containsCaseless(t, "bearer"); }},
    {R"((?i)([?&;](?:key|api_key|apikey|access_token|token)=)[^&\s"'#]+)", [](std::string_view t) { return contains(t, "="); }},
    {R"((?i)((?:x-goog-api-key|x-api-key|authorization|kestrivel-access-key)\s*[:=]\s*"?)(?:(?:bearer|basic)\s+)?[^\s",}]+)",
     [](std::string_view t) { return t.find_first_of(":=") != std::string_view::npos; }},
    {R"(()\bsk-[A-Za-z0-9_-]{16,})", [](std::string_view t) { return contains(t, "sk-"); }},
    {R"(()\bAIza[0-9A-Za-z_-]{30,})", [](std::string_view t) { return contains(t, "AIza"); }},
};

struct CompiledPattern {
    // Takes ownership of `compiled`. The match data is sized from the pattern, so it has room for
    // all of its groups.
    CompiledPattern(pcre2_code* compiled, bool (*test)(std::string_view))
        : code(compiled), match(pcre2_match_data_create_from_pattern(compiled, nullptr)), mayMatch(test)
    {
    }
    // Empties the source, so that when the vector grows and destroys the moved-from element,
    // nothing is freed twice.
    CompiledPattern(CompiledPattern&& other) noexcept
        : code(std::exchange(other.code, nullptr)), match(std::exchange(other.match, nullptr)), mayMatch(other.mayMatch)
    {
    }
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
    CompiledPattern& operator=(CompiledPattern&&) = delete;
    ~CompiledPattern()
    {
        pcre2_match_data_free(match);
        pcre2_code_free(code);
    }
    pcre2_code* code = nullptr;
    // Used under the logger's lock only.
    pcre2_match_data* match = nullptr;
    bool (*mayMatch)(std::string_view text) = nullptr;
};

std::vector<CompiledPattern> compilePatterns()
{
    std::vector<CompiledPattern> compiled;
    for (const auto& pattern : SECRET_PATTERNS) {
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.expression), PCRE2_ZERO_TERMINATED,
                                         PCRE2_UTF, &errorCode, &errorOffset, nullptr);
        if (!code)
            continue;
        // Without JIT support the interpreter matches the same way, only slower.
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        compiled.emplace_back(code, pattern.mayMatch);
    }
    return compiled;
}

// Keeps group 1 (the label) and replaces the rest of each match; text without a match is returned as it is.
std::string replacePattern(const CompiledPattern& pattern, std::string text)
{
    if (!pattern.mayMatch(text))
        return text;
    pcre2_match_data* match = pattern.match;
    std::string out;
    PCRE2_SIZE offset = 0;
    while (offset <= text.size()) {
        int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, 0, match,
                             nullptr);
        if (rc < 0)
            break;
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
        PCRE2_SIZE start = ovector[0];
        PCRE2_SIZE end = ovector[1];
        // Slots 2 and 3 hold the bounds of group 1. In "a Bearer abcdefgh!" the match spans 2 to
        // 17 and the label ends at 9, so "a Bearer " is copied, the marker follows, and the "!" is
        // added after the loop.
        PCRE2_SIZE labelEnd = rc > 1 && ovector[3] != PCRE2_UNSET ? ovector[3] : start;
        out.append(text, offset, labelEnd - offset);
        out.append(REDACTED);
        // An empty match would otherwise be found again at the same place forever, so the search
        // steps one byte on and that byte is copied.
        offset = end > start ? end : end + 1;
        if (end == start && start < text.size())
            out.push_back(text[start]);
    }
    // Any match moves `offset` past 0, so 0 means that nothing was replaced and `out` is still
    // empty.
    if (offset == 0)
        return text;
    if (offset < text.size())
        out.append(text, offset, std::string::npos);
    return out;
}

struct LoggerState {
    std::mutex mutex;
    Sink sink;
    std::vector<std::string> secrets;
    std::vector<CompiledPattern> patterns = compilePatterns();
};

LoggerState& state()
{
    // Built on the first call, so logging also works while other static objects are being
    // initialised.
    static LoggerState instance;
    return instance;
}

const char* levelName(Level level)
{
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    }
    return "info";
}

// The caller must hold `s.mutex`: besides reading the secrets, the patterns write into their
// shared match data.
std::string redactLocked(LoggerState& s, std::string_view input)
{
    std::string text(input);
    for (const auto& secret : s.secrets) {
        // Searching resumes after the marker, so a secret that occurs within the marker's own text
        // cannot loop. An empty secret would match without end, but the length check in
        // `addSecret` keeps it out.
        for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + REDACTED.size()))
            text.replace(pos, secret.size(), REDACTED);
    }
    for (const auto& pattern : s.patterns)
        text = replacePattern(pattern, std::move(text));
    return text;
}

} // namespace

Sink setSink(Sink sink)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The swap hands back the previous sink, so a caller can restore it later. An empty sink sends
    // lines to stderr.
    std::swap(s.sink, sink);
    return sink;
}

void addSecret(std::string secret)
{
    // Very short values would redact ordinary words.
    if (secret.size() < 6)
        return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Duplicates are dropped because every stored secret adds a full search to each redacted text.
    for (const auto& known : s.secrets)
        if (known == secret)
            return;
    s.secrets.push_back(std::move(secret));
}

std::string redact(std::string_view text)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return redactLocked(s, text);
}

void write(Level level, std::string_view prefix, std::string_view message)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    LogLine line{level, redactLocked(s, prefix), redactLocked(s, message)};
    if (s.sink) {
        // Runs with the mutex held, so lines arrive one at a time. A sink must not call back into
        // this logger, because the mutex is not recursive.
        s.sink(line);
        return;
    }
    std::fprintf(stderr, "%s %s %s\n", levelName(level), line.prefix.c_str(), line.message.c_str());
}

} // namespace zornes::log
