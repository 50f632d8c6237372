/*
 * Sorts attached files into mined and skipped while collecting the memories they give. Each file
 * passes a type test, is decoded, passes a length test and is then awaited in the miner before the
 * next begins, so names and memories keep the order of the input.
 */
#include "core/memory/document_intake.hpp"

#include "core/foundation/js/text_decoder.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"

namespace zornes::memory {

boost::asio::awaitable<DocumentIntake> mineAttachedFiles(HmemStore& store, std::vector<AttachedFile> files,
                                                         MiningGenerator generator)
{
    DocumentIntake intake;
    for (auto& file : files) {
        if (!isMineableFile(file.name, file.mediaType)) {
            intake.skipped.push_back(file.name);
            continue;
        }
        std::string text =
            js::decodeUtf8(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size())).text;
        if (js::jsLength(text) < SHORTEST_MINED_DOCUMENT) {
            intake.skipped.push_back(file.name);
            continue;
        }
        try {
            // Named arguments, no temporaries in the awaited call: GCC 12 destroys those twice in coroutines.
            DocumentInput document{file.name, std::move(text)};
            // A fresh copy for each file, since the call below consumes it and later files need it
            // too.
            MiningGenerator miner = generator;
            std::vector<MemoryRecord> made = co_await mineDocument(store, std::move(document), std::move(miner));
            // Recorded only after the await succeeds, so a failing file is listed just as skipped.
            intake.mined.push_back(file.name);
            for (auto& memory : made)
                intake.memories.push_back(std::move(memory));
        } catch (const std::exception& e) {
            log::warn("", "[R-UDU document mining] skipped {}: {}", file.name, e.what());
            intake.skipped.push_back(file.name);
        }
    }
    co_return intake;
}

} // namespace zornes::memory
