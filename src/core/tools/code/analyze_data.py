# Summarises CSV text given as the globals _csv_content and _analysis_prompt;
# the record is printed as JSON and is also the program's value.
import csv as _csv
import io as _io
import json as _json
import statistics as _statistics


def _summarise(content, prompt):
    rows = [row for row in _csv.reader(_io.StringIO(content)) if row]
    record = {"analysis": prompt}
    if not rows:
        record["row_count"] = 0
        record["column_count"] = 0
        return record
    headers, data = rows[0], rows[1:]
    record["row_count"] = len(data)
    record["column_count"] = len(headers)
    columns = {}
    for index, header in enumerate(headers):
        values = [row[index] for row in data if index < len(row) and row[index] != ""]
        column = {"count": len(values)}
        numbers = []
        try:
            numbers = [float(value) for value in values]
        except ValueError:
            numbers = None
        if values and numbers is not None:
            column["type"] = "numeric"
            column["min"] = min(numbers)
            column["max"] = max(numbers)
            column["mean"] = sum(numbers) / len(numbers)
            if len(numbers) > 1:
                column["stdev"] = _statistics.pstdev(numbers)
        else:
            column["type"] = "text"
            column["distinct"] = len(set(values))
        columns.pop(header, None)
        columns[header] = column
    record["columns"] = columns
    return record


_analysis_record = _summarise(_csv_content, _analysis_prompt)
print(_json.dumps(_analysis_record, indent=2))
_analysis_record
