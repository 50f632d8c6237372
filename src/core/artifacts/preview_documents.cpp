/*
 * Keeps HTML strings in memory under random ids: a map finds a document by id, a list remembers
 * the order of opening, and both hold the same ids. Opening evicts from the front of the list
 * until the new document fits, while lookup and closing first reduce the address to its id. One
 * mutex guards the map, the list and the byte total.
 */
#include "core/artifacts/preview_documents.hpp"

#include "core/foundation/sources.hpp"

#include <algorithm>

namespace zornes::artifacts {

namespace {

constexpr int ID_BYTES = 16;

bool isId(std::string_view text)
{
    // Upper-case hex is refused, as is a trailing slash, so a document has one spelling of its id.
    return text.size() == 2 * ID_BYTES &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

std::optional<std::string> previewIdOf(std::string_view address)
{
    if (!address.starts_with(PREVIEW_ORIGIN))
        return std::nullopt;
    std::string_view id = address.substr(PREVIEW_ORIGIN.size());
    id = id.substr(0, id.find_first_of("?#"));
    if (!isId(id))
        return std::nullopt;
    return std::string(id);
}

PreviewDocuments::PreviewDocuments(PreviewLimits limits) : m_limits(limits)
{
}

std::optional<std::string> PreviewDocuments::open(std::string html)
{
    // A limit of zero documents must be refused here, since the eviction loop stops at an empty
    // list and would let one in.
    if (html.size() > m_limits.bytes || m_limits.documents == 0)
        return std::nullopt;
    auto kept = std::make_shared<const std::string>(std::move(html));
    std::string id = secureRandomHex(ID_BYTES);
    std::lock_guard lock(m_mutex);
    // With a limit of 100 bytes and 60 and 30 kept, a new 50 drops the 60, then fits as 30 + 50 =
    // 80.
    while (!m_order.empty() && (m_documents.size() >= m_limits.documents || m_bytes + kept->size() > m_limits.bytes))
        dropOldest();
    m_bytes += kept->size();
    auto order = m_order.insert(m_order.end(), id);
    m_documents.emplace(id, Entry{std::move(kept), order});
    return std::string(PREVIEW_ORIGIN) + id;
}

std::shared_ptr<const std::string> PreviewDocuments::find(std::string_view address) const
{
    auto id = previewIdOf(address);
    if (!id)
        return nullptr;
    std::lock_guard lock(m_mutex);
    auto found = m_documents.find(*id);
    // The shared pointer keeps the text alive for its reader even if the document is dropped
    // meanwhile.
    return found == m_documents.end() ? nullptr : found->second.html;
}

bool PreviewDocuments::close(std::string_view address)
{
    auto id = previewIdOf(address);
    if (!id)
        return false;
    std::lock_guard lock(m_mutex);
    auto found = m_documents.find(*id);
    if (found == m_documents.end())
        return false;
    m_bytes -= found->second.html->size();
    // The list node goes first, because its iterator is stored in the map entry erased next.
    m_order.erase(found->second.order);
    m_documents.erase(found);
    return true;
}

std::size_t PreviewDocuments::size() const
{
    std::lock_guard lock(m_mutex);
    return m_documents.size();
}

std::size_t PreviewDocuments::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

// The caller holds the mutex and has checked that the list is not empty.
void PreviewDocuments::dropOldest()
{
    auto found = m_documents.find(m_order.front());
    m_bytes -= found->second.html->size();
    m_documents.erase(found);
    m_order.pop_front();
}

} // namespace zornes::artifacts
