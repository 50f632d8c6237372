#pragma once
// Whether an artifact's content is HTML, the HTML taken out of it, and the
// complete documents made of it: the preview document the viewer shows and
// the page a download saves. The page has twins of `isHtmlContent` and
// `toPreviewDocument` (ui/artifacts/htmlContent.ts); one case table tests
// both. Pure, any thread.

#include <string>
#include <string_view>

namespace zornes::artifacts {

/// True for a doctype, an opening html or body tag or an html fence, or a
/// content that opens with a block tag and also closes one.
bool isHtmlContent(std::string_view content);

/// The first fenced block marked html, else the first unmarked fenced block
/// holding a tag, else the whole content; trimmed.
std::string extractHtml(std::string_view content);

/// Whether the HTML has a doctype or an opening html tag.
bool isWholeDocument(std::string_view html);

/// The viewer's document: a whole document unchanged, anything else wrapped
/// under the title "Artifact preview" with the preview's body style.
std::string toPreviewDocument(std::string_view content);

/// The page a download saves: a whole document unchanged, anything else
/// wrapped under the artifact's name (without "<" and ">") as its title.
std::string downloadPageDocument(std::string_view content, std::string_view name);

} // namespace zornes::artifacts
