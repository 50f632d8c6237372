#include "core/foundation/logger.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace zornes::log {
namespace {

constexpr std::string_view REDACTED = "[redacted]";

// Values that look like credentials even when nobody registered them.
constexpr const char* SECRET_PATTERNS[] = {
    R"((?i)(bearer\s+)[A-Za-z0-9._~+/=-]{8,})",
    R"((?i)([?&;](?:key|api_key|apikey|access_token|token)=)[^&\s"'#]+)",
    R"((?i)((?:x-goog-api-key|x-api-key|authorization|kestrivel-access-key)\s*[:=]\s*"?)(?:(?:bearer|basic)\s+)?[^\s",}]+)",
    R"(()\bsk-[A-Za-z0-9_-]{16,})",
    R"(()\bAIza[0-9A-Za-z_-]{30,})",
};

struct CompiledPattern {
    explicit CompiledPattern(pcre2_code* compiled) : code(compiled) {}
    CompiledPattern(CompiledPattern&& other) noexcept : code(std::exchange(other.code, nullptr)) {}
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
    CompiledPattern& operator=(CompiledPattern&&) = delete;
    ~CompiledPattern() { pcre2_code_free(code); }
    pcre2_code* code = nullptr;
};

std::vector<CompiledPattern> compilePatterns()
{
    std::vector<CompiledPattern> compiled;
    for (const char* pattern : SECRET_PATTERNS) {
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF,
                                         &errorCode, &errorOffset, nullptr);
        if (code)
            compiled.emplace_back(code);
    }
    return compiled;
}

// Keeps group 1 (the label) and replaces the rest of each match.
std::string replacePattern(const CompiledPattern& pattern, std::string text)
{
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern.code, nullptr);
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
        PCRE2_SIZE labelEnd = rc > 1 && ovector[3] != PCRE2_UNSET ? ovector[3] : start;
        out.append(text, offset, labelEnd - offset);
        out.append(REDACTED);
        offset = end > start ? end : end + 1;
        if (end == start && start < text.size())
            out.push_back(text[start]);
    }
    if (offset < text.size())
        out.append(text, offset, std::string::npos);
    pcre2_match_data_free(match);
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

std::string redactLocked(LoggerState& s, std::string_view input)
{
    std::string text(input);
    for (const auto& secret : s.secrets) {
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
        s.sink(line);
        return;
    }
    std::fprintf(stderr, "%s %s %s\n", levelName(level), line.prefix.c_str(), line.message.c_str());
}

} // namespace zornes::log
