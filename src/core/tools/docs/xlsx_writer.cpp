/*
 * Writes one sheet, a header row and then the data rows, with libxlsxwriter, and returns the
 * workbook as bytes. The library produces a file, so the work happens in a scratch folder: the
 * workbook is opened there, filled row by row, closed, and only then read back. Any bad cell, row
 * or name throws, and the local objects then close the workbook and remove the folder.
 */
#include "core/tools/docs/xlsx_writer.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/tools/docs/output_name.hpp"
#include "core/tools/docs/scratch_folder.hpp"

#include <xlsxwriter.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zornes::tools {

namespace {

// Excel's limit for the length of a sheet name.
constexpr int64_t MAX_SHEET_NAME = 31;

/// Closes (and so frees) a workbook that was not closed on the way out.
struct WorkbookCloser {
    // Closing also writes the file, and its result is ignored here; this path is for exits where
    // an error is already on its way.
    void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};

[[noreturn]] void failed(const std::string& what, lxw_error error)
{
    throw std::runtime_error("The workbook could not be written (" + what + "): " + lxw_strerror(error));
}

/// Digits a cell may have and still be read as a number without losing one.
constexpr std::size_t MAX_NUMBER_DIGITS = 15;

/// The value of a text written as a plain decimal number ("120", "-3.5", "0.25"). Texts
/// that only look numeric stay texts: leading zeros ("007"), a sign "+", blanks,
/// separators, exponents, or more digits than a number keeps.
std::optional<double> plainNumber(const std::string& text)
{
    // Scans by hand and converts only at the end. "-3.5" skips the sign, counts one digit before
    // and one after the point, and reaches the end of the text.
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t intStart = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    const std::size_t intDigits = i - intStart;
    // Refuses "-" and ".5", which have no whole digits, and "007"; a single zero passes, so "0.25"
    // is a number.
    if (intDigits == 0 || (intDigits > 1 && text[intStart] == '0'))
        return std::nullopt;
    std::size_t fracDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++fracDigits;
        }
        // "5." stays a text.
        if (fracDigits == 0)
            return std::nullopt;
    }
    // An unread rest, as in "1e5" or "1,000", means the text is not a plain number. A 16-digit
    // account number also stays a text, as its last digit could change.
    if (i != text.size() || intDigits + fracDigits > MAX_NUMBER_DIGITS)
        return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

/// Header cells are always texts; data cells that are plain numbers become number cells.
enum class CellRole { Header, Data };

// A null cell writes nothing and leaves the cell empty; lists and objects throw.
void writeCell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column, const Json& cell, CellRole role)
{
    lxw_error error = LXW_NO_ERROR;
    // The role matters only for strings: "2024" stays a text in the header and becomes a number in
    // the data, while a JSON number is written as a number in both.
    const auto number = cell.is_string() && role == CellRole::Data ? plainNumber(cell.get_ref<const std::string&>())
                                                                   : std::nullopt;
    if (number)
        error = worksheet_write_number(sheet, row, column, *number, nullptr);
    else if (cell.is_string())
        error = worksheet_write_string(sheet, row, column, cell.get_ref<const std::string&>().c_str(), nullptr);
    else if (cell.is_number())
        error = worksheet_write_number(sheet, row, column, cell.get<double>(), nullptr);
    else if (cell.is_boolean())
        error = worksheet_write_boolean(sheet, row, column, cell.get<bool>() ? 1 : 0, nullptr);
    else if (!cell.is_null())
        throw std::runtime_error("Cell " + std::to_string(column + 1) + " of row " + std::to_string(row + 1) +
                                 " is not a text or a number.");
    // Counts from 1 as the sheet does, so row 1 is the header and the first data row is row 2.
    if (error != LXW_NO_ERROR)
        failed("row " + std::to_string(row + 1) + ", cell " + std::to_string(column + 1), error);
}

void writeRow(lxw_worksheet* sheet, lxw_row_t row, const Json& cells, CellRole role)
{
    if (!cells.is_array())
        throw std::runtime_error("Row " + std::to_string(row + 1) + " must be a list of cells.");
    for (std::size_t column = 0; column < cells.size(); ++column) {
        // Checked before the cast below, since the library's column type is narrower than size_t
        // and a large index would wrap around to an earlier column.
        if (column >= LXW_COL_MAX)
            throw std::runtime_error("Row " + std::to_string(row + 1) + " has more cells than a sheet holds.");
        writeCell(sheet, row, static_cast<lxw_col_t>(column), cells[column], role);
    }
}

} // namespace

GeneratedDocument generateXlsx(const XlsxRequest& request)
{
    if (!request.rows.is_array())
        throw std::runtime_error("\"rows\" must be a list of rows.");
    // The extra one is the header row. The check also keeps the row index cast below within range.
    if (request.rows.size() + 1 > LXW_ROW_MAX)
        throw std::runtime_error("There are more rows than a sheet holds.");
    std::string sheetName = request.sheetName.value_or("");
    if (sheetName.empty())
        sheetName = "Sheet1";
    // Cut before it is validated, so a name that is too long is shortened rather than refused.
    sheetName = js::jsSlice(sheetName, 0, MAX_SHEET_NAME);

    // Declared before the workbook and so destroyed after it: if something throws, the workbook is
    // closed while its folder still exists.
    ScratchFolder scratch;
    const auto file = scratch.path() / "workbook.xlsx";
    std::string tmpdir = scratch.path().string();
    lxw_workbook_options options{};
    // Sends the library's own temporary files to the scratch folder too, so they are removed with
    // it.
    options.tmpdir = tmpdir.data();
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new_opt(file.c_str(), &options));
    if (!workbook)
        throw std::runtime_error("The workbook could not be started.");
    if (lxw_error error = workbook_validate_sheet_name(workbook.get(), sheetName.c_str()); error != LXW_NO_ERROR)
        throw std::runtime_error("The sheet name \"" + sheetName + "\" cannot be used: " + lxw_strerror(error));
    // The sheet belongs to the workbook and is freed with it.
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), sheetName.c_str());
    if (!sheet)
        throw std::runtime_error("The sheet \"" + sheetName + "\" could not be added.");
    writeRow(sheet, 0, request.headers, CellRole::Header);
    for (std::size_t r = 0; r < request.rows.size(); ++r)
        writeRow(sheet, static_cast<lxw_row_t>(r + 1), request.rows[r], CellRole::Data);
    // workbook_close frees the workbook even when it fails, so ownership is released first to
    // prevent a second close. The file is complete only after this call.
    if (lxw_error error = workbook_close(workbook.release()); error != LXW_NO_ERROR)
        failed("closing", error);

    return GeneratedDocument{readWholeFile(file), outputFileName(request.filename, "workbook.xlsx"), XLSX_MIME};
}

} // namespace zornes::tools
