#pragma once
// The addresses the link opener accepts: the configured pattern
// "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+", read with JavaScript's
// regular-expression syntax. Compiled once; any thread may match.

#include "core/foundation/js/js_regex.hpp"

#include <string>
#include <string_view>

namespace zornes::shell {

class LinkPattern {
public:
    /// Throws std::invalid_argument when the pattern does not compile.
    explicit LinkPattern(const std::string& pattern);

    bool matches(std::string_view address) const { return m_regex.test(address); }

private:
    static js::JsRegex compile(const std::string& pattern);
    js::JsRegex m_regex;
};

} // namespace zornes::shell
