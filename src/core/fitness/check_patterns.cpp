/*
 * Keys compiled patterns by source and flags together, and hands out references that stay valid
 * while the cache grows, because a std::map never moves its nodes.
 */
#include "core/fitness/check_patterns.hpp"

#include <map>
#include <string>
#include <utility>

namespace zornes::fitness {

const js::JsRegex& checkPattern(std::string_view source, std::string_view flags)
{
    static std::map<std::pair<std::string, std::string>, js::JsRegex> cache;
    auto key = std::make_pair(std::string(source), std::string(flags));
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, js::JsRegex::compile(source, flags).value()).first;
    return found->second;
}

} // namespace zornes::fitness
