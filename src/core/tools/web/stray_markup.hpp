#pragma once
// Markup the HTML parser would hand on as text, taken out of a page's source
// before it is parsed: declarations and bogus comments ("<!...>", CDATA
// sections), processing instructions ("<?...>") and end tags that name no
// element ("</ p>", "</3>", "</>") are dropped as a browser drops them, and
// the short comments "<!-->" and "<!--->" are closed instead of swallowing the
// rest of the page. Comments, tags and the content of scripts and styles pass
// unchanged. Pure, one pass over the source.

#include <string>
#include <string_view>

namespace zornes::tools::web {

std::string withoutStrayMarkup(std::string_view html);

} // namespace zornes::tools::web
