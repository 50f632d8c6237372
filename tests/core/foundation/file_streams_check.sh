#!/bin/sh
# Every file the application opens goes through CloexecFile: a plain file
# stream or stdio handle would be inherited by the programs it starts. The
# sandboxed worker programs (*_worker_main.cpp) start none and read the pipes
# they inherit, so they are left out.
# Usage: file_streams_check.sh <source folder>
set -eu
found=$(grep -rnE 'std::(i|o)?fstream|\b(fopen|fdopen|freopen)\(' "$1" --include='*.cpp' --include='*.hpp' \
  | grep -v -e '/core/foundation/cloexec_file\.' -e '_worker_main\.cpp:' || true)
if [ -n "$found" ]; then
  echo "Open these files with CloexecFile (core/foundation/cloexec_file.hpp):"
  echo "$found"
  exit 1
fi
