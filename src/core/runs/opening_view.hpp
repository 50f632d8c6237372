#pragma once
// The live view a new run opens with on the screen: every task of its plan
// queued, nothing on the blackboard. A large plan (hundreds of briefs that
// each hold an attachment block) makes megabytes of JSON, so the send has it
// made on a worker while the core thread answers other calls.

#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/worker_pool.hpp"

#include <boost/asio/awaitable.hpp>

namespace zornes::runs {

/// `toJson(LiveRunView)` of the plan with every task queued and an empty blackboard.
Json openingView(const engine::Plan& plan);

/// `openingView(plan)` made on `pool`. Nothing else may change the plan until it is given.
boost::asio::awaitable<Json> openingViewOnPool(core::WorkerPool& pool, const engine::Plan& plan);

} // namespace zornes::runs
