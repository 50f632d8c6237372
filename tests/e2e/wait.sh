# wait_for <seconds> <command...>: tries the command every 0.1 s until it succeeds; false once that
# many seconds of wall time have passed, however long each try takes, and a last try failed.
wait_for() {
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000)); shift
  until "$@"; do
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
