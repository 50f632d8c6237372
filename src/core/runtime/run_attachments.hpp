#pragma once
// The documents and media a run hands to the runtime: which files qualify
// (images, audio, video, PDFs and office documents), their reading into
// attachments (data URLs; at most 8, each at most 12 MiB) on the worker pool,
// and the per-run map the send path fills and the run driver reads and clears.
// The map: core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/gateway/shared_attachments.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::runtime {

inline constexpr size_t MAX_RUN_ATTACHMENTS = 8;
inline constexpr int64_t MAX_ATTACHMENT_BYTES = 12'582'912;

/// "image", "audio", "video" or "document"; nothing for a file that is not sent.
std::optional<std::string> kestrivelAttachmentKind(std::string_view mime, std::string_view name);

struct AttachmentFile {
    std::string name;
    std::string mime;
    int64_t size = 0;
    /// The bytes; nothing when the file cannot be read.
    std::function<std::optional<std::string>()> read;
};

/// `KestrivelAttachment` records {kind, url, mime?, filename} of the qualifying files, in order.
Json readKestrivelAttachments(const std::vector<AttachmentFile>& files);
/// The same records, read and encoded on `pool` while the caller's thread goes on; `files` and what their
/// `read` reaches must live until this returns.
boost::asio::awaitable<Json> readKestrivelAttachmentsOnPool(core::WorkerPool& pool,
                                                            const std::vector<AttachmentFile>& files);

class RunAttachments {
public:
    /// Keeps the first 8 of a non-empty list; an empty list forgets the run; an empty id is ignored.
    void set(const std::string& runId, Json list);
    /// The run's attachments, the one list every task of the run shares (null when none).
    gateway::SharedAttachments get(const std::string& runId) const;
    void clear(const std::string& runId) { m_byRun.erase(runId); }

private:
    std::map<std::string, gateway::SharedAttachments> m_byRun;
};

} // namespace zornes::runtime
