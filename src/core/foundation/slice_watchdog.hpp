#pragma once
// The slice watchdog of test builds: times each slice of work a thread's loop
// runs (one handler of the core's io_context, one iteration of GTK's main
// loop) and writes every slice over 50 ms, with the name of what ran it, to
// the file ZORNES_SLICE_LOG names. It only measures. A product build carries
// it switched off: `enabled()` is false whatever the environment holds.
// Any thread; each thread names and times its own slices.

#include <chrono>
#include <string>
#include <string_view>

namespace zornes::core::watchdog {

/// Slices longer than this are written.
inline constexpr std::chrono::milliseconds SLICE_LIMIT{50};

/// True in a test build whose environment names the slice log.
bool enabled();

/// Names what the calling thread runs while it lives. A slice is written with the outermost names given
/// in it, longest first, each with its own time; names given inside another are left out.
class SliceLabel {
public:
    /// The name is `kind` and `name` with a space between ("event runs:changed").
    SliceLabel(std::string_view kind, std::string_view name);
    ~SliceLabel();
    SliceLabel(const SliceLabel&) = delete;
    SliceLabel& operator=(const SliceLabel&) = delete;

private:
    bool m_outermost = false;
    std::chrono::steady_clock::time_point m_start;
};

/// One slice of the calling thread's loop, timed from its construction (or from the first name given in it,
/// after `waited`) to its destruction, and written if it ran over the limit.
class Slice {
public:
    /// `thread` is the loop's name in the log ("core", "main").
    explicit Slice(const char* thread);
    ~Slice();
    Slice(const Slice&) = delete;
    Slice& operator=(const Slice&) = delete;

    /// The loop waited for work from the start: the slice then starts at its first name, and a slice
    /// with no name counts the CPU time the thread spent.
    void waited();

private:
    const char* m_thread;
};

/// The same slice as `Slice`, for a loop whose slices begin and end in different calls (GLib's poll).
void beginSlice();
void endSlice(const char* thread);

} // namespace zornes::core::watchdog
