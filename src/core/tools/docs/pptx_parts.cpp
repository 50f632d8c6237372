/*
 * Builds the unchanging XML of a deck by joining string literals; no function depends on slide
 * content, so repeated calls give the same text. The parts hold together through relationship ids
 * and relative paths: the master's rId1 leads to the layout, its rId2 to the theme, and the
 * layout's rId1 back to the master. The deck writer stores the parts under the paths these targets
 * name, so a renamed part must change in both places. Slides take their default colours and fonts
 * down the same chain, from theme to master to layout.
 */
#include "core/tools/docs/pptx_parts.hpp"

#include "core/tools/docs/ooxml_package.hpp"

namespace zornes::tools::pptx {

namespace {

// The argument is a scheme colour name, not an RGB value; "phClr" stands for whatever colour the
// shape using the style supplies.
std::string fillStyle(const char* colour)
{
    return std::string("<a:solidFill><a:schemeClr val=\"") + colour + "\"/></a:solidFill>";
}

// Width is in EMU, 12700 to the point, so 6350 draws a half-point line.
std::string lineStyle(int width)
{
    return "<a:ln w=\"" + std::to_string(width) +
           "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
           "<a:prstDash val=\"solid\"/></a:ln>";
}

// The slot name becomes the element itself: "dk2" with "44546A" gives an a:dk2 element holding
// that RGB value, written as six hex digits without a hash sign.
std::string colour(const char* name, const char* rgb)
{
    return std::string("<a:") + name + "><a:srgbClr val=\"" + rgb + "\"/></a:" + name + ">";
}

} // namespace

std::string namespaces()
{
    return std::string("xmlns:a=\"") + A_NS + "\" xmlns:r=\"" + R_NS + "\" xmlns:p=\"" + P_NS + "\"";
}

// Comes without the surrounding p:spTree tags, so the caller opens the tree, appends its shapes
// after this text and closes it. It uses up shape id 1.
std::string shapeTreeStart()
{
    return "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
           "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/>"
           "<a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>";
}

// The colour map ties the names slides use to theme slots: the background's bg1 becomes lt1, which
// the theme sets to the window colour. The layout list's rId1 must stay the id given in
// slideMasterRelsXml.
std::string slideMasterXml()
{
    return std::string(XML_DECLARATION) + "<p:sldMaster " + namespaces() +
           "><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg><p:spTree>" +
           shapeTreeStart() +
           "</p:spTree></p:cSld>"
           "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
           "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
           "folHlink=\"folHlink\"/>"
           "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst>"
           "<p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz=\"4400\"/></a:lvl1pPr></p:titleStyle>"
           "<p:bodyStyle><a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr></p:bodyStyle>"
           "<p:otherStyle><a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr></p:otherStyle></p:txStyles>"
           "</p:sldMaster>";
}

// Targets are relative to ppt/slideMasters, hence the leading "../". The master's XML never
// mentions rId2; the theme is found by its relationship type.
std::string slideMasterRelsXml()
{
    return relationshipsXml(
        {{"rId1", REL_SLIDE_LAYOUT, "../slideLayouts/slideLayout1.xml"}, {"rId2", REL_THEME, "../theme/theme1.xml"}});
}

// Keeps the master's colour map through masterClrMapping and holds no placeholders, so each slide
// has to bring its own positioned shapes.
std::string slideLayoutXml()
{
    return std::string(XML_DECLARATION) + "<p:sldLayout " + namespaces() +
           " type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\"><p:spTree>" + shapeTreeStart() +
           "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
}

std::string slideLayoutRelsXml()
{
    return relationshipsXml({{"rId1", REL_SLIDE_MASTER, "../slideMasters/slideMaster1.xml"}});
}

std::string themeXml()
{
    // Shared by the heading and body fonts; a run that names no typeface of its own ends up with
    // this one.
    std::string fonts = "<a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>";
    // The format scheme repeats its entries because the schema demands at least three fills,
    // lines, effects and background fills; dropping one makes the theme invalid. The lines are
    // 0.5, 1 and 1.5 points wide.
    return std::string(XML_DECLARATION) + "<a:theme xmlns:a=\"" + A_NS +
           "\" name=\"Office Theme\"><a:themeElements><a:clrScheme name=\"Office\">" +
           "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
           "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>" +
           colour("dk2", "44546A") + colour("lt2", "E7E6E6") + colour("accent1", "4472C4") +
           colour("accent2", "ED7D31") + colour("accent3", "A5A5A5") + colour("accent4", "FFC000") +
           colour("accent5", "5B9BD5") + colour("accent6", "70AD47") + colour("hlink", "0563C1") +
           colour("folHlink", "954F72") + "</a:clrScheme><a:fontScheme name=\"Office\"><a:majorFont>" + fonts +
           "</a:majorFont><a:minorFont>" + fonts +
           "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>" + fillStyle("phClr") +
           fillStyle("phClr") + fillStyle("phClr") + "</a:fillStyleLst><a:lnStyleLst>" + lineStyle(6350) +
           lineStyle(12700) + lineStyle(19050) +
           "</a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle>"
           "<a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst>"
           "<a:bgFillStyleLst>" +
           fillStyle("phClr") + fillStyle("phClr") + fillStyle("phClr") +
           "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
}

std::string presPropsXml()
{
    return std::string(XML_DECLARATION) + "<p:presentationPr " + namespaces() + "/>";
}

std::string viewPropsXml()
{
    return std::string(XML_DECLARATION) + "<p:viewPr " + namespaces() +
           "><p:normalViewPr><p:restoredLeft sz=\"15620\"/><p:restoredTop sz=\"94660\"/></p:normalViewPr>"
           "<p:gridSpacing cx=\"76200\" cy=\"76200\"/></p:viewPr>";
}

// Defines no styles and only names a default by id. The tables of the slides don't refer to a
// style; their header shading is written into the cells.
std::string tableStylesXml()
{
    return std::string(XML_DECLARATION) + "<a:tblStyleLst xmlns:a=\"" + A_NS +
           "\" def=\"{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}\"/>";
}

} // namespace zornes::tools::pptx
