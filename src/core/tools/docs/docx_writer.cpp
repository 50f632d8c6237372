/*
 * Writes a word-processor document as WordprocessingML strings and zips them into an OOXML
 * package. Sections are rendered in order into the body, built up from runs to paragraphs to
 * tables. The body refers to styles and numbering by id alone, so the ids used while rendering
 * must match those defined in stylesXml and numberingXml. generateDocx then adds the parts
 * together with the content types and relationships that let a reader find them. The functions
 * share no changing state, and text from the sections is escaped in one place, runs.
 */
#include "core/tools/docs/docx_writer.hpp"

#include "core/tools/docs/markup_escape.hpp"
#include "core/tools/docs/ooxml_package.hpp"
#include "core/tools/docs/output_name.hpp"

#include <algorithm>

namespace zornes::tools {

namespace {

constexpr const char* W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* CODE_FONT = "Courier New";

// ---- runs and paragraphs ------------------------------------------------

/// Runs of `text` with the run properties `rPr`; each line break becomes a break inside the run.
std::string runs(const std::string& text, const std::string& rPr = {})
{
    // The properties must come first inside the run, before its text and breaks.
    std::string xml = "<w:r>" + rPr;
    auto lines = textLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            xml += "<w:br/>";
        // Without xml:space="preserve" a reader may drop blanks at either end of the text, and
        // code would lose its indentation.
        xml += "<w:t xml:space=\"preserve\">" + escapeXml(lines[i]) + "</w:t>";
    }
    return xml + "</w:r>";
}

// The two property arguments differ in form: pPr is the bare content and gets its w:pPr element
// here, while rPr must arrive with its w:rPr element around it.
std::string paragraph(const std::string& text, const std::string& pPr = {}, const std::string& rPr = {})
{
    return "<w:p>" + (pPr.empty() ? std::string() : "<w:pPr>" + pPr + "</w:pPr>") + runs(text, rPr) + "</w:p>";
}

// A cell has to hold at least one paragraph to be valid, so an empty text still writes one.
std::string tableCell(const std::string& text, bool bold)
{
    return "<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr>" +
           paragraph(text, {}, bold ? "<w:rPr><w:b/></w:rPr>" : "") + "</w:tc>";
}

// Cells beyond `columns` would be left out, so the caller passes the width of the widest row.
std::string tableRow(const std::vector<std::string>& cells, std::size_t columns, bool bold)
{
    std::string xml = "<w:tr>";
    // A row of fewer cells is filled out, so every row spans the grid.
    for (std::size_t i = 0; i < columns; ++i)
        xml += tableCell(i < cells.size() ? cells[i] : std::string(), bold);
    return xml + "</w:tr>";
}

std::string table(const DocumentSection& section)
{
    // value_or returns a copy, and binding it to a const reference keeps that copy alive until the
    // function ends.
    const auto& rows = section.rows.value_or(std::vector<std::vector<std::string>>{});
    bool hasHeaders = section.headers && !section.headers->empty();
    std::size_t columns = hasHeaders ? section.headers->size() : 0;
    // The widest line sets the grid: two headers with rows of three and one cells give three
    // columns, and both the header row and the short row are filled out with empty cells.
    for (const auto& row : rows)
        columns = std::max(columns, row.size());
    // Rows that are all empty leave no columns, and then no table is written.
    if (columns == 0 || (!hasHeaders && rows.empty()))
        return {};
    std::string xml = "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>"
                      "<w:tblGrid>";
    for (std::size_t i = 0; i < columns; ++i)
        xml += "<w:gridCol/>";
    xml += "</w:tblGrid>";
    // Headers without rows still make a table, of the one bold row.
    if (hasHeaders)
        xml += tableRow(*section.headers, columns, true);
    for (const auto& row : rows)
        xml += tableRow(row, columns, false);
    // An empty paragraph keeps the next table from joining this one.
    return xml + "</w:tbl><w:p/>";
}

// Gives the body markup of one section. A heading, paragraph or code section without content still
// yields an empty paragraph, while an unknown type yields nothing.
std::string renderDocxSection(const DocumentSection& section)
{
    const std::string content = section.content.value_or("");
    // The range 1 to 6 is the set of heading styles stylesXml defines; widening it here needs more
    // styles there. A level of 9 becomes Heading6.
    if (section.type == "heading")
        return paragraph(content, "<w:pStyle w:val=\"Heading" + std::to_string(headingLevel(section, 1, 6)) + "\"/>");
    if (section.type == "paragraph")
        return paragraph(content);
    if (section.type == "list") {
        std::string xml;
        // The numId 1 is the bullet list defined in numberingXml. Items of all lists share it at
        // level 0, so nothing is nested.
        for (const auto& item : section.items.value_or(std::vector<std::string>{}))
            xml += paragraph(item, "<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/>"
                                   "<w:numId w:val=\"1\"/></w:numPr>");
        return xml;
    }
    if (section.type == "table")
        return table(section);
    // The whole block is a single paragraph with breaks between its lines, so paragraph spacing
    // does not pull them apart. Sizes are in half-points, so 20 means 10 point.
    if (section.type == "code")
        return paragraph(content, {},
                         std::string("<w:rPr><w:rFonts w:ascii=\"") + CODE_FONT + "\" w:hAnsi=\"" + CODE_FONT +
                             "\" w:cs=\"" + CODE_FONT + "\"/><w:sz w:val=\"20\"/></w:rPr>");
    // The divider is a centred line of three dashes, written as ordinary text.
    if (section.type == "divider")
        return paragraph("\u2014 \u2014 \u2014", "<w:jc w:val=\"center\"/>");
    // No picture is fetched or embedded; the source is written as text in italics, and an empty
    // source is shown as it is.
    if (section.type == "image")
        return paragraph("[image: " + section.src.value_or("(no src)") + "]", {}, "<w:rPr><w:i/></w:rPr>");
    return {};
}

// ---- the parts ------------------------------------------------------------

std::string documentXml(const std::vector<DocumentSection>& sections)
{
    std::string body;
    for (const auto& section : sections)
        body += renderDocxSection(section);
    // The section properties must be the last child of the body. Measures are in twentieths of a
    // point: the page is A4, and 1440 makes a margin of one inch.
    return std::string(XML_DECLARATION) + "<w:document xmlns:w=\"" + W_NS +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" + body +
           "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
           "w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>"
           "</w:body></w:document>";
}

// The level must be 1 to 6, as it indexes SIZES unchecked. Level 2 takes size 28, which is 14
// point, and outline level 1, because outline levels count from zero.
std::string headingStyle(int level)
{
    static constexpr int SIZES[] = {32, 28, 26, 24, 22, 22}; // half-points
    std::string n = std::to_string(level);
    return "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + n + "\"><w:name w:val=\"heading " + n +
           "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/>"
           "<w:pPr><w:keepNext/><w:spacing w:before=\"240\" w:after=\"80\"/><w:outlineLvl w:val=\"" +
           std::to_string(level - 1) + "\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"" + std::to_string(SIZES[level - 1]) +
           "\"/></w:rPr></w:style>";
}

// Holds the definitions behind the style ids used elsewhere: headings and list paragraphs build on
// Normal, and TableGrid builds on TableNormal, adding borders to its cell margins.
std::string stylesXml()
{
    std::string xml = std::string(XML_DECLARATION) + "<w:styles xmlns:w=\"" + W_NS +
                      "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" "
                      "w:cs=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
                      "<w:spacing w:after=\"120\"/></w:pPr></w:pPrDefault></w:docDefaults>"
                      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                      "<w:qFormat/></w:style>";
    for (int level = 1; level <= 6; ++level)
        xml += headingStyle(level);
    xml += "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
           "<w:basedOn w:val=\"Normal\"/><w:pPr><w:ind w:left=\"720\"/></w:pPr></w:style>"
           "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
           "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/>"
           "<w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" "
           "w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
           "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/>"
           "<w:basedOn w:val=\"TableNormal\"/><w:tblPr><w:tblBorders>";
    // The schema fixes the order of the border elements, so this list must not be rearranged. A
    // width of 4 is in eighths of a point, half a point in all.
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
        xml += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
    return xml + "</w:tblBorders></w:tblPr></w:style></w:styles>";
}

// Numbering takes two steps: paragraphs name num 1, which points to abstract definition 0, where
// the bullet and indents are. The abstract definition must stand before the num. The hanging
// indent puts the bullet at 360 and the text at 720.
std::string numberingXml()
{
    return std::string(XML_DECLARATION) + "<w:numbering xmlns:w=\"" + W_NS +
           "\"><w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"singleLevel\"/><w:lvl w:ilvl=\"0\">"
           "<w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/><w:lvlJc w:val=\"left\"/>"
           "<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
           "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
}

} // namespace

