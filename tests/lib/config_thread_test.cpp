/*
 * Checks that a configuration function runs on a separate, named thread with a large enough stack,
 * and that an exception thrown in it ends the process with code 101 and one line on stderr.
 */
#include "lib/config_thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <string>

namespace zornes::lib {
namespace {

TEST(ConfigThreadTest, RunsOnANamedThreadWithAnEightMebibyteStack)
{
    std::size_t stack = 0;
    std::string name;
    bool other_thread = false;
    pthread_t caller = pthread_self();
    run_on_config_thread("build-context", [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        // Linux limits thread names to 16 bytes with the terminator; "build-context" needs 14.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        other_thread = !pthread_equal(caller, pthread_self());
    });
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(name, "build-context");
    EXPECT_GE(stack, CONFIG_THREAD_STACK_BYTES);
    EXPECT_EQ(CONFIG_THREAD_STACK_BYTES, 8u * 1024 * 1024);
}

TEST(ConfigThreadDeathTest, AFailingConfigurationExitsWith101AndOneLine)
{
    // The threadsafe style runs the test binary afresh for the child instead of continuing from a
    // bare fork, which is risky once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_on_config_thread("build-context", [] { throw std::runtime_error("window list broken"); }),
                testing::ExitedWithCode(101), "^the generated context failed during creation: window list broken\n$");
}

} // namespace
} // namespace zornes::lib
