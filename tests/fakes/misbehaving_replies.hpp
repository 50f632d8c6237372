#pragma once
// Replies of a provider that misbehaves, for the fake provider: a body or a
// stream far larger than any answer, a stream that never ends, a status line
// that comes late, model text holding bytes that are not UTF-8, a redirect to
// another host, and a refusal with a huge body. Each starts from a reply in
// the real wire format that carries FILL_MARKER where its text goes.

#include "fakes/fake_provider.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace zornes::fakes {

/// Put where the text goes in a reply before it is made misbehave.
inline constexpr std::string_view FILL_MARKER = "@@FILL@@";

/// The reply with `piece` sent `count` times where the marker stands, inside
/// the one chunk that holds it (one huge JSON body or one huge event).
ScriptedResponse withHugeText(ScriptedResponse reply, const std::string& piece, std::size_t count);

/// The stream with the event that holds the marker sent `count` times, its
/// text `text` each time, `pause` before each (ENDLESS: until the client hangs up).
ScriptedResponse withRepeatedEvent(ScriptedResponse stream, const std::string& text, std::size_t count,
                                   std::chrono::milliseconds pause = std::chrono::milliseconds{0});

/// The reply with the marker replaced by raw `bytes` (which JSON text could not carry when not UTF-8).
ScriptedResponse withRawText(ScriptedResponse reply, const std::string& bytes);

/// The reply, its status line sent only after `delay`.
ScriptedResponse withLateStatus(ScriptedResponse reply, std::chrono::milliseconds delay);

/// A redirect (301 unless told) to `location`.
ScriptedResponse redirectTo(const std::string& location, int status = 301);

/// A 500 whose JSON error body is `bytes` long.
ScriptedResponse serverErrorWithHugeBody(std::size_t bytes);

} // namespace zornes::fakes