GeneratedDocument generateDocx(const DocxRequest& request)
{
    const std::string wordml = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
    // Each override names a part by its path in the package with a leading slash. A part of a new
    // kind added below needs its content type here as well.
    std::vector<ContentTypeOverride> overrides{{"/word/document.xml", wordml + "document.main+xml"},
                                               {"/word/styles.xml", wordml + "styles+xml"},
                                               {"/word/numbering.xml", wordml + "numbering+xml"}};
    for (auto& entry : propertyOverrides())
        overrides.push_back(std::move(entry));

    // Targets in word/_rels/document.xml.rels are relative to the word folder, so "styles.xml"
    // there means the part added as word/styles.xml. Renaming a part means changing its target and
    // its override too.
    OoxmlPackage package;
    package.add("[Content_Types].xml", contentTypesXml({}, overrides));
    package.add("_rels/.rels", rootRelationshipsXml("word/document.xml"));
    package.add("docProps/core.xml", corePropertiesXml(request.title));
    package.add("docProps/app.xml", appPropertiesXml());
    package.add("word/document.xml", documentXml(request.sections));
    package.add("word/_rels/document.xml.rels",
                relationshipsXml({{"rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
                                   "styles.xml"},
                                  {"rId2",
                                   "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering",
                                   "numbering.xml"}}));
    package.add("word/styles.xml", stylesXml());
    package.add("word/numbering.xml", numberingXml());
    // Zipping comes last, once all the parts have been added.
    return GeneratedDocument{package.zip(), outputFileName(request.filename, "document.docx"), DOCX_MIME};
}

} // namespace zornes::tools
