/*
 * Builds XLSX, DOCX and PPTX files in memory, unpacks them into a map from part path to content
 * and searches the XML for expected fragments. A shared check covers the structure the three
 * formats have in common: parsable XML, resolvable relationships and declared content types. The
 * tests then look at what is particular to each format. One section list feeds both the DOCX and
 * the PPTX test, so a change to it shifts slide numbers and element counts in both. Parts are
 * often read with operator[], where an absent part reads as empty text: a search for a fragment
 * then fails, but a check that something is absent passes.
 */
#include "core/foundation/base64.hpp"
#include "core/tools/docs/docx_writer.hpp"
#include "core/tools/docs/package_reader.hpp"
#include "core/tools/docs/pptx_writer.hpp"
#include "core/tools/docs/xlsx_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace zornes::tools {
namespace {

using testing::occurrences;
using testing::readPackage;
using testing::xmlProblem;
using Parts = std::map<std::string, std::string>;

// The order matters: behind a title slide, the first entry becomes slide 2 and the image slide 9.
// The row "nut" is shorter than its two headers, and the second table has no rows, to exercise
// both edge cases.
constexpr const char* SECTIONS = R"J([
  {"type": "heading", "content": "Plan <A&B>", "level": 2},
  {"type": "paragraph", "content": "First line\nsecond line"},
  {"type": "list", "items": ["alpha", "beta"]},
  {"type": "table", "headers": ["Name", "Qty"], "rows": [["bolt", "4"], ["nut"]]},
  {"type": "table", "headers": ["Only headers"]},
  {"type": "code", "content": "x = 1"},
  {"type": "divider"},
  {"type": "image", "src": "https://example.com/a.png"}
])J";

/// A 1×1 PNG.
constexpr const char* PNG_BASE64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

/// Every XML part parses, every relationship target names a part of the package,
/// and every part has a content type.
void expectSoundPackage(const Parts& parts)
{
    // A failed ASSERT leaves only this function, so the calling test goes on with its own checks.
    // The function has to return void for these macros to compile.
    ASSERT_TRUE(parts.count("[Content_Types].xml"));
    ASSERT_TRUE(parts.count("_rels/.rels"));
    const std::string& types = parts.at("[Content_Types].xml");
    const std::regex target("Target=\"([^\"]+)\"");
    for (const auto& [path, content] : parts) {
        SCOPED_TRACE(path);
        std::filesystem::path part(path);
        std::string name = part.filename().string();
        // Taken from the last dot by hand, because std::filesystem treats the name ".rels" as
        // having no extension. Without a dot, rfind gives npos, min reduces it to the length and
        // the extension is empty.
        std::string extension = name.substr(std::min(name.rfind('.'), name.size()));
        if (extension == ".xml" || extension == ".rels") {
            EXPECT_EQ(xmlProblem(content), "");
        }
        // Parts such as pictures are declared by extension, without the dot: "image1.png" needs
        // Extension="png". XML parts are checked by full name below.
        if (path != "[Content_Types].xml" && extension != ".rels" && extension != ".xml") {
            EXPECT_NE(types.find("Extension=\"" + extension.substr(1) + "\""), std::string::npos);
        }
        // Part names in the type list begin with a slash, while the paths in the map do not, hence
        // the one added here. The type list itself is exempt from being listed.
        if (extension == ".xml" && path != "[Content_Types].xml") {
            EXPECT_NE(types.find("PartName=\"/" + path + "\""), std::string::npos);
        }
        if (extension != ".rels")
            continue;
        // "word/_rels/document.xml.rels" speaks for "word/document.xml"; the root's for the package.
        std::filesystem::path base = part.parent_path().parent_path();
        // Targets are relative to the owning part's folder: from "ppt/slides",
        // "../slideLayouts/slideLayout1.xml" normalises to "ppt/slideLayouts/slideLayout1.xml".
        // For the root file the base is empty, so targets count from the package root. A web
        // address as a target would fail here, as it names no part.
        for (std::sregex_iterator it(content.begin(), content.end(), target), end; it != end; ++it) {
            std::string resolved = (base / (*it)[1].str()).lexically_normal().string();
            EXPECT_TRUE(parts.count(resolved)) << "missing target " << resolved;
        }
    }
}

// ---- XLSX -----------------------------------------------------------------

