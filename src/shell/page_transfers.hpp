#pragma once
// The page channels' way around script messages for large texts, so that the
// window's thread never makes them into JavaScript values. An answer over
// LARGE_TEXT is kept under a token and the page is answered
// {"large":"<token>"}; it fetches the answer's text from
// "zornes://app/.channel/answer/<token>". An event over LARGE_TEXT is kept the
// same way and dispatched as {"large":"<token>"}; the page fetches the event. A message over LARGE_TEXT is posted
// as the body of a POST to "zornes://app/.channel/upload", kept under the token
// that answers the POST, and the page then posts {"secret":..,"upload":"<token>"}
// in its place. Tokens are random, taken once, and dropped with the page or
// after TRANSFER_BOUND. Any thread.

#include "shell/token_texts.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zornes::shell {

/// Texts over this size (in bytes of UTF-8) go around the script messages.
inline constexpr std::size_t LARGE_TEXT = 256 * 1024;
/// How long a kept text waits to be taken.
inline constexpr std::chrono::seconds TRANSFER_BOUND{120};
/// The largest message a page may upload.
inline constexpr std::size_t MAX_UPLOAD = std::size_t{512} << 20;

inline constexpr std::string_view TRANSFER_ORIGIN = "zornes://app/.channel/";
inline constexpr std::string_view ANSWER_PATH = "answer/";
inline constexpr std::string_view UPLOAD_PATH = "upload";

struct PageTransfers {
    /// Answers and events waiting to be fetched.
    TokenTexts fetches{TRANSFER_BOUND};
    /// Uploaded messages waiting for the message that names them, in the chunks they were read in.
    TokenChunks uploads{TRANSFER_BOUND};

    void clear()
    {
        fetches.clear();
        uploads.clear();
    }
};

/// What the page is answered, or dispatched, in place of a large answer or event kept under `token`.
inline std::string large_envelope(std::string_view token)
{
    return "{\"large\":\"" + std::string(token) + "\"}";
}

} // namespace zornes::shell
