/*
 * Turns document sections into slides and packs them, with the fixed parts, into one zipped
 * presentation. Each section passes through a fresh SlideBuilder, which collects shape XML, while
 * a MediaParts shared by the whole deck collects picture bytes and their file types. Slides have
 * to be rendered before the package lists are written, because the content types, slide ids and
 * relationships depend on how many slides and which picture types came out. Slide numbers, part
 * names and relationship ids are computed separately in several places and must keep the same
 * numbering.
 */
#include "core/tools/docs/pptx_writer.hpp"

#include "core/tools/docs/embedded_image.hpp"
#include "core/tools/docs/markup_escape.hpp"
#include "core/tools/docs/ooxml_package.hpp"
#include "core/tools/docs/output_name.hpp"
#include "core/tools/docs/pptx_parts.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

namespace zornes::tools {

namespace {

using namespace pptx;

// EMU is the integer length unit of DrawingML; boxes are given in inches and converted only when
// written.
constexpr int64_t EMU_PER_INCH = 914400;
/// 16:9 slides of 10 × 5.625 inches.
constexpr int64_t SLIDE_WIDTH = 10 * EMU_PER_INCH;
// Sixteen to nine of the width: 9144000 * 9 / 16 = 5143500.
constexpr int64_t SLIDE_HEIGHT = 5143500;
// Used both for each row's own height and for the height of the table's frame, so the two agree.
constexpr int64_t TABLE_ROW_HEIGHT = 365760; // 0.4 inch

// Drops any fraction of a unit: 0.5 inch gives 457200, and 9 inches give 8229600.
int64_t emu(double inches)
{
    return static_cast<int64_t>(inches * EMU_PER_INCH);
}

// Position and size in inches, measured from the slide's top left corner. The usual content box,
// 0.5 + 5 inches high, ends at 5.5 and so stays inside the 5.625-inch slide.
struct Box {
    double x, y, w, h;
};

// One style covers a whole text box or table cell; there is no formatting within a line.
struct TextStyle {
    int points = 18;
    bool bold = false;
    // Null leaves the typeface to the theme. When set, the text goes into an XML attribute
    // unescaped, so it has to be a plain literal such as "Courier New".
    const char* font = nullptr;
    bool centred = false;
    // Takes precedence over centred when both are set, since only one kind of paragraph properties
    // is written.
    bool bullets = false;
};

// The tag is a parameter because a table's graphic frame needs p:xfrm where shapes and pictures
// use a:xfrm; the content is the same.
std::string transform(const Box& box, const char* tag = "a:xfrm")
{
    return std::string("<") + tag + "><a:off x=\"" + std::to_string(emu(box.x)) + "\" y=\"" + std::to_string(emu(box.y)) +
           "\"/><a:ext cx=\"" + std::to_string(emu(box.w)) + "\" cy=\"" + std::to_string(emu(box.h)) + "\"/></" + tag +
           ">";
}

std::string runProperties(const TextStyle& style)
{
    // Sizes are written in hundredths of a point, so 18 points become sz="1800".
    std::string xml = "<a:rPr lang=\"en-US\" sz=\"" + std::to_string(style.points * 100) + "\"" +
                      (style.bold ? " b=\"1\"" : "") + " dirty=\"0\"";
    // The start tag is still open here: without a font it closes itself, otherwise it gets the
    // typeface as a child element.
    if (!style.font)
        return xml + "/>";
    return xml + "><a:latin typeface=\"" + style.font + "\"/></a:rPr>";
}

/// One paragraph per line of `lines`.
std::string paragraphs(const std::vector<std::string>& lines, const TextStyle& style)
{
    std::string pPr;
    // The negative indent cancels the left margin for the first line, so the bullet hangs at the
    // edge and wrapped lines align with the text.
    if (style.bullets)
        pPr = "<a:pPr marL=\"342900\" indent=\"-342900\"><a:buFont typeface=\"Arial\"/><a:buChar char=\"\u2022\"/></a:pPr>";
    else if (style.centred)
        pPr = "<a:pPr algn=\"ctr\"/>";
    std::string xml;
    for (const auto& line : lines) {
        xml += "<a:p>" + pPr;
        // An empty line gets a paragraph without a run, which keeps it visible as a blank line.
        if (!line.empty())
            xml += "<a:r>" + runProperties(style) + "<a:t>" + escapeXml(line) + "</a:t></a:r>";
        // Gives the paragraph end the same size as the text, so a blank line is as tall as a
        // written one.
        xml += "<a:endParaRPr lang=\"en-US\" sz=\"" + std::to_string(style.points * 100) + "\" dirty=\"0\"/></a:p>";
    }
    return xml;
}

/// A slide under construction: its shapes, with ids counted from 2 (1 is the tree).
class SlideBuilder {
public:
    // The text is not measured here; normAutofit leaves it to the presentation program to shrink
    // text that overflows the box. At least one line is needed, as a text body without a paragraph
    // is invalid.
    void text(const Box& box, const std::vector<std::string>& lines, const TextStyle& style)
    {
        int id = nextId();
        m_shapes += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Text " + std::to_string(id) +
                    "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>" + transform(box) +
                    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr><p:txBody>"
                    "<a:bodyPr wrap=\"square\" rtlCol=\"0\" anchor=\"t\"><a:normAutofit/></a:bodyPr><a:lstStyle/>" +
                    paragraphs(lines, style) + "</p:txBody></p:sp>";
    }

