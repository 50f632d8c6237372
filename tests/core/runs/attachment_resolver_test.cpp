#include "core/runs/attachment_resolver.hpp"

#include "core/foundation/base64.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

TEST(AttachmentResolver, ANameResolvesToItsAttachmentElseToTheFirstAndWithoutAnyStaysUnresolved)
{
    const std::vector<RunAttachment> attachments = {{"sales.csv", {'a', ',', 'b'}, "text/csv"},
                                                    {"logo.png", {0x89, 'P'}, "image/png"}};
    auto file = [](const RunAttachment& a) {
        return Json{{"name", a.name}, {"data", base64Encode(a.data)}, {"mimeType", a.mimeType}};
    };
    EXPECT_EQ(resolveAttachments(attachments, {"logo.png", "sales.csv"}),
              (Json{{"logo.png", file(attachments[1])}, {"sales.csv", file(attachments[0])}}));
    // Two names without an attachment of theirs both get the first attachment.
    EXPECT_EQ(resolveAttachments(attachments, {"missing.pdf", "other.docx"}),
              (Json{{"missing.pdf", file(attachments[0])}, {"other.docx", file(attachments[0])}}));
    EXPECT_EQ(resolveAttachments({}, {"logo.png"}), Json::object());
}

} // namespace
} // namespace zornes::runs
