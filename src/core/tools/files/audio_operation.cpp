/*
 * Converts one in-memory audio file by writing it to a temporary folder, running ffmpeg on it
 * there and reading the result back into memory. convertAudio checks its arguments before it
 * touches the disk, builds the argument list and hands it to runFfmpeg, which blocks until the
 * child ends, the time runs out or the cancel flag is set. Failures are thrown as CoreError, and
 * the folder's destructor clears the disk on each way out.
 */
#include "core/tools/files/audio_operation.hpp"

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/result.hpp"
#include "core/tools/files/file_names.hpp"
#include "core/tools/files/processed_file.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zornes::tools {

namespace fs = std::filesystem;

namespace {

/// A private folder removed with its contents when it goes.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp overwrites the six X in place, so the pattern must be a writable string of our
        // own. When it fails, the constructor throws and the destructor does not run.
        std::string pattern = (fs::temp_directory_path() / "zornes-audio-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw CoreError("audio_failed", "No scratch folder could be made for the audio conversion.");
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        // The overload with an error code reports failure without throwing, which matters because
        // this destructor may run while another exception is on its way up.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

/// The input's extension when it is 1 to 8 lowercase letters or digits, else none.
std::string safeExtension(const std::string& name)
{
    std::string extension = extensionOf(name);
    // The dot counts too: sizes 2 to 9 are a dot and 1 to 8 characters. ".MP3" passes and becomes
    // ".mp3"; a name without an extension ends here.
    if (extension.size() < 2 || extension.size() > 9)
        return {};
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c != '.' && !std::isalnum(static_cast<unsigned char>(c)))
            return {};
    }
    return extension;
}

// The last line that is not empty, cut to 400 bytes. A log with no such line gives an empty text,
// which the caller turns into a message without detail.
std::string lastLine(const fs::path& file)
{
    CloexecFile in(file, std::ios::in);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    return last.substr(0, 400);
}

/// Runs ffmpeg with `args`; throws with its last error line when it fails, on time-out or cancellation.
void runFfmpeg(const std::vector<std::string>& args, const fs::path& errorLog, const FileLimits& limits,
               const std::atomic<bool>& cancelled)
{
    // The pointers borrow from `args`, so those strings must stay unchanged until the spawn
    // returns. The list must end with a null pointer.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads nothing and its standard output is dropped. Only stderr is kept, in a log
    // that is emptied first and that lastLine reads after a failure.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw CoreError("audio_failed", "The audio transcoder (ffmpeg) could not be started.");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.maxAudioSeconds);
    int status = 0;
    while (true) {
        // WNOHANG gives 0 while the child still runs, so the loop can look at the flag and the
        // deadline about every 20 ms.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            throw CoreError("audio_failed", "The audio transcoder could not be waited for.");
        const bool stop = cancelled.load() || std::chrono::steady_clock::now() > deadline;
        if (stop) {
            // SIGKILL cannot be caught or ignored. The blocking wait then reaps the child, so no
            // zombie remains and ffmpeg has ended before the caller's folder is deleted.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            throw CoreError("audio_failed", cancelled.load() ? "The audio conversion was cancelled."
                                                             : "The audio conversion took too long and was stopped.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal has no exit code, so WIFEXITED must be tested before WEXITSTATUS
    // is read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string detail = lastLine(errorLog);
        throw CoreError("audio_failed", "The audio could not be converted" + (detail.empty() ? "." : ": " + detail));
    }
}

} // namespace

gateway::ToolBinary convertAudio(const InputFile& file, const std::string& targetFormat, const AudioOptions& options,
                                 const FileLimits& limits, const std::atomic<bool>& cancelled)
{
    if (targetFormat != "mp3" && targetFormat != "wav" && targetFormat != "ogg" && targetFormat != "m4a")
        throw CoreError("bad_input", "The target format \"" + targetFormat + "\" is not mp3, wav, ogg or m4a.");
    if (options.bitrate && (*options.bitrate <= 0 || *options.bitrate > 10'000))
        throw CoreError("bad_input", "The bitrate must be a positive whole number of kbit/s.");
    if (options.sampleRate && (*options.sampleRate <= 0 || *options.sampleRate > 1'000'000))
        throw CoreError("bad_input", "The sample rate must be a positive whole number of Hz.");
    if (file.data.empty())
        throw CoreError("bad_input", "The audio file \"" + file.name + "\" is empty.");

    ScratchFolder scratch;
    // Only the checked extension comes from the caller's name. ffmpeg picks the output container
    // from the suffix of the output path, which is why the format must pass the list above first.
    const fs::path input = scratch.path() / ("input" + safeExtension(file.name));
    const fs::path output = scratch.path() / ("output." + targetFormat);
    {
        CloexecFile out(input, std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data.data()), static_cast<std::streamsize>(file.data.size()));
        if (!out)
            throw CoreError("audio_failed", "The audio input could not be written to the scratch folder.");
    }
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                     input.string()};
    if (options.bitrate) {
        args.push_back("-b:a");
        args.push_back(std::to_string(*options.bitrate) + "k");
    }
    if (options.sampleRate) {
        args.push_back("-ar");
        args.push_back(std::to_string(*options.sampleRate));
    }
    // ffmpeg applies options to the next file named after them, so the bitrate, the sample rate
    // and this size limit must stand between the input and the output path.
    args.push_back("-fs");
    args.push_back(std::to_string(limits.maxAudioBytes));
    args.push_back(output.string());
    runFfmpeg(args, scratch.path() / "errors.txt", limits, cancelled);

    CloexecFile in(output, std::ios::in | std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        throw CoreError("audio_failed", "The audio conversion gave no output.");
    // The encoder stops at the size limit and still exits cleanly: what it wrote is cut off.
    if (static_cast<int64_t>(bytes.size()) >= limits.maxAudioBytes)
        throw CoreError("audio_too_large", "The converted audio would be over " + std::to_string(limits.maxAudioBytes) +
                                               " bytes; the conversion was stopped at that size.");
    Json metadata = {{"format", targetFormat}};
    if (options.bitrate)
        metadata["bitrate"] = *options.bitrate;
    if (options.sampleRate)
        metadata["sampleRate"] = *options.sampleRate;
    return processedFile(withExtension(safeBaseName(file.name, "audio"), targetFormat), std::move(bytes),
                         "audio/" + targetFormat, std::move(metadata));
}

} // namespace zornes::tools
