#pragma once
// Adds the file tools (images, PDF, OCR, audio, ZIP) to the agent tools'
// operation table. Arguments are read and files decoded on `pool`; images,
// PDFs and OCR then run in `documents`' workers, audio and ZIP on `pool`.
// Core thread only; `pool` and `documents` must outlive the table.

#include "core/foundation/worker_pool.hpp"
#include "core/tools/files/file_limits.hpp"
#include "core/tools/tool_operation.hpp"

namespace zornes::tools::documents {
class DocumentWorkers;
}

namespace zornes::tools {

void addFileTools(ToolOperations& operations, core::WorkerPool& pool, documents::DocumentWorkers& documents,
                  FileLimits limits = {});

} // namespace zornes::tools
