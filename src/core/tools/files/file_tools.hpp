#pragma once
// Adds the file tools (images, PDF, OCR, audio, ZIP) to the agent tools'
// operation table. Their work runs on `pool`; each engine loads on first use.
// Core thread only; `pool` must outlive the table.

#include "core/foundation/worker_pool.hpp"
#include "core/tools/files/file_limits.hpp"
#include "core/tools/tool_operation.hpp"

namespace zornes::tools {

void addFileTools(ToolOperations& operations, core::WorkerPool& pool, FileLimits limits = {});

} // namespace zornes::tools
