#pragma once
// The media a run hands to the runtime, `KestrivelAttachment` records
// {kind, url (a data URL of up to 12 MiB), mime?, filename?}: read once and
// then shared, immutable, by every task, call option and request of the run,
// so no copy of the bytes is made until a request's body is written. Any
// thread may read it.

#include "core/foundation/json.hpp"

#include <cstddef>
#include <memory>

namespace zornes::gateway {

/// The run's list of attachments; null when there are none.
using SharedAttachments = std::shared_ptr<const Json>;

/// How many attachments the list holds.
inline std::size_t attachmentCount(const SharedAttachments& attachments)
{
    return attachments && attachments->is_array() ? attachments->size() : 0;
}

} // namespace zornes::gateway
