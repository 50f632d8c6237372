# Our own targets compile with warnings as errors; third-party headers are system headers.
function(zornes_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
endfunction()
