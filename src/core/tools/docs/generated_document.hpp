#pragma once
// A file a document writer produced: its bytes, the name it goes by, its media type.

#include <cstdint>
#include <string>
#include <vector>

namespace zornes::tools {

struct GeneratedDocument {
    std::vector<uint8_t> bytes;
    std::string filename;
    std::string mimeType;
};

inline constexpr const char* XLSX_MIME = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr const char* DOCX_MIME = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr const char* PPTX_MIME = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
inline constexpr const char* PDF_MIME = "application/pdf";

} // namespace zornes::tools
