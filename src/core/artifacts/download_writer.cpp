#include "core/artifacts/download_writer.hpp"

#include "core/foundation/result.hpp"

namespace zornes::artifacts {

DownloadWriter::DownloadWriter(std::filesystem::path path)
    : m_path(std::move(path)), m_out(m_path, std::ios::out | std::ios::binary | std::ios::trunc)
{
    if (!m_out)
        fail();
}

void DownloadWriter::append(std::string_view bytes)
{
    if (!m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        fail();
}

void DownloadWriter::finish()
{
    m_out.close();
    if (!m_out)
        fail();
}

void DownloadWriter::fail() const
{
    throw CoreError("write_failed", "Could not write " + m_path.string() + ".");
}

void writeDownloadFile(const std::filesystem::path& path, std::string_view bytes)
{
    DownloadWriter out(path);
    out.append(bytes);
    out.finish();
}

} // namespace zornes::artifacts
