#pragma once
// `DownloadWriter`: the file a download is saved as, at the path the save
// dialog granted, its bytes appended as they are made, so a bundle never
// needs to be held whole. A failure is a CoreError "write_failed" naming the
// path. One thread at a time (the worker).

#include "core/foundation/cloexec_file.hpp"

#include <filesystem>
#include <string_view>

namespace zornes::artifacts {

class DownloadWriter {
public:
    /// Creates the file, or empties it.
    explicit DownloadWriter(std::filesystem::path path);

    void append(std::string_view bytes);
    /// Writes out what is buffered and closes the file.
    void finish();

private:
    [[noreturn]] void fail() const;

    std::filesystem::path m_path;
    CloexecFile m_out;
};

/// The whole file at once.
void writeDownloadFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace zornes::artifacts
