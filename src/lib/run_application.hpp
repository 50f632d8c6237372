#pragma once
// `run_application`: starts the process's pieces in order (the five
// facilities, `RemoteState`, `AgentBridgeState`, the command dispatcher, the
// configuration built on its own thread), starts the core thread and the async
// runtime, runs the windows' loop, and on exit (the last window closed, or
// SIGINT/SIGTERM as an orderly quit) removes the bridge's discovery file and
// stops everything. Main thread; never returns.

namespace zornes::lib {

[[noreturn]] void run_application();

} // namespace zornes::lib