    // Uses only the position and width of the box; the height follows from the number of rows.
    void table(const Box& box, const DocumentSection& section)
    {
        const auto& rows = section.rows.value_or(std::vector<std::vector<std::string>>{});
        bool hasHeaders = section.headers && !section.headers->empty();
        // The widest row decides, headers included: two headers and a row of three cells make
        // three columns.
        std::size_t columns = hasHeaders ? section.headers->size() : 0;
        for (const auto& row : rows)
            columns = std::max(columns, row.size());
        // Nothing to draw, and the division below would be by zero. No shape id is used up, and
        // the slide simply stays without a table.
        if (columns == 0)
            return;
        // Equal columns, rounded down: 8229600 over 7 columns gives 1175657 each, one unit short
        // of the full width in total.
        int64_t columnWidth = emu(box.w) / static_cast<int64_t>(columns);
        std::string grid;
        for (std::size_t i = 0; i < columns; ++i)
            grid += "<a:gridCol w=\"" + std::to_string(columnWidth) + "\"/>";
        std::string body;
        std::size_t rowCount = 0;
        if (hasHeaders) {
            body += tableRow(*section.headers, columns, true);
            ++rowCount;
        }
        for (const auto& row : rows) {
            body += tableRow(row, columns, false);
            ++rowCount;
        }
        int id = nextId();
        // Header and two data rows make 3 * 365760 = 1097280 units, or 1.2 inches. The value goes
        // back to inches because transform converts from inches.
        Box frame{box.x, box.y, box.w, static_cast<double>(rowCount * TABLE_ROW_HEIGHT) / EMU_PER_INCH};
        m_shapes += "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Table " +
                    std::to_string(id) +
                    "\"/><p:cNvGraphicFramePr><a:graphicFrameLocks noGrp=\"1\"/></p:cNvGraphicFramePr><p:nvPr/>"
                    "</p:nvGraphicFramePr>" +
                    transform(frame, "p:xfrm") +
                    "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
                    "<a:tbl><a:tblPr firstRow=\"" +
                    std::string(hasHeaders ? "1" : "0") + "\" bandRow=\"1\"/><a:tblGrid>" + grid + "</a:tblGrid>" + body +
                    "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
    }

    // The id must be one of the relationships stored with this same slide; the picture's bytes are
    // never seen here.
    void picture(const Box& box, const std::string& relationshipId)
    {
        int id = nextId();
        m_shapes += "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Picture " + std::to_string(id) +
                    "\" descr=\"Document image\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/>"
                    "</p:nvPicPr><p:blipFill><a:blip r:embed=\"" +
                    relationshipId + "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>" + transform(box) +
                    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
    }

    // Wraps the shapes gathered so far; shapes added afterwards are missing from the returned
    // text.
    std::string xml() const
    {
        return std::string(XML_DECLARATION) + "<p:sld " + namespaces() + "><p:cSld><p:spTree>" + shapeTreeStart() +
               m_shapes + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
    }

private:
    int nextId() { return m_nextId++; }

    // Writes exactly `columns` cells, because each row has to match the table's grid. With three
    // columns, a row holding only "a" becomes "a" and two empty cells.
    static std::string tableRow(const std::vector<std::string>& cells, std::size_t columns, bool header)
    {
        TextStyle style{.points = 14, .bold = header};
        std::string xml = "<a:tr h=\"" + std::to_string(TABLE_ROW_HEIGHT) + "\">";
        for (std::size_t i = 0; i < columns; ++i) {
            // The cell is passed as a single line, so it always makes one paragraph, even when
            // empty; a table cell needs one.
            xml += "<a:tc><a:txBody><a:bodyPr/><a:lstStyle/>" +
                   paragraphs({i < cells.size() ? cells[i] : std::string()}, style) + "</a:txBody><a:tcPr>";
            // The fill belongs inside the cell properties, which is why their element is opened
            // above and closed below.
            if (header)
                xml += "<a:solidFill><a:srgbClr val=\"EEEEEE\"/></a:solidFill>";
            xml += "</a:tcPr></a:tc>";
        }
        return xml + "</a:tr>";
    }

