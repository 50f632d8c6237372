/*
 * Collects named parts in memory and zips them with libarchive, and builds the XML of the parts
 * that Office packages have in common. A writer adds its parts in the order they should appear,
 * then calls `zip`, which leaves the collected parts unchanged. The XML builders return plain
 * strings and add nothing themselves, so the caller has to store each one under the path that the
 * relationships and content types name.
 */
#include "core/tools/docs/ooxml_package.hpp"

#include "core/tools/docs/markup_escape.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace zornes::tools {

namespace {

/// Every entry carries the same time, so one document always zips to the same bytes.
constexpr time_t ENTRY_TIME = 315532800; // 1980-01-01

// These deleters let `unique_ptr` release the libarchive objects on every way out of `zip`,
// including the exceptions thrown by `failed`.
struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Write callback of libarchive; `client` is the output vector given to `archive_write_open2`.
// Returning the full length reports that the whole block was taken, where a negative value would
// mean an error.
la_ssize_t appendToBuffer(archive*, void* client, const void* buffer, size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(client);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

// Reads the error text while the archive still exists and copies it into the exception; unwinding
// then frees the archive. libarchive may have no text to give, hence the null check.
[[noreturn]] void failed(archive* a, const std::string& what)
{
    const char* reason = archive_error_string(a);
    throw std::runtime_error("The document package could not be written (" + what + "): " +
                             (reason ? reason : "unknown error"));
}

} // namespace

void OoxmlPackage::add(std::string path, const std::string& xml)
{
    m_parts.push_back(PackagePart{std::move(path), std::vector<uint8_t>(xml.begin(), xml.end())});
}

void OoxmlPackage::add(std::string path, std::vector<uint8_t> bytes)
{
    m_parts.push_back(PackagePart{std::move(path), std::move(bytes)});
}

std::vector<uint8_t> OoxmlPackage::zip() const
{
    // Must be declared before `writer`: locals are destroyed in reverse order, and freeing an
    // unclosed archive can still call the callback that writes into this vector.
    std::vector<uint8_t> out;
    std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
    if (!writer)
        throw std::runtime_error("The document package could not be started.");
    archive* a = writer.get();
    // The format comes first, because the "zip:" option is addressed to the format module that
    // this call registers.
    if (archive_write_set_format_zip(a) != ARCHIVE_OK || archive_write_set_options(a, "zip:compression=deflate") != ARCHIVE_OK)
        failed(a, "format");
    // Small packages: write each block out at once instead of padding to 10 KiB blocks.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open2(a, &out, nullptr, appendToBuffer, nullptr, nullptr) != ARCHIVE_OK)
        failed(a, "open");
    for (const auto& part : m_parts) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), part.path.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // The size is declared before the data, and libarchive accepts no more bytes than
        // declared, so it must match what is written below.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(part.bytes.size()));
        archive_entry_set_mtime(entry.get(), ENTRY_TIME, 0);
        // A result other than ARCHIVE_OK counts as failure, so even a libarchive warning about an
        // entry stops the document.
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK)
            failed(a, part.path);
        // An empty part is complete with its header alone. For the others, a short write is
        // treated as an error just like a negative result.
        if (!part.bytes.empty() &&
            archive_write_data(a, part.bytes.data(), part.bytes.size()) != static_cast<la_ssize_t>(part.bytes.size()))
            failed(a, part.path);
    }
    // Closing writes the ZIP central directory and flushes the last block, so `out` is a readable
    // archive only after this succeeds. It is checked here because the deleter ignores errors.
    if (archive_write_close(a) != ARCHIVE_OK)
        failed(a, "close");
    return out;
}

// ---- the parts every package has ----------------------------------------

std::string relationshipsXml(const std::vector<Relationship>& relationships)
{
    std::string xml = std::string(XML_DECLARATION) +
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& rel : relationships)
        xml += "<Relationship Id=\"" + escapeXml(rel.id) + "\" Type=\"" + escapeXml(rel.type) + "\" Target=\"" +
               escapeXml(rel.target) + "\"/>";
    return xml + "</Relationships>";
}

// A default applies to all parts with that extension, and an override to a single part, over any
// default. The main document part needs an override, since its .xml extension alone would make it
// plain "application/xml".
std::string contentTypesXml(const std::vector<std::pair<std::string, std::string>>& mediaDefaults,
                            const std::vector<ContentTypeOverride>& overrides)
{
    std::string xml = std::string(XML_DECLARATION) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (const auto& [extension, type] : mediaDefaults)
        xml += "<Default Extension=\"" + escapeXml(extension) + "\" ContentType=\"" + escapeXml(type) + "\"/>";
    for (const auto& entry : overrides)
        xml += "<Override PartName=\"" + escapeXml(entry.partName) + "\" ContentType=\"" + escapeXml(entry.contentType) +
               "\"/>";
    return xml + "</Types>";
}

std::string corePropertiesXml(const std::optional<std::string>& title)
{
    std::string xml = std::string(XML_DECLARATION) +
                      "<cp:coreProperties "
                      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    // Without a title the element is left out altogether, while an empty title still writes an
    // empty element.
    if (title)
        xml += "<dc:title>" + escapeXml(*title) + "</dc:title>";
    return xml + "</cp:coreProperties>";
}

std::string appPropertiesXml()
{
    return std::string(XML_DECLARATION) +
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
           "<Application>Kestrivel Zornes Taveo</Application></Properties>";
}

std::string rootRelationshipsXml(const std::string& mainPart)
{
    // Ids need to be unique only within this one relationships part. The targets are relative to
    // the package root, so the property parts must be added under exactly these paths.
    return relationshipsXml({{"rId1", REL_OFFICE_DOCUMENT, mainPart},
                             {"rId2", REL_CORE_PROPERTIES, "docProps/core.xml"},
                             {"rId3", REL_EXTENDED_PROPERTIES, "docProps/app.xml"}});
}

std::vector<std::string> textLines(const std::string& text)
{
    // Each "\n" ends a line and starts another, so a final newline gives a last empty line:
    // "a\r\nb\n" becomes "a", "b" and "". Starting a search at the very end is valid and simply
    // finds nothing.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

std::vector<ContentTypeOverride> propertyOverrides()
{
    // These are the same two parts that `rootRelationshipsXml` targets, here with the leading "/"
    // that part names require; change both together.
    return {{"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
            {"/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"}};
}

} // namespace zornes::tools
