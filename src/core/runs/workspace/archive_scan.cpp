/*
 * Streams a JSON file through a parser callback that hands list elements to a visitor and has the
 * parser discard them at once. `scanArchive` chains the file's buffer, a byte-counting buffer and
 * the callback; the count, taken when a record's braces are reported, becomes the record's span.
 * The callback follows its position through the parser's depth, the last key and the list it is
 * in. `ArchiveRecordReader` later uses the spans to seek to single records, so the file must stay
 * unchanged between scan and read.
 */
#include "core/runs/workspace/archive_scan.hpp"

#include "core/foundation/bounded_json.hpp"

#include <algorithm>
#include <array>
#include <streambuf>

namespace zornes::runs {

namespace {

/// Reads another buffer in chunks and counts the bytes taken from it. The parser takes one byte at a time
/// and reads nothing past a bracket before it reports it, so at a container's start or end the count is
/// the offset just past its bracket.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(std::streambuf& source) : m_source(source) {}

    // Bytes of the chunks already used up plus the position in the current one: 10 bytes into the
    // second 65536-byte chunk gives 65546.
    std::uint64_t taken() const { return m_before + static_cast<std::uint64_t>(gptr() - eback()); }

protected:
    int_type underflow() override
    {
        // The used-up chunk has to be added before `setg` replaces its pointers. On the first
        // call, and on a repeated call at the end of the file, the range is empty and adds
        // nothing.
        m_before += static_cast<std::uint64_t>(egptr() - eback());
        const std::streamsize got = m_source.sgetn(m_chunk.data(), static_cast<std::streamsize>(m_chunk.size()));
        setg(m_chunk.data(), m_chunk.data(), m_chunk.data() + std::max<std::streamsize>(got, 0));
        // `to_int_type` keeps a 0xFF byte from being taken for the end of the file.
        return got > 0 ? traits_type::to_int_type(m_chunk[0]) : traits_type::eof();
    }

private:
    std::streambuf& m_source;
    std::array<char, 64 * 1024> m_chunk{};
    std::uint64_t m_before = 0;
};

using Event = Json::parse_event_t;

/// The parser's callback of a scan: depth 0 is the archive, 1 its fields, 2 the lists' elements.
class ScanCallback {
public:
    ScanCallback(std::span<const std::string_view> lists, const ArchiveVisitor& visitor, const CountingBuffer& buffer)
        : m_lists(lists), m_visitor(visitor), m_buffer(buffer)
    {
    }

    bool operator()(int depth, Event event, Json& parsed)
    {
        // The root is kept whatever it is; when it is not an object, `field` refuses everything
        // below it.
        if (depth == 0) {
            if (event == Event::object_start)
                m_rootIsObject = true;
            return true;
        }
        if (depth == 1)
            return field(event, parsed);
        // Outside a list this is the inside of a skipped field, whose nested events the parser may
        // still report.
        if (m_list.empty())
            return false;
        // Inside an object element everything is built, since the visitor gets it whole; inside a
        // nested list nothing is.
        if (depth > 2)
            return m_inRecord;
        return element(event, parsed);
    }

    // Moves the head out, so it is called once, after the parse has ended.
    ArchiveHead head() && { return std::move(m_head); }

private:
    bool field(Event event, Json& parsed)
    {
        if (!m_rootIsObject)
            return false;
        switch (event) {
        case Event::key:
            m_key = parsed.get<std::string>();
            // A repeated field starts afresh, whatever its new value is: after
            // {"runs":[...],"runs":5} "runs" is no longer among the lists, and a later "version"
            // that is no text leaves none.
            m_head.lists.erase(m_key);
            if (m_key == "exportId")
                m_head.exportId.reset();
            if (m_key == "version")
                m_head.version.reset();
            if (!isList(m_key))
                return false;
            m_visitor.listStarts(m_key);
            return true;
        case Event::array_start:
            if (!isList(m_key))
                return false;
            m_list = m_key;
            m_head.lists.insert(m_list);
            return true;
        case Event::array_end:
            m_list.clear();
            return true;
        // The parser reports a plain value even when its key was refused, which is how these two
        // texts are read without entering the tree.
        case Event::value:
            if (parsed.is_string() && m_key == "exportId")
                m_head.exportId = parsed.get<std::string>();
            if (parsed.is_string() && m_key == "version")
                m_head.version = parsed.get<std::string>();
            return false;
        default:
            return false;
        }
    }

    bool element(Event event, Json& parsed)
    {
        switch (event) {
        case Event::object_start:
            m_inRecord = true;
            // The count is already past the opening brace, hence the 1. In {"runs":[{"id":"a"}]}
            // it is 10 there, so the record begins at 9; after its closing brace it is 19, the
            // exclusive end, and the span covers the 10 bytes of {"id":"a"}.
            m_begin = m_buffer.taken() - 1;
            return true;
        case Event::object_end:
            m_inRecord = false;
            // Moved out before the parser drops it, so the list stays empty.
            m_visitor.element(m_list, std::move(parsed), RecordSpan{m_begin, m_buffer.taken()});
            return false;
        // Reported at its start and then refused; as `m_inRecord` is false, its contents are
        // refused too.
        case Event::array_start:
            m_visitor.element(m_list, Json::array(), std::nullopt);
            return false;
        case Event::value:
            m_visitor.element(m_list, std::move(parsed), std::nullopt);
            return false;
        default:
            return false;
        }
    }

    bool isList(const std::string& name) const
    {
        return std::find(m_lists.begin(), m_lists.end(), name) != m_lists.end();
    }

    std::span<const std::string_view> m_lists;
    const ArchiveVisitor& m_visitor;
    const CountingBuffer& m_buffer;
    ArchiveHead m_head;
    bool m_rootIsObject = false;
    std::string m_key;
    /// The list whose elements are being read; empty outside one.
    std::string m_list;
    bool m_inRecord = false;
    std::uint64_t m_begin = 0;
};

} // namespace

Result<ArchiveHead> scanArchive(const std::filesystem::path& file, std::span<const std::string_view> lists,
                                const ArchiveVisitor& visitor)
{
    // Binary mode keeps the counted offsets equal to the file's bytes, which the later seeks
    // depend on.
    CloexecFile in(file, std::ios::in | std::ios::binary);
    if (!in)
        return makeError("unreadable", "the file cannot be opened");
    CountingBuffer buffer(*in.rdbuf());
    std::istream counted(&buffer);
    ScanCallback callback(lists, visitor, buffer);
    // Passed by reference because the callback gathers state: a copy would fill its own head and
    // leave the one returned below empty.
    auto parsed = parseBoundedJson(counted, std::ref(callback));
    if (parsed.has_error())
        return parsed.error();
    return std::move(callback).head();
}

Result<Json> ArchiveRecordReader::read(const RecordSpan& span)
{
    if (!m_file)
        m_file = std::make_unique<CloexecFile>(m_path, std::ios::in | std::ios::binary);
    // `end` must not be less than `begin`, as the unsigned difference would wrap to a huge size.
    m_text.resize(span.end - span.begin);
    // Error flags left by an earlier failed read would make this seek fail as well.
    m_file->clear();
    m_file->seekg(static_cast<std::streamoff>(span.begin));
    m_file->read(m_text.data(), static_cast<std::streamsize>(m_text.size()));
    if (!*m_file || m_file->gcount() != static_cast<std::streamsize>(m_text.size()))
        return makeError("unreadable", "the file cannot be read where a record was");
    // Success says that JSON stands at the span, not that it is the same record; the key kept in
    // `ScannedRecord` can tell that.
    return parseBoundedJson(m_text);
}

} // namespace zornes::runs
