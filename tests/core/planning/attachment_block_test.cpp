/*
 * Pins down the text block that attached files add to a prompt, mostly by comparing the result of
 * inlineAttachments with exact strings. The block is a manifest of names, types and sizes, then
 * the inlined texts when there are some, then a closing hint. Two tests push past the size limits
 * to see text cut or skipped. The last two check helpers on their own: whether a file counts as
 * text-like, and which byte count a JSON size turns into.
 */
#include "core/planning/attachment_block.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace zornes::planning {
namespace {

// Compared byte for byte as the end of the block, so a change to the hint's wording has to be made
// here as well.
const std::string kHint =
    "When you need to pass an attached file to a tool, reference it by exact name from the manifest above "
    "(e.g. `{ \"name\": \"report.pdf\" }`). The runtime materializes it.";

TEST(AttachmentBlock, EmptyListGivesNothing)
{
    EXPECT_EQ(inlineAttachments({}), "");
}

TEST(AttachmentBlock, ManifestAndInlinedTexts)
{
    // An empty type is printed as application/octet-stream, 1536 bytes as 1.5 KB (1536 / 1024) and
    // 2 * 1024 * 1024 as 2.0 MB. The two files without text still get a manifest line but no
    // [file: ...] section, even broken.md with its text type.
    std::vector<Attachment> files = {
        {"notes.TXT", "", 0, "first line\nsecond line"},
        {"photo.png", "image/png", 1536, std::nullopt},
        {"data", "application/json", 2 * 1024 * 1024, "{\"a\":1}"},
        {"broken.md", "text/markdown", 5, std::nullopt},
    };
    EXPECT_EQ(inlineAttachments(files),
              "\nATTACHED FILES MANIFEST:\n"
              "- notes.TXT (application/octet-stream, 0 B)\n"
              "- photo.png (image/png, 1.5 KB)\n"
              "- data (application/json, 2.0 MB)\n"
              "- broken.md (text/markdown, 5 B)\n"
              "\nATTACHED TEXT CONTENT:\n"
              "[file: notes.TXT]\nfirst line\nsecond line\n[/file]\n"
              "[file: data]\n{\"a\":1}\n[/file]\n"
              "\n" + kHint);
}

TEST(AttachmentBlock, NoTextFileLeavesOnlyTheManifest)
{
    // 1023 is the last size printed in plain bytes before the 1024 step.
    EXPECT_EQ(inlineAttachments({{"photo.png", "image/png", 1023, std::nullopt}}),
              "\nATTACHED FILES MANIFEST:\n- photo.png (image/png, 1023 B)\n\n" + kHint);
}

// Five files of 15,000 characters are cut to 12,000 plus the truncation line
// (12,013 counted each); the sixth finds 60,065 inlined and is skipped.
TEST(AttachmentBlock, BudgetsPerFileAndInAll)
{
    std::vector<Attachment> files;
    for (int i = 1; i <= 6; ++i) {
        // Each file is filled with its own letter, 'b' for f1 up to 'g' for f6, so a run of one
        // letter in the block tells which file it came from.
        files.push_back({"f" + std::to_string(i) + ".md", "text/markdown", 15000, std::string(15000, 'a' + i)});
    }
    std::string block = inlineAttachments(files);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        std::string expected =
            "[file: f" + std::to_string(i) + ".md]\n" + std::string(12000, 'a' + i) + "\n…(truncated)\n[/file]";
        EXPECT_NE(block.find(expected), std::string::npos);
    }
    EXPECT_NE(block.find("[file: f6.md]\n…(skipped — total inlined attachment budget exceeded)\n[/file]\n\n" + kHint),
              std::string::npos);
    // A run of 'g' would mean that part of f6 was inlined before the skip line.
    EXPECT_EQ(block.find(std::string(100, 'a' + 6)), std::string::npos);
}

TEST(AttachmentBlock, CutsCountUtf16Units)
{
    // 6,001 characters of two UTF-16 units each: the cut at 12,000 units keeps 6,000 of them.
    std::string emoji = "\xF0\x9F\x98\x80";
    // In UTF-8 the text is 24,004 bytes, so a cut counted in bytes would keep 3,000 characters
    // instead of 6,000.
    std::string text;
    for (int i = 0; i < 6001; ++i) {
        text += emoji;
    }
    std::string block = inlineAttachments({{"smile.txt", "text/plain", text.size(), text}});
    std::string kept;
    for (int i = 0; i < 6000; ++i) {
        kept += emoji;
    }
    EXPECT_NE(block.find("[file: smile.txt]\n" + kept + "\n…(truncated)\n[/file]"), std::string::npos);
}

TEST(AttachmentBlock, TextLikeFiles)
{
    // The ending is matched without regard to case, and the last one decides, so x.svg.png is no
    // text. Dockerfile has no dot and fails, while .gitignore passes. A text type is enough by
    // itself, as x.bin with text/csv shows.
    const std::pair<Attachment, bool> rows[] = {
        {{"README.MD", "", 1, ""}, true},     {{".gitignore", "", 1, ""}, true},
        {{"a.dockerfile", "", 1, ""}, true},  {{"Dockerfile", "", 1, ""}, false},
        {{"x.bin", "text/csv", 1, ""}, true}, {{"x.svg.png", "image/png", 1, ""}, false},
        {{"x", "image/svg+xml", 1, ""}, true},
    };
    for (const auto& [file, textLike] : rows) {
        EXPECT_EQ(isTextLikeAttachment(file), textLike) << file.name;
    }
}

TEST(AttachmentBlock, SizesThePageSentAreHeldToWholeBytesInRange)
{
    struct Case {
        const char* label;
        Json size;
        uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"whole bytes", 1536, 1536},
        {"a fraction is cut", 12.7, 12},
        {"negative", -5, 0},
        {"not a number", std::nan(""), 0},
        {"far past the range", 1e300, INT64_MAX},
        {"far below the range", -1e300, 0},
        {"the largest unsigned", UINT64_MAX, INT64_MAX},
        {"a text", "1536", 0},
        {"absent", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json file{{"name", "a.bin"}, {"type", "application/octet-stream"}};
        // The absent case leaves the key out of the file, while attachmentSizeOf below is handed
        // the null itself; both have to give 0.
        if (!c.size.is_null())
            file["size"] = c.size;
        EXPECT_EQ(attachmentFromJson(file).size, c.expected);
        EXPECT_EQ(attachmentSizeOf(c.size), c.expected);
    }
}

} // namespace
} // namespace zornes::planning
