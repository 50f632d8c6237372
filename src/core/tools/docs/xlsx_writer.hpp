#pragma once
// The spreadsheet writer: one sheet of [headers, then rows] written by
// libxlsxwriter into a private temporary folder that is removed before it
// returns. Blocking: call it from a worker, not the core thread.

#include "core/foundation/json.hpp"
#include "core/tools/docs/generated_document.hpp"

#include <optional>
#include <string>

namespace zornes::tools {

struct XlsxRequest {
    Json headers = Json::array();
    Json rows = Json::array();
    /// Cut to 31 characters; "Sheet1" when missing or empty.
    std::optional<std::string> sheetName;
    /// Reduced to a base name; "workbook.xlsx" when missing.
    std::optional<std::string> filename;
};

/// The workbook. Texts are written as texts (a data cell holding a plain decimal
/// number such as "120" as that number, so sums and charts work), numbers as
/// numbers, flags as flags and null as an empty cell; any other cell, or a name
/// Excel refuses, throws.
GeneratedDocument generateXlsx(const XlsxRequest& request);

} // namespace zornes::tools