TEST(XlsxWriter, WritesOneSheetOfHeadersAndRows)
{
    XlsxRequest request{Json::parse(R"J(["Item", "Price <EUR>"])J"), Json::parse(R"J([["tea & cake", 3.5], ["water", null]])J"),
                        std::string(40, 'S'), std::nullopt};
    GeneratedDocument workbook = generateXlsx(request);
    EXPECT_EQ(workbook.filename, "workbook.xlsx");
    EXPECT_EQ(workbook.mimeType, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    Parts parts = readPackage(workbook.bytes);
    expectSoundPackage(parts);
    // The sheet name of 40 letters is cut to 31, the limit for sheet names, instead of being
    // refused. The closing quote rules out a longer name, and the next line rules out the long
    // form anywhere in the workbook part.
    EXPECT_NE(parts["xl/workbook.xml"].find("name=\"" + std::string(31, 'S') + "\""), std::string::npos);
    EXPECT_EQ(parts["xl/workbook.xml"].find(std::string(32, 'S')), std::string::npos);
    const std::string& strings = parts["xl/sharedStrings.xml"];
    for (const char* text : {"Item", "Price &lt;EUR&gt;", "tea &amp; cake", "water"})
        EXPECT_NE(strings.find(text), std::string::npos) << text;
    // A JSON number is stored in the cell itself and not among the shared strings.
    EXPECT_NE(parts["xl/worksheets/sheet1.xml"].find("<v>3.5</v>"), std::string::npos);
}

TEST(XlsxWriter, NumbersGivenAsTextBecomeNumberCellsUnlessTheyOnlyLookNumeric)
{
    // Models send cells as texts; a sheet whose "120" is text cannot sum it.
    XlsxRequest request{Json::parse(R"J(["2024", "b", "c", "d", "e", "f", "g", "h"])J"),
                        Json::parse(R"J([["120", "-3.5", "0.25", "007", "+5", "1e3", " 12", "12345678901234567"]])J"),
                        std::nullopt, std::nullopt};
    Parts parts = readPackage(generateXlsx(request).bytes);
    const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
    const std::string& strings = parts["xl/sharedStrings.xml"];
    // Headers take row 1 of the sheet, so the first data row has the references A2, B2 and so on.
    for (const char* number : {"<c r=\"A2\"><v>120</v>", "<c r=\"B2\"><v>-3.5</v>", "<c r=\"C2\"><v>0.25</v>"})
        EXPECT_NE(sheet.find(number), std::string::npos) << number;
    // These would lose something as numbers: the zeros of 007, the sign of +5, the spelling of
    // 1e3, the space before 12. The 17-digit value lies above 2^53 and cannot be held exactly in a
    // double. "2024" stays text because it is a header. The text with the space is matched by its
    // end only, which leaves its opening tag open.
    for (const char* text : {"<t>2024</t>", "<t>007</t>", "<t>+5</t>", "<t>1e3</t>", "12</t>", "<t>12345678901234567</t>"})
        EXPECT_NE(strings.find(text), std::string::npos) << text;
    // The attribute t="s" marks a cell whose value refers to the shared strings, so this ties the
    // texts above to their cells.
    for (const char* cell : {"A1", "D2", "E2", "F2", "G2", "H2"})
        EXPECT_NE(sheet.find("<c r=\"" + std::string(cell) + "\" t=\"s\">"), std::string::npos) << cell;
}

TEST(XlsxWriter, RefusesWhatASheetCannotHold)
{
    struct Case {
        const char* name;
        XlsxRequest request;
        const char* message;
    };
    // Rows are counted as in the sheet, with the headers as row 1, so a bad cell in the first data
    // row is reported in row 2. The CSV writer counts data rows only.
    const Case cases[] = {
        {"an object cell", {Json::parse(R"J(["a"])J"), Json::parse(R"J([[{"x": 1}]])J"), std::nullopt, std::nullopt},
         "Cell 1 of row 2 is not a text or a number."},
        {"a sheet name with a slash", {Json::parse(R"J(["a"])J"), Json::array(), std::string("Q1/Q2"), std::nullopt},
         "The sheet name \"Q1/Q2\" cannot be used"},
        {"rows that are not a list", {Json::parse(R"J(["a"])J"), Json::object(), std::nullopt, std::nullopt},
         "\"rows\" must be a list of rows."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            generateXlsx(c.request);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // A prefix match, because a message may go on after the part given in the case.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// ---- DOCX -----------------------------------------------------------------

TEST(DocxWriter, WritesEachSectionAsWordprocessingMl)
{
    // The filename holds folders and parent steps, of which only "plan.docx" may remain.
    GeneratedDocument docx = generateDocx({parseSections(Json::parse(SECTIONS)), std::string("Plan & \"notes\""),
                                           std::string("reports/../../plan.docx")});
    EXPECT_EQ(docx.filename, "plan.docx");
    EXPECT_EQ(docx.mimeType, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    Parts parts = readPackage(docx.bytes);
    expectSoundPackage(parts);
    EXPECT_NE(parts["docProps/core.xml"].find("<dc:title>Plan &amp; &quot;notes&quot;</dc:title>"), std::string::npos);
    const std::string& body = parts["word/document.xml"];
    EXPECT_NE(body.find("<w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Plan &lt;A&amp;B&gt;"),
              std::string::npos);
    // The body only refers to the heading style by its id, so the styles part has to define that
    // same id.
    EXPECT_NE(parts["word/styles.xml"].find("w:styleId=\"Heading2\""), std::string::npos);
    // A line break in the text becomes a break element within the same run, not a second
    // paragraph.
    EXPECT_NE(body.find("First line</w:t><w:br/><w:t xml:space=\"preserve\">second line"), std::string::npos);
    // One reference for each list item. Both point to numbering 1, which the numbering part has to
    // define as bullets.
    EXPECT_EQ(occurrences(body, "<w:numId w:val=\"1\"/>"), 2u);
    EXPECT_NE(parts["word/numbering.xml"].find("<w:numFmt w:val=\"bullet\"/>"), std::string::npos);
    // Two tables; the header-only one still renders; the short row is filled out to the grid.
    EXPECT_EQ(occurrences(body, "<w:tbl>"), 2u);
    EXPECT_NE(body.find("<w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Only headers"), std::string::npos);
    // Three rows come from the first table, its headers and two data rows, and one from the table
    // with headers only.
    EXPECT_EQ(occurrences(body, "<w:tr>"), 4u);
    EXPECT_NE(body.find("w:ascii=\"Courier New\""), std::string::npos);
    // WordprocessingML gives font sizes in half points, so 20 means 10 pt.
    EXPECT_NE(body.find("<w:sz w:val=\"20\"/></w:rPr><w:t xml:space=\"preserve\">x = 1"), std::string::npos);
    EXPECT_NE(body.find("<w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">\u2014 \u2014 \u2014"),
              std::string::npos);
    // The image is not embedded: its address appears as italic text in its place.
    EXPECT_NE(body.find("<w:i/></w:rPr><w:t xml:space=\"preserve\">[image: https://example.com/a.png]"),
              std::string::npos);
}

TEST(DocxWriter, DropsControlCharactersXmlCannotHold)
{
    GeneratedDocument docx =
        generateDocx({parseSections(Json::parse(R"J([{"type": "paragraph", "content": "bell\u0007 and\ttab"}])J")),
                      std::nullopt, std::nullopt});
    EXPECT_EQ(docx.filename, "document.docx");
    Parts parts = readPackage(docx.bytes);
    expectSoundPackage(parts);
    EXPECT_NE(parts["word/document.xml"].find(">bell and\ttab<"), std::string::npos);
    // Without a title the element is left out altogether, whereas a deck falls back to the title
    // "Deck".
    EXPECT_EQ(parts["docProps/core.xml"].find("<dc:title>"), std::string::npos);
}

// ---- PPTX -----------------------------------------------------------------

TEST(PptxWriter, WritesATitleSlideAndOneSlidePerSection)
{
    auto sections = parseSections(Json::parse(SECTIONS));
    GeneratedDocument deck = generatePptx({sections, std::string("Roadmap"), std::nullopt});
    EXPECT_EQ(deck.filename, "deck.pptx");
    EXPECT_EQ(deck.mimeType, "application/vnd.openxmlformats-officedocument.presentationml.presentation");
    Parts parts = readPackage(deck.bytes);
    expectSoundPackage(parts);
    for (const char* part : {"ppt/presentation.xml", "ppt/slideMasters/slideMaster1.xml",
                             "ppt/slideLayouts/slideLayout1.xml", "ppt/theme/theme1.xml"})
        EXPECT_TRUE(parts.count(part)) << part;
    // One slide for each section, plus the title slide that a given title adds in front.
    std::size_t slides = sections.size() + 1;
    // The trailing space keeps the enclosing <p:sldIdLst> element out of the count.
    EXPECT_EQ(occurrences(parts["ppt/presentation.xml"], "<p:sldId "), slides);
    EXPECT_TRUE(parts.count("ppt/slides/slide" + std::to_string(slides) + ".xml"));
    EXPECT_NE(parts["docProps/core.xml"].find("<dc:title>Roadmap</dc:title>"), std::string::npos);

    // DrawingML gives font sizes in hundredths of a point: 3600 is 36 pt for the title slide, and
    // 2800 below is 28 pt for a heading section.
    EXPECT_NE(parts["ppt/slides/slide1.xml"].find("sz=\"3600\" b=\"1\" dirty=\"0\"/><a:t>Roadmap</a:t>"),
              std::string::npos);
    EXPECT_NE(parts["ppt/slides/slide2.xml"].find("sz=\"2800\" b=\"1\" dirty=\"0\"/><a:t>Plan &lt;A&amp;B&gt;</a:t>"),
              std::string::npos);
    // The line break splits the text into two paragraphs here, unlike DOCX, which keeps one
    // paragraph with a break.
    EXPECT_EQ(occurrences(parts["ppt/slides/slide3.xml"], "<a:p>"), 2u);
    EXPECT_EQ(occurrences(parts["ppt/slides/slide4.xml"], "<a:buChar char=\"\u2022\"/>"), 2u);
    const std::string& table = parts["ppt/slides/slide5.xml"];
    EXPECT_EQ(occurrences(table, "<a:tr "), 3u);
    EXPECT_EQ(occurrences(table, "<a:srgbClr val=\"EEEEEE\"/>"), 2u);
    EXPECT_EQ(occurrences(parts["ppt/slides/slide6.xml"], "<a:tr "), 1u);
    EXPECT_NE(parts["ppt/slides/slide7.xml"].find("<a:latin typeface=\"Courier New\"/>"), std::string::npos);
    EXPECT_NE(parts["ppt/slides/slide8.xml"].find("<a:pPr algn=\"ctr\"/>"), std::string::npos);
    // A picture from a web address is never fetched: the slide names it instead.
    EXPECT_NE(parts["ppt/slides/slide9.xml"].find("<a:t>[image: https://example.com/a.png]</a:t>"), std::string::npos);
    // With only a web image in the list, no media part may exist in the package at all.
    for (const auto& [path, content] : parts)
        EXPECT_NE(path.rfind("ppt/media/", 0), 0u) << path;
}

TEST(PptxWriter, EmbedsOnlyPicturesCarriedInTheArguments)
{
    struct Case {
        const char* name;
        std::string src;
        bool embedded;
    };
    // A source is embedded only when it carries the picture itself, as a data URL or as bare
    // Base64. Being Base64 is not enough, as the last case shows. Paths and addresses are never
    // opened, only named on the slide.
    const Case cases[] = {
        {"a data URL", std::string("data:image/png;base64,") + PNG_BASE64, true},
        {"plain Base64", PNG_BASE64, true},
        {"a local file", "file:///etc/passwd", false},
        {"a plain path", "/etc/hostname", false},
        {"a loopback address", "http://127.0.0.1:8080/secret.png", false},
        {"Base64 that is no picture", "aGVsbG8gd29ybGQ=", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentSection image{.type = "image", .src = c.src};
        // No title is given, so there is no title slide and the image sits on slide 1.
        Parts parts = readPackage(generatePptx({{image}, std::nullopt, std::nullopt}).bytes);
        expectSoundPackage(parts);
        EXPECT_EQ(parts.count("ppt/media/image1.png"), c.embedded ? 1u : 0u);
        const std::string& slide = parts["ppt/slides/slide1.xml"];
        if (c.embedded) {
            // The stored bytes must equal the decoded input, so the picture is neither converted
            // nor compressed again.
            EXPECT_EQ(std::vector<uint8_t>(parts["ppt/media/image1.png"].begin(), parts["ppt/media/image1.png"].end()),
                      *base64Decode(PNG_BASE64));
            EXPECT_NE(slide.find("<a:blip r:embed=\"rId2\"/>"), std::string::npos);
        } else {
            // The source can be compared as it stands because none of these cases holds a
            // character that XML would escape.
            EXPECT_NE(slide.find("<a:t>[image: " + c.src + "]</a:t>"), std::string::npos);
        }
    }
}

TEST(PptxWriter, AnImageWithoutSourceLeavesTheSlideEmpty)
{
    // Only the type is set, so the source keeps its default. The slide must still be written, but
    // without a shape or placeholder text.
    Parts parts = readPackage(generatePptx({{DocumentSection{.type = "image"}}, std::nullopt, std::nullopt}).bytes);
    expectSoundPackage(parts);
    EXPECT_EQ(occurrences(parts["ppt/slides/slide1.xml"], "<p:sp>"), 0u);
    EXPECT_EQ(occurrences(parts["ppt/presentation.xml"], "<p:sldId "), 1u);
    // The fallback title goes into the document properties only: the single slide counted above
    // shows that it adds no title slide.
    EXPECT_NE(parts["docProps/core.xml"].find("<dc:title>Deck</dc:title>"), std::string::npos);
}

} // namespace
} // namespace zornes::tools
