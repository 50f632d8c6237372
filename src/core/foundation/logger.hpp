#pragma once
// The one logger of the process. Lines carry a bracketed component prefix
// ("[ZorneService]"); every line is redacted before any sink sees it, so API
// keys, bearer tokens and `key=` query values never reach a log. Safe to call
// from any thread; the sink is swapped by tests to read what was logged.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace zornes::log {

enum class Level { Debug, Info, Warn, Error };

struct LogLine {
    Level level;
    std::string prefix;
    std::string message;
};

using Sink = std::function<void(const LogLine&)>;

/// Replaces the sink (standard error by default); returns the previous one.
Sink setSink(Sink sink);

/// Registers a secret value (an API key, a token) that is cut out of every later line.
void addSecret(std::string secret);

/// The text with known secrets and secret-looking values replaced by "[redacted]".
std::string redact(std::string_view text);

void write(Level level, std::string_view prefix, std::string_view message);

template <class... Args>
void debug(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Debug, prefix, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void info(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Info, prefix, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void warn(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Warn, prefix, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::Error, prefix, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace zornes::log
