// The process entry.
#include "lib/run_application.hpp"

int main()
{
    zornes::lib::run_application();
}
