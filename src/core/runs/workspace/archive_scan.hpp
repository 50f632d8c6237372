#pragma once
// Reads a workspace archive file one record at a time, so that the tree of
// the whole file never exists: each element of a top-level list is handed
// over as soon as it is parsed, with the bytes it spans in the file, and then
// dropped; the values of other top-level fields are skipped unbuilt, apart
// from the two texts an import reads. The records are read again later by
// their spans. Nesting is refused as `parseBoundedJson` refuses it; the
// parser's errors are its errors. Blocking file reads: a worker; one scan or
// reader per thread.

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace zornes::runs {

/// Where a record lies in its file: its first byte and the byte after its last.
struct RecordSpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool operator==(const RecordSpan&) const = default;
};

/// A record kept from a scan: the key it had and where it lies, so it can be read again and known.
struct ScannedRecord {
    std::string key;
    RecordSpan span;
};

/// What the scan hands over.
struct ArchiveVisitor {
    /// A top-level field named as one of the lists starts: what was handed over for an earlier field of the
    /// same name is void (the later one stands, as in the parsed value).
    std::function<void(const std::string& list)> listStarts;
    /// One element of a list: an object with its span; any other value (a nested list as an empty one)
    /// with none.
    std::function<void(const std::string& list, Json element, std::optional<RecordSpan> span)> element;
};

/// The top-level fields an archive holds beside its lists' elements.
struct ArchiveHead {
    /// The names among `lists` whose (last) value is a list.
    std::set<std::string> lists;
    std::optional<std::string> exportId;
    std::optional<std::string> version;
};

/// Scans `file`, handing every element of the top-level lists named in `lists` to `visitor`. The error is
/// `parseBoundedJson`'s ("bad_json"); a file that cannot be opened fails with "unreadable".
Result<ArchiveHead> scanArchive(const std::filesystem::path& file, std::span<const std::string_view> lists,
                                const ArchiveVisitor& visitor);

/// Reads records of a scanned file back by their spans.
class ArchiveRecordReader {
public:
    explicit ArchiveRecordReader(std::filesystem::path file) : m_path(std::move(file)) {}

    /// The value at `span`; an error when the file no longer holds one there.
    Result<Json> read(const RecordSpan& span);

private:
    std::filesystem::path m_path;
    std::unique_ptr<CloexecFile> m_file;
    std::string m_text;
};

} // namespace zornes::runs
