// The document worker: a small program run in the sandbox that parses
// outside documents for the application. It applies its resource limits to
// itself (the address space, and CPU seconds per job), says it is ready,
// then reads jobs on fd 3 and answers each on fd 4, until its parent closes
// the pipe. A job past its memory limit is answered as such and the worker
// ends; past its CPU seconds the kernel ends it.
#include "core/tools/documents/document_job.hpp"
#include "core/tools/documents/document_jobs.hpp"

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace zornes;
using namespace zornes::tools::documents;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORNES_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZORNES_ADDRESS_SANITIZER 1
#endif

/// What a sanitized build cannot cap: AddressSanitizer reserves terabytes of address space for itself.
constexpr bool ADDRESS_SPACE_CAPPED =
#ifdef ZORNES_ADDRESS_SANITIZER
    false;
#else
    true;
#endif

struct Limits {
    int64_t addressSpaceBytes = 0;
    int64_t cpuSecondsPerJob = 0;
    int64_t processes = 0;
    int64_t fileSizeBytes = 0;
};

void limit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit value{soft, hard};
    if (::setrlimit(resource, &value) != 0) {
        std::perror("setrlimit");
        ::_exit(2);
    }
}

int64_t cpuSecondsUsed()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
}

void applyLimits(const Limits& limits)
{
    if (ADDRESS_SPACE_CAPPED && limits.addressSpaceBytes > 0)
        limit(RLIMIT_AS, static_cast<rlim_t>(limits.addressSpaceBytes), static_cast<rlim_t>(limits.addressSpaceBytes));
    if (limits.processes > 0)
        limit(RLIMIT_NPROC, static_cast<rlim_t>(limits.processes), static_cast<rlim_t>(limits.processes));
    if (limits.fileSizeBytes > 0)
        limit(RLIMIT_FSIZE, static_cast<rlim_t>(limits.fileSizeBytes), static_cast<rlim_t>(limits.fileSizeBytes));
    limit(RLIMIT_CORE, 0, 0);
}

/// The next job's CPU seconds: SIGXCPU ends the worker when they are spent.
void allowCpuForOneJob(const Limits& limits)
{
    if (limits.cpuSecondsPerJob > 0)
        limit(RLIMIT_CPU, static_cast<rlim_t>(cpuSecondsUsed() + limits.cpuSecondsPerJob), RLIM_INFINITY);
}

bool readExactly(std::FILE* in, std::vector<uint8_t>& bytes)
{
    return bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
}

bool writeAnswer(std::FILE* out, const DocumentAnswer& answer)
{
    std::string header = dumpJson(answerHeader(answer)) + "\n";
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return false;
    for (const auto& file : answer.files)
        if (!file.data.empty() && std::fwrite(file.data.data(), 1, file.data.size(), out) != file.data.size())
            return false;
    return std::fflush(out) == 0;
}

#ifdef ZORNES_DOCUMENT_TEST_JOBS
constexpr bool TEST_JOBS = true;
#else
constexpr bool TEST_JOBS = false;
#endif

/// "test_allocate" {bytes}: fills that many bytes, then answers how many.
DocumentAnswer allocate(const DocumentJob& job)
{
    std::vector<uint8_t> block(job.args.at("bytes").get<std::size_t>(), 1);
    return DocumentAnswer{.ok = true, .value = Json{{"allocated", block.size()}}};
}

DocumentAnswer refusal(std::string code, std::string message, bool breached = false)
{
    DocumentAnswer answer;
    answer.code = std::move(code);
    answer.error = std::move(message);
    answer.breached = breached;
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    Limits limits;
    if (argc > 1) {
        Json given = parseJsonOrDiscarded(argv[1]);
        if (given.is_object()) {
            limits.addressSpaceBytes = given.value("addressSpaceBytes", int64_t{0});
            limits.cpuSecondsPerJob = given.value("cpuSecondsPerJob", int64_t{0});
            limits.processes = given.value("processes", int64_t{0});
            limits.fileSizeBytes = given.value("fileSizeBytes", int64_t{0});
        }
    }
    applyLimits(limits);
    std::FILE* in = ::fdopen(3, "rb");
    std::FILE* out = ::fdopen(4, "wb");
    if (!in || !out) {
        std::perror("fdopen");
        return 2;
    }
    if (!writeAnswer(out, DocumentAnswer{.ok = true, .value = Json{{"ready", true}}}))
        return 2;

    char* line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, in) > 0) {
        allowCpuForOneJob(limits);
        DocumentAnswer answer;
        try {
            DocumentJob job = jobFromHeader(parseJsonOrDiscarded(line));
            bool complete = true;
            for (auto& file : job.files)
                complete = complete && readExactly(in, file.data);
            if (!complete)
                break;
            answer = TEST_JOBS && job.op == "test_allocate" ? allocate(job) : runDocumentJob(std::move(job));
        } catch (const std::bad_alloc&) {
            answer = refusal("over_memory_limit", "it needed more than the " +
                                                      std::to_string(limits.addressSpaceBytes / (1024 * 1024)) +
                                                      " MB of memory it may use",
                             true);
        } catch (const std::exception& error) {
            answer = refusal("document_failed", error.what());
        }
        if (!writeAnswer(out, answer) || answer.breached)
            break;
        answer = DocumentAnswer{};
        ::malloc_trim(0);
    }
    // No exit handlers: the engines' clean-up is the kernel's.
    ::_exit(0);
}
