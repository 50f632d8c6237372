/*
 * Runs a callable on a new thread with a set stack size and blocks until it ends. The two threads
 * share one job record: the caller fills it before the thread starts and reads the failure after
 * the join, so no lock is needed. A failure ends the process, so a normal return means the work
 * did not throw.
 */
#include "lib/config_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zornes::lib {

namespace {

struct ThreadJob {
    const std::function<void()>* work;
    std::string name;
    std::string failure;
    bool failed = false;
};

void* run_job(void* arg)
{
    auto* job = static_cast<ThreadJob*>(arg);
    // Thread names are cut to 15 bytes by the kernel.
    pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
    // An exception leaving a thread's start function would end the process through std::terminate,
    // so it is kept as text for the caller.
    try {
        (*job->work)();
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
        job->failure = "unknown error";
    }
    return nullptr;
}

[[noreturn]] void fail_thread_creation()
{
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(1);
}

} // namespace

void run_on_config_thread(const std::string& name, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        fail_thread_creation();
    if (pthread_attr_setstacksize(&attributes, CONFIG_THREAD_STACK_BYTES) != 0) {
        pthread_attr_destroy(&attributes);
        fail_thread_creation();
    }
    // The job lives in this stack frame and points at work, so this function must not return
    // before the join.
    ThreadJob job{&work, name, {}, false};
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, run_job, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        fail_thread_creation();
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::fprintf(stderr, "the generated context failed during creation: %s\n", job.failure.c_str());
        std::exit(101);
    }
}

} // namespace zornes::lib
