/*
 * Makes a uniquely named temporary folder whose lifetime is tied to an object, and reads finished
 * files back into memory. Files must be read before the ScratchFolder is destroyed.
 */
#include "core/tools/docs/scratch_folder.hpp"

#include "core/foundation/cloexec_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace zornes::tools {

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(SCRATCH_FOLDER_PREFIX) + "XXXXXX")).string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string and afterwards
    // holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("Could not make a temporary folder: ") + std::strerror(errno));
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<uint8_t> readWholeFile(const std::filesystem::path& file)
{
    CloexecFile in(file, std::ios::in | std::ios::binary);
    if (!in)
        throw std::runtime_error("Could not read the written file " + file.filename().string() + ".");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace zornes::tools
