#pragma once
// A file a tool operation produced, as the tool loop keeps it. Pure.

#include "core/gateway/tools/tool_executor.hpp"

namespace zornes::tools {

inline gateway::ToolBinary processedFile(std::string name, std::vector<uint8_t> data, std::string mimeType,
                                         Json metadata = nullptr)
{
    gateway::ToolBinary file;
    file.size = static_cast<int64_t>(data.size());
    file.data = std::move(data);
    file.name = std::move(name);
    file.mimeType = std::move(mimeType);
    file.metadata = std::move(metadata);
    return file;
}

} // namespace zornes::tools
