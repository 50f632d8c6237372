// The main of the tests that drive real web views in a real GTK main loop:
// GTK starts on this thread, which is marked as the shell's main thread.

#include "shell/main_thread.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display: run under Xvfb\n");
        return 1;
    }
    zornes::shell::mark_main_thread();
    return RUN_ALL_TESTS();
}
