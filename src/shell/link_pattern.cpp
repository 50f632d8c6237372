#include "shell/link_pattern.hpp"

#include <stdexcept>

namespace zornes::shell {

js::JsRegex LinkPattern::compile(const std::string& pattern)
{
    auto regex = js::JsRegex::compile(pattern);
    if (!regex)
        throw std::invalid_argument("link pattern does not compile: " + regex.error().message);
    return *regex;
}

LinkPattern::LinkPattern(const std::string& pattern) : m_regex(compile(pattern)) {}

} // namespace zornes::shell
