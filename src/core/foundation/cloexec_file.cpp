#include "core/foundation/cloexec_file.hpp"

#include <fcntl.h>

namespace zornes {

namespace {

/// The open(2) flags of an fstream mode; -1 for a mode fstream refuses.
int openFlags(std::ios::openmode mode)
{
    const bool in = (mode & std::ios::in) != 0;
    const bool out = (mode & std::ios::out) != 0;
    const bool trunc = (mode & std::ios::trunc) != 0;
    const bool app = (mode & std::ios::app) != 0;
    int flags = O_CLOEXEC;
    if (app)
        flags |= (in ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    else if (out && !in)
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else if (out && in)
        flags |= O_RDWR | (trunc ? O_CREAT | O_TRUNC : 0);
    else if (in && !trunc)
        flags |= O_RDONLY;
    else
        return -1;
    if (app && trunc)
        return -1;
    return flags;
}

} // namespace

CloexecFile::CloexecFile(const std::filesystem::path& path, std::ios::openmode mode) : std::iostream(nullptr)
{
    const int flags = openFlags(mode);
    const int fd = flags < 0 ? -1 : ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        setstate(std::ios::failbit);
        return;
    }
    m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, mode);
    rdbuf(m_buffer.get());
}

CloexecFile::~CloexecFile()
{
    // The buffer closes the file; it goes before the stream that points at it.
    rdbuf(nullptr);
}

void CloexecFile::close()
{
    if (!m_buffer || !m_buffer->close())
        setstate(std::ios::failbit);
}

} // namespace zornes
