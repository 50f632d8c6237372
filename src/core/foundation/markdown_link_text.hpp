#pragma once
// A name written as the text of a Markdown link or image: line breaks become
// blanks and the link's brackets and backslashes are escaped, so the name can
// never end the link and add one of its own. Pure; any thread.

#include <string>

namespace zornes {

std::string markdownLinkText(const std::string& name);

} // namespace zornes
