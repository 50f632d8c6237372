#pragma once
// The caps the file operations hold untrusted input to, so that a
// decompression bomb, a huge image or a PDF of thousands of pages ends in a
// clear error instead of exhausting the process. Plain values.

#include <cstdint>

namespace zornes::tools {

struct FileLimits {
    /// Pixels of one decoded image (width × height × pages), and of one made.
    int64_t maxImagePixels = 40'000'000;
    /// Pixels of all the images one call decodes.
    int64_t maxCallPixels = 120'000'000;
    /// Bytes of all the files one call makes (a split's parts each keep what their pages use).
    int64_t maxOutputBytes = 256ll * 1024 * 1024;
    /// Pages of one PDF read, and of one made.
    int64_t maxPdfPages = 2'000;
    /// Entries of one archive.
    int64_t maxArchiveEntries = 2'000;
    /// Uncompressed bytes of all entries of one archive.
    int64_t maxArchiveBytes = 64ll * 1024 * 1024;
    /// Bytes of one transcoded audio file.
    int64_t maxAudioBytes = 256ll * 1024 * 1024;
    /// Seconds one transcoding may take.
    int64_t maxAudioSeconds = 300;
};

} // namespace zornes::tools
