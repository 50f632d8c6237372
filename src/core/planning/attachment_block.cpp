#include "core/planning/attachment_block.hpp"

#include "core/foundation/clamped_integer.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/planning/text_rules.hpp"

#include <algorithm>

namespace zornes::planning {

namespace {

constexpr std::string_view kTruncatedLine = "\n…(truncated)";
constexpr std::string_view kSkippedLine = "…(skipped — total inlined attachment budget exceeded)";
constexpr std::string_view kHintLine =
    "When you need to pass an attached file to a tool, reference it by exact name from the manifest above "
    "(e.g. `{ \"name\": \"report.pdf\" }`). The runtime materializes it.";

const js::JsRegex& textLikeName()
{
    static const js::JsRegex pattern =
        js::JsRegex::compile("\\.(md|markdown|txt|json|jsonc|yaml|yml|toml|ini|cfg|conf|env|js|jsx|ts|tsx|py|rb|go|rs"
                             "|java|kt|swift|c|cc|cpp|cxx|h|hpp|cs|php|css|scss|sass|html|htm|xml|svg|csv|tsv|sql"
                             "|sh|bash|zsh|ps1|log|gitignore|dockerfile)$",
                             "i")
            .value();
    return pattern;
}

} // namespace

bool isTextLikeAttachment(const Attachment& file)
{
    const std::string& type = file.mediaType;
    return textLikeName().test(file.name) || type.starts_with("text/") || type == "application/json" ||
           type == "application/xml" || type == "image/svg+xml";
}

std::string formatAttachmentSize(uint64_t bytes)
{
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    if (bytes < 1024 * 1024) {
        return js::toFixed(static_cast<double>(bytes) / 1024, 1) + " KB";
    }
    return js::toFixed(static_cast<double>(bytes) / (1024 * 1024), 1) + " MB";
}

std::string inlineAttachments(const std::vector<Attachment>& files)
{
    if (files.empty()) {
        return "";
    }
    std::vector<std::string> lines = {"", "ATTACHED FILES MANIFEST:"};
    for (const Attachment& file : files) {
        std::string type = file.mediaType.empty() ? "application/octet-stream" : file.mediaType;
        lines.push_back("- " + file.name + " (" + type + ", " + formatAttachmentSize(file.size) + ")");
    }
    std::vector<std::string> blocks;
    int64_t inlined = 0;
    for (const Attachment& file : files) {
        if (!isTextLikeAttachment(file)) {
            continue;
        }
        // The budget is tested before a file is added, so one file may pass it.
        if (inlined >= kAttachmentTotalLimit) {
            blocks.insert(blocks.end(), {"[file: " + file.name + "]", std::string(kSkippedLine), "[/file]"});
            continue;
        }
        if (!file.text) {
            continue;
        }
        std::string kept = *file.text;
        if (js::jsLength(kept) > kAttachmentFileLimit) {
            kept = js::jsSlice(kept, 0, kAttachmentFileLimit) + std::string(kTruncatedLine);
        }
        inlined += js::jsLength(kept);
        blocks.insert(blocks.end(), {"[file: " + file.name + "]", kept, "[/file]"});
    }
    if (!blocks.empty()) {
        lines.insert(lines.end(), {"", "ATTACHED TEXT CONTENT:"});
        lines.insert(lines.end(), blocks.begin(), blocks.end());
    }
    lines.insert(lines.end(), {"", std::string(kHintLine)});
    return joinLines(lines);
}

uint64_t attachmentSizeOf(const Json& size)
{
    return size.is_number() ? static_cast<uint64_t>(std::max<int64_t>(0, clampedInteger(size))) : 0;
}

Attachment attachmentFromJson(const Json& value)
{
    Attachment file;
    file.name = value.value("name", "");
    file.mediaType = value.value("type", "");
    file.size = attachmentSizeOf(value.value("size", Json()));
    if (value.contains("text") && value.at("text").is_string()) {
        file.text = value.at("text").get<std::string>();
    }
    return file;
}

} // namespace zornes::planning
