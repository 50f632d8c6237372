#include "core/runs/attachment_resolver.hpp"

#include <gtest/gtest.h>

namespace zornes::runs {
namespace {

TEST(AttachmentResolver, ANameResolvesToItsAttachmentAndANameNotAttachedStaysUnresolved)
{
    const std::vector<RunAttachment> attachments = {{"sales.csv", {'a', ',', 'b'}, "text/csv"},
                                                    {"logo.png", {0x89, 'P'}, "image/png"}};
    // The bytes go to the tool as they are: nothing is encoded while the call is prepared.
    auto file = [](const RunAttachment& a) {
        return Json{{"name", a.name}, {"data", Json::binary(a.data)}, {"mimeType", a.mimeType}};
    };
    EXPECT_EQ(resolveAttachments(attachments, {"logo.png", "sales.csv"}),
              (Json{{"logo.png", file(attachments[1])}, {"sales.csv", file(attachments[0])}}));
    // A name without an attachment of its own is left for the tool to refuse by name.
    EXPECT_EQ(resolveAttachments(attachments, {"missing.pdf", "logo.png"}), (Json{{"logo.png", file(attachments[1])}}));
    EXPECT_EQ(resolveAttachments({}, {"logo.png"}), Json::object());
}

} // namespace
} // namespace zornes::runs
