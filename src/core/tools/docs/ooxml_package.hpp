#pragma once
// An Office Open XML package: named XML (or media) parts zipped with
// libarchive into memory, in the order they were added (the content types
// part first, as readers expect). Blocking work; any thread but the core's.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zornes::tools {

struct PackagePart {
    /// The part's path inside the package, without a leading "/".
    std::string path;
    std::vector<uint8_t> bytes;
};

class OoxmlPackage {
public:
    void add(std::string path, const std::string& xml);
    void add(std::string path, std::vector<uint8_t> bytes);

    /// The ZIP bytes of every part, DEFLATE-compressed. Throws when libarchive fails.
    std::vector<uint8_t> zip() const;

private:
    std::vector<PackagePart> m_parts;
};

/// The declaration every XML part starts with.
inline constexpr const char* XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// ---- the parts every package has ----------------------------------------

inline constexpr const char* REL_OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* REL_CORE_PROPERTIES =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr const char* REL_EXTENDED_PROPERTIES =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
inline constexpr const char* REL_IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

/// A relationships part ("_rels/....rels").
std::string relationshipsXml(const std::vector<Relationship>& relationships);

struct ContentTypeOverride {
    /// The part's absolute name ("/word/document.xml").
    std::string partName;
    std::string contentType;
};

/// "[Content_Types].xml": defaults for .rels, .xml and the given media extensions, then the overrides.
std::string contentTypesXml(const std::vector<std::pair<std::string, std::string>>& mediaDefaults,
                            const std::vector<ContentTypeOverride>& overrides);

/// "docProps/core.xml", with the title when one is given.
std::string corePropertiesXml(const std::optional<std::string>& title);

/// "docProps/app.xml", naming this application.
std::string appPropertiesXml();

/// The relationships of the package root: the main part, the core and the application properties.
std::string rootRelationshipsXml(const std::string& mainPart);

/// The lines of a model-written text, split at "\n" with a trailing "\r" dropped: OOXML
/// writes each as a paragraph or a break of its own. An empty text is one empty line.
std::vector<std::string> textLines(const std::string& text);

/// The overrides of the two property parts.
std::vector<ContentTypeOverride> propertyOverrides();

} // namespace zornes::tools
