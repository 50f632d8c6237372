#pragma once
// The documents the page's preview frames show, each under an address of its
// own, "zornes://preview/<id>", which the shell serves with a policy of the
// preview's own (the page's policy never governs them). The page opens one for
// the HTML it wants shown (the editor's current text included) and closes it
// when the frame goes; the id is 32 random hex digits, so an address names no
// other document. Bounded: past the limits the oldest documents are dropped.
// Shared by the core thread (the methods) and the shell's main thread (the
// scheme), so every member locks; any thread.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zornes::artifacts {

inline constexpr std::string_view PREVIEW_ORIGIN = "zornes://preview/";

struct PreviewLimits {
    /// Documents kept at once.
    std::size_t documents = 256;
    /// Bytes of HTML kept at once; also the largest single document.
    std::size_t bytes = 64u << 20;
};

class PreviewDocuments {
public:
    explicit PreviewDocuments(PreviewLimits limits = {});

    /// Keeps `html` under a fresh address and gives the address; nothing when the document alone
    /// exceeds the byte limit.
    std::optional<std::string> open(std::string html);
    /// The document at an address, while it is kept.
    std::shared_ptr<const std::string> find(std::string_view address) const;
    /// Drops the document at an address; false when none was kept there.
    bool close(std::string_view address);

    std::size_t size() const;
    std::size_t bytes() const;

private:
    struct Entry {
        std::shared_ptr<const std::string> html;
        std::list<std::string>::iterator order;
    };
    void dropOldest();

    PreviewLimits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_documents;
    /// Ids, oldest first.
    std::list<std::string> m_order;
    std::size_t m_bytes = 0;
};

/// The id an address names ("zornes://preview/<id>", query and fragment ignored), when it is one.
std::optional<std::string> previewIdOf(std::string_view address);

} // namespace zornes::artifacts
