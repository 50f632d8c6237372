#pragma once
// The fixed parts of a generated slide deck: one slide master with one blank
// layout, the theme they draw their colours and fonts from, and the
// presentation's property parts. Pure; any thread.

#include <string>

namespace zornes::tools::pptx {

inline constexpr const char* A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr const char* REL_SLIDE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
inline constexpr const char* REL_SLIDE_LAYOUT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideLayout";
inline constexpr const char* REL_SLIDE_MASTER =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slideMaster";
inline constexpr const char* REL_THEME = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";

/// The namespace declarations of a PresentationML root element.
std::string namespaces();
/// An empty shape tree's group properties, which every shape tree starts with.
std::string shapeTreeStart();

std::string slideMasterXml();
std::string slideMasterRelsXml();
std::string slideLayoutXml();
std::string slideLayoutRelsXml();
std::string themeXml();
std::string presPropsXml();
std::string viewPropsXml();
std::string tableStylesXml();

} // namespace zornes::tools::pptx
