#pragma once
// The options of a "runs.send" call read on the worker pool: the attached
// files' Base64 (up to 25 MB together) and the texts of the text-like ones are
// decoded there, once, while the caller's thread answers other work.

#include "core/foundation/json.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/runs/send_options.hpp"

#include <boost/asio/awaitable.hpp>

namespace zornes::runs {

/// `sendOptionsFromJson` of the params' `options`, with `attachmentBlock` made from the decoded files, worked
/// out on `pool`; a refusal is rethrown on the caller's executor with the same code and text.
boost::asio::awaitable<SendOptions> readSendOptionsOnPool(core::WorkerPool& pool, Json params);

} // namespace zornes::runs
