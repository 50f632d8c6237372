#pragma once
// ZIP archives with libarchive, in memory only: nothing is written to disk
// under an entry's path. Entry names that leave the archive (absolute, "..",
// drive letters) are refused, and an archive over the entry or size caps is
// refused as it is read. Blocking: call on a worker thread.

#include "core/gateway/tools/tool_executor.hpp"
#include "core/tools/files/file_limits.hpp"
#include "core/tools/files/input_file.hpp"

#include <string>
#include <vector>

namespace zornes::tools {

/// Whether an entry path stays inside the archive.
bool isSafeEntryPath(const std::string& path);

gateway::ToolBinary createZip(const std::vector<InputFile>& files, const std::string& archiveName,
                              const FileLimits& limits);
std::vector<gateway::ToolBinary> extractZip(const InputFile& file, const FileLimits& limits);

} // namespace zornes::tools
