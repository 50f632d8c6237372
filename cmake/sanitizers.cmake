# A second test build with AddressSanitizer and UndefinedBehaviorSanitizer
# (ZORNES_SANITIZE=ON): memory faults and undefined behaviour stop the test
# that hit them instead of passing unnoticed. It compiles at -O1, the usual
# level for sanitizers, which also compiles about a third faster than -O2.
# The vptr check is left out: JavaScriptCore is built without RTTI, and its
# objects then fail the check inside the standard library's shared_ptr code.
option(ZORNES_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(ZORNES_SANITIZE)
  set(zornes_sanitizer_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${zornes_sanitizer_flags} -O1)
  add_link_options(${zornes_sanitizer_flags})
endif()
