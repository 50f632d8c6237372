#pragma once
// Audio conversion with the ffmpeg program: the input is written into a
// private scratch folder (made with mkdtemp, removed afterwards) under a name
// the code chooses, and ffmpeg runs from an argument list without a shell.
// An output that reaches the size limit was cut off there and is refused.
// Cancelling stops the running ffmpeg. Blocking: call on a worker thread; the
// tool queues conversions so that one runs at a time.

#include "core/gateway/tools/tool_executor.hpp"
#include "core/tools/files/file_limits.hpp"
#include "core/tools/files/input_file.hpp"

#include <atomic>
#include <optional>
#include <string>

namespace zornes::tools {

struct AudioOptions {
    /// kbit/s.
    std::optional<int64_t> bitrate;
    /// Hz.
    std::optional<int64_t> sampleRate;
};

gateway::ToolBinary convertAudio(const InputFile& file, const std::string& targetFormat, const AudioOptions& options,
                                 const FileLimits& limits, const std::atomic<bool>& cancelled);

} // namespace zornes::tools