    std::string m_shapes;
    int m_nextId = 2;
};

/// A slide's part and its relationships (the layout, and a picture when it shows one).
struct SlidePart {
    std::string xml;
    std::vector<Relationship> relationships;
};

/// Gathers the pictures of the deck, one media part each.
struct MediaParts {
    // Part names come from the size of this list, so entries must not be removed while slides are
    // being rendered.
    std::vector<PackagePart> parts;
    // Extension to MIME type. The map holds each extension once, so two PNG pictures lead to one
    // default content type in the package.
    std::map<std::string, std::string> extensions;

    // Stores the picture and returns the path as seen from ppt/slides: the first PNG is kept as
    // ppt/media/image1.png and returned as ../media/image1.png. The same picture used twice is
    // stored twice.
    std::string add(EmbeddedImage image)
    {
        std::string name = "image" + std::to_string(parts.size() + 1) + "." + image.extension;
        extensions.emplace(image.extension, image.mimeType);
        parts.push_back(PackagePart{"ppt/media/" + name, std::move(image.bytes)});
        return "../media/" + name;
    }
};

// Always gives a slide, so slides and sections stay in step; an unknown type, an empty list or an
// image without a source leaves it blank.
SlidePart renderSlide(const DocumentSection& section, MediaParts& media)
{
    SlideBuilder slide;
    // Relationship ids count per slide, so every slide can use rId1 for the layout and rId2 for
    // its picture.
    std::vector<Relationship> relationships{{"rId1", REL_SLIDE_LAYOUT, "../slideLayouts/slideLayout1.xml"}};
    const std::string content = section.content.value_or("");
    if (section.type == "heading") {
        slide.text({0.5, 0.5, 9, 1}, textLines(content), {.points = 28, .bold = true});
    } else if (section.type == "paragraph") {
        slide.text({0.5, 0.5, 9, 5}, textLines(content), {.points = 18});
    } else if (section.type == "list") {
        auto items = section.items.value_or(std::vector<std::string>{});
        // With no items the text box would have no paragraph at all, so it is left out.
        if (!items.empty())
            slide.text({0.5, 0.5, 9, 5}, items, {.points = 18, .bullets = true});
    } else if (section.type == "table") {
        slide.table({0.5, 0.5, 9, 0}, section);
    } else if (section.type == "code") {
        slide.text({0.5, 0.5, 9, 5}, textLines(content), {.points = 12, .font = "Courier New"});
    } else if (section.type == "divider") {
        slide.text({0.5, 3, 9, 0.5}, {"\u2014 \u2014 \u2014"}, {.points = 18, .centred = true});
    } else if (section.type == "image" && section.src) {
        if (auto image = decodeEmbeddedImage(*section.src)) {
            // The picture is stored and its relationship recorded under the id that the shape on
            // the next line embeds.
            relationships.push_back({"rId2", REL_IMAGE, media.add(std::move(*image))});
            slide.picture({0.5, 0.5, 9, 5}, "rId2");
        } else {
            slide.text({0.5, 3, 9, 0.5}, {"[image: " + *section.src + "]"}, {.points = 18});
        }
    }
    return SlidePart{slide.xml(), std::move(relationships)};
}

SlidePart titleSlide(const std::string& title)
{
    SlideBuilder slide;
    slide.text({0.5, 1.5, 9, 1.5}, textLines(title), {.points = 36, .bold = true});
    return SlidePart{slide.xml(), {{"rId1", REL_SLIDE_LAYOUT, "../slideLayouts/slideLayout1.xml"}}};
}

// Slide ids start at 256, the lowest the format allows. The first two relationship ids belong to
// the master and the theme, so the slide at index 0 gets id 256 and rId3; presentationRelsXml must
// use the same offset.
std::string presentationXml(std::size_t slideCount)
{
    std::string xml = std::string(XML_DECLARATION) + "<p:presentation " + namespaces() +
                      " saveSubsetFonts=\"1\"><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>"
                      "</p:sldMasterIdLst>";
    if (slideCount > 0) {
        xml += "<p:sldIdLst>";
        for (std::size_t i = 0; i < slideCount; ++i)
            xml += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + std::to_string(i + 3) + "\"/>";
        xml += "</p:sldIdLst>";
    }
    return xml + "<p:sldSz cx=\"" + std::to_string(SLIDE_WIDTH) + "\" cy=\"" + std::to_string(SLIDE_HEIGHT) +
           "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";
}

// With two slides, rId3 and rId4 are the slides, and rId5 to rId7 the three property parts. These
// come last so that the slides' ids don't depend on them.
std::string presentationRelsXml(std::size_t slideCount)
{
    std::vector<Relationship> relationships{{"rId1", REL_SLIDE_MASTER, "slideMasters/slideMaster1.xml"},
                                            {"rId2", REL_THEME, "theme/theme1.xml"}};
    for (std::size_t i = 0; i < slideCount; ++i)
        relationships.push_back(
            {"rId" + std::to_string(i + 3), REL_SLIDE, "slides/slide" + std::to_string(i + 1) + ".xml"});
    const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::size_t next = slideCount + 3;
    relationships.push_back({"rId" + std::to_string(next), base + "presProps", "presProps.xml"});
    relationships.push_back({"rId" + std::to_string(next + 1), base + "viewProps", "viewProps.xml"});
    relationships.push_back({"rId" + std::to_string(next + 2), base + "tableStyles", "tableStyles.xml"});
    return relationshipsXml(relationships);
}

} // namespace

GeneratedDocument generatePptx(const PptxRequest& request)
{
    std::vector<SlidePart> slides;
    MediaParts media;
    // With a title slide in front, the first section becomes slide2.xml.
    if (request.title && !request.title->empty())
        slides.push_back(titleSlide(*request.title));
    for (const auto& section : request.sections)
        slides.push_back(renderSlide(section, media));

    const std::string presentationml = "application/vnd.openxmlformats-officedocument.presentationml.";
    // Override names start with a slash, while the names given to the package below do not; apart
    // from that they have to match.
    std::vector<ContentTypeOverride> overrides{
        {"/ppt/presentation.xml", presentationml + "presentation.main+xml"},
        {"/ppt/slideMasters/slideMaster1.xml", presentationml + "slideMaster+xml"},
        {"/ppt/slideLayouts/slideLayout1.xml", presentationml + "slideLayout+xml"},
        {"/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
        {"/ppt/presProps.xml", presentationml + "presProps+xml"},
        {"/ppt/viewProps.xml", presentationml + "viewProps+xml"},
        {"/ppt/tableStyles.xml", presentationml + "tableStyles+xml"}};
    for (std::size_t i = 0; i < slides.size(); ++i)
        overrides.push_back({"/ppt/slides/slide" + std::to_string(i + 1) + ".xml", presentationml + "slide+xml"});
    for (auto& entry : propertyOverrides())
        overrides.push_back(std::move(entry));
    // Copied from the sorted map, so the order of the picture types doesn't depend on the order of
    // the slides.
    std::vector<std::pair<std::string, std::string>> mediaDefaults(media.extensions.begin(), media.extensions.end());

    OoxmlPackage package;
    package.add("[Content_Types].xml", contentTypesXml(mediaDefaults, overrides));
    package.add("_rels/.rels", rootRelationshipsXml("ppt/presentation.xml"));
    package.add("docProps/core.xml", corePropertiesXml(request.title.value_or("Deck")));
    package.add("docProps/app.xml", appPropertiesXml());
    package.add("ppt/presentation.xml", presentationXml(slides.size()));
    package.add("ppt/_rels/presentation.xml.rels", presentationRelsXml(slides.size()));
    package.add("ppt/slideMasters/slideMaster1.xml", slideMasterXml());
    package.add("ppt/slideMasters/_rels/slideMaster1.xml.rels", slideMasterRelsXml());
    package.add("ppt/slideLayouts/slideLayout1.xml", slideLayoutXml());
    package.add("ppt/slideLayouts/_rels/slideLayout1.xml.rels", slideLayoutRelsXml());
    package.add("ppt/theme/theme1.xml", themeXml());
    package.add("ppt/presProps.xml", presPropsXml());
    package.add("ppt/viewProps.xml", viewPropsXml());
    package.add("ppt/tableStyles.xml", tableStylesXml());
    // Each slide is stored beside its own relationships, under the same number that the overrides
    // and the presentation's relationships use.
    for (std::size_t i = 0; i < slides.size(); ++i) {
        std::string n = std::to_string(i + 1);
        package.add("ppt/slides/slide" + n + ".xml", slides[i].xml);
        package.add("ppt/slides/_rels/slide" + n + ".xml.rels", relationshipsXml(slides[i].relationships));
    }
    // Moves the picture bytes into the package; `media` is not used after this.
    for (auto& part : media.parts)
        package.add(std::move(part.path), std::move(part.bytes));
    return GeneratedDocument{package.zip(), outputFileName(request.filename, "deck.pptx"), PPTX_MIME};
}

} // namespace zornes::tools
