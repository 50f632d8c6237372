/*
 * Checks how content is recognised as HTML and turned into a page for preview or download. The
 * preview test runs each row of a shared JSON file through detection and wrapping, while the
 * download test uses its own literals.
 */
#include "core/artifacts/html_content.hpp"

#include "core/foundation/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zornes::artifacts {
namespace {

Json loadCases()
{
    std::ifstream in(std::string(ZORNES_ARTIFACT_CASES_DIR) + "/html_content_cases.json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// The same rows the page's twin runs.
TEST(HtmlContent, DetectsAndPreviewsAsThePageDoes)
{
    Json cases = loadCases();
    // An empty list would let the loop pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const Json& row : cases) {
        SCOPED_TRACE(row["name"].get<std::string>());
        std::string content = row["content"];
        EXPECT_EQ(isHtmlContent(content), row["html"].get<bool>());
        std::string preview = toPreviewDocument(content);
        // A row with a preview field states the exact output. The others give only the wrapped
        // body, so the page around it is checked by its fixed pieces.
        if (row.contains("preview")) {
            EXPECT_EQ(preview, row["preview"].get<std::string>());
        } else {
            EXPECT_TRUE(preview.starts_with("<!doctype html>\n<html lang=\"en\">")) << preview;
            EXPECT_NE(preview.find("<title>Artifact preview</title>"), std::string::npos);
            EXPECT_NE(preview.find("color:#141311;background:#ffffff;"), std::string::npos);
            // The leading bracket closes the tag before the content, so this also proves that
            // nothing else sits between them.
            EXPECT_NE(preview.find(">\n" + row["wrapped"].get<std::string>() + "\n</body>"), std::string::npos) << preview;
        }
    }
}

TEST(HtmlContent, TheDownloadPageIsTitledWithTheNameAndHasNoPreviewStyle)
{
    // The angle brackets are dropped from the name, so it cannot open a tag inside the title.
    std::string page = downloadPageDocument("<section><h1>Hi</h1></section>", "Landing <v2>");
    EXPECT_NE(page.find("<title>Landing v2</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<body>\n<section><h1>Hi</h1></section>\n</body>"), std::string::npos) << page;
    EXPECT_EQ(page.find("padding:16px"), std::string::npos);
    // Content that is already a full document comes back unchanged, and the name is not put into
    // it.
    EXPECT_EQ(downloadPageDocument("<!doctype html><p>x</p>", "n"), "<!doctype html><p>x</p>");
}

} // namespace
} // namespace zornes::artifacts
