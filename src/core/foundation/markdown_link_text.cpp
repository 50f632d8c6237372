#include "core/foundation/markdown_link_text.hpp"

namespace zornes {

std::string markdownLinkText(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (c == '\n' || c == '\r')
            out += ' ';
        else if (c == '[' || c == ']' || c == '(' || c == ')' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out;
}

} // namespace zornes
