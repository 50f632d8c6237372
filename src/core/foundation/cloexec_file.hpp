#pragma once
// File streams whose descriptors programs started later (the Python sandbox,
// the transcoder, the web view's helper processes) do not inherit: the file is
// opened close-on-exec by the call that opens it, so no thread can start a
// program in between. Every file the application opens goes through this
// instead of std::fstream or fopen. Any thread; one stream per thread.

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <ios>
#include <istream>
#include <memory>

namespace zornes {

/// A file stream opened like an std::fstream with `mode` (`in`, `out`, `trunc`, `app`), its
/// descriptor close-on-exec. A file that cannot be opened leaves the stream failed.
class CloexecFile : public std::iostream {
public:
    CloexecFile(const std::filesystem::path& path, std::ios::openmode mode);
    ~CloexecFile() override;

    CloexecFile(const CloexecFile&) = delete;
    CloexecFile& operator=(const CloexecFile&) = delete;

    bool is_open() const { return m_buffer != nullptr && m_buffer->is_open(); }
    /// Writes what is buffered and closes the file; a failure sets failbit.
    void close();

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buffer;
};

} // namespace zornes
