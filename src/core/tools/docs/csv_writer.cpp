/*
 * Builds CSV text from JSON in one pass: the header line first, then one line per row, each cell
 * quoted where its content calls for it. The first value of the wrong kind throws, so a caller
 * gets the whole text or none.
 */
#include "core/tools/docs/csv_writer.hpp"

#include <stdexcept>

namespace zornes::tools {

namespace {

std::string csvCell(const std::string& cell, const std::string& delimiter)
{
    // An empty delimiter is found at position 0 of any cell, so with one even plain cells are
    // quoted.
    bool quoted = cell.find(delimiter) != std::string::npos || cell.find_first_of("\"\r\n") != std::string::npos;
    if (!quoted)
        return cell;
    std::string out = "\"";
    for (char c : cell) {
        // The cell say "hi" comes out as "say ""hi""".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

/// The cells joined by the delimiter; `where` names the line in the error of a cell that is not text.
std::string csvLine(const Json& cells, const std::string& delimiter, const std::string& where)
{
    if (!cells.is_array())
        throw std::runtime_error(where + " must be a list of texts.");
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i].is_string())
            throw std::runtime_error("CSV cell " + std::to_string(i + 1) + " of " + where + " is not text.");
        if (i > 0)
            line += delimiter;
        line += csvCell(cells[i].get<std::string>(), delimiter);
    }
    return line;
}

} // namespace

std::string generateCsv(const Json& headers, const Json& rows, const std::string& delimiter)
{
    std::string out = csvLine(headers, delimiter, "the headers");
    if (!rows.is_array())
        throw std::runtime_error("\"rows\" must be a list of rows.");
    // Rows are not measured against the headers, and the last line gets no line break after it.
    for (std::size_t r = 0; r < rows.size(); ++r)
        out += "\n" + csvLine(rows[r], delimiter, "row " + std::to_string(r + 1));
    return out;
}

} // namespace zornes::tools
