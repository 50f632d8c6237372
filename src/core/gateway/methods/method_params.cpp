// Param readers of the gateway methods.
#include "core/gateway/methods/method_params.hpp"

#include "core/foundation/result.hpp"

namespace zornes::gateway {

// A key of nothing but blanks comes back empty rather than failing, so a caller that needs text
// must check for itself.
std::string cleanApiKey(const std::string& key, std::string_view param)
{
    size_t begin = 0;
    size_t end = key.size();
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (begin < end && blank(key[begin]))
        ++begin;
    while (end > begin && blank(key[end - 1]))
        --end;
    // For " ab\n" the loops leave begin at 1 and end at 3, so this keeps the two characters "ab".
    std::string text = key.substr(begin, end - begin);
    // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
    // values and refused; an inner space passes, an inner tab does not.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            core::badParam(param, "must not contain line breaks or control characters");
    }
    return text;
}

AppMode requireRole(const Json& params, std::string_view key)
{
    std::string name = requireText(params, key);
    auto mode = parseAppMode(name);
    if (!mode)
        throw CoreError("bad_request", "Unknown role `" + name + "`. Use CODE_GEN, ARCHITECT, RESEARCH, MISSION or MERGER.");
    return *mode;
}

} // namespace zornes::gateway
