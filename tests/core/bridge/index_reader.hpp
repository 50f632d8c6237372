#pragma once
// Reads the bridge's run list and artifact summaries as the run methods do,
// decoding on a worker pool, and runs each read to its end on a context of
// the test's own. Test thread only.

#include "core/bridge/methods/artifact_summary_index.hpp"
#include "core/bridge/methods/run_list_index.hpp"
#include "core/foundation/worker_pool.hpp"
#include "../foundation/run_to_end.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>

namespace zornes::bridge::testing {

class IndexReader {
public:
    Json list(RunListIndex& index, const RunListFilter& filter, const GetLive& getLive,
              const std::function<bool(const std::string&)>& isPaused)
    {
        return zornes::testing::runToEnd(m_io, index.listOnPool(filter, getLive, isPaused, m_parser));
    }

    RunArtifactSummaries ofRun(ArtifactSummaryIndex& index, const std::string& runId)
    {
        return zornes::testing::runToEnd(m_io, index.ofRunOnPool(runId, m_parser));
    }

private:
    boost::asio::io_context m_io;
    core::WorkerPool m_parser{1};
};

} // namespace zornes::bridge::testing
