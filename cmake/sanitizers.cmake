# A second test build with AddressSanitizer and UndefinedBehaviorSanitizer
# (ZORNES_SANITIZE=ON): memory faults and undefined behaviour stop the test
# that hit them instead of passing unnoticed. It compiles unoptimised by
# default: with the sanitizers, -O1 took three times the compile time of -O0,
# nearly all of it optimising and generating the same library templates, while
# the tests ran only half as long again (323 against 217 s on two cores).
# The vptr check is left out: JavaScriptCore is built without RTTI, and its
# objects then fail the check inside the standard library's shared_ptr code.
option(ZORNES_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(ZORNES_SANITIZE_OPT "-O0" CACHE STRING "Optimisation level of the sanitized build")

if(ZORNES_SANITIZE)
  set(zornes_sanitizer_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${zornes_sanitizer_flags} ${ZORNES_SANITIZE_OPT})
  add_link_options(${zornes_sanitizer_flags})
endif()
