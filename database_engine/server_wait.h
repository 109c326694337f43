// The host's word on a wait for a database server. The engine waits on a server on the thread
// that called it, up to its deadline (connect_timeout, answer_timeout); a host whose window runs
// on that thread (the desk: the expense panel's commands run there) would be frozen so long. So
// while it waits, the engine asks the host, every kServerWaitSlice, whether to go on: the host
// may draw its window meanwhile and let the person stop waiting.
//
// Each component library carries its own copy of the engine, so the host's answer cannot be
// set in one of them: the engine finds it by name in the process instead, as a function the
// host's executable exports with C linkage (the desk links with
// --export-dynamic-symbol=ExpenseServerWaitHook). A process that exports none (the tools, the
// Python client, a test) waits to the deadline, as before.
//
// A stop ends the wait as a deadline would (the engine cancels what it sent, drops the
// connection and raises 3029, or 3030 when a commit had gone out), worded as the person's own.
#ifndef DATABASE_ENGINE_SERVER_WAIT_H_
#define DATABASE_ENGINE_SERVER_WAIT_H_

#include <chrono>

extern "C" {
// Called on the waiting thread with the server's name as shown (password masked, UTF-8) and how
// long this wait has lasted; returns nonzero to stop waiting.
using ExpenseServerWaitHookFunction = int (*)(const char* server, int waited_ms);
}

namespace database_engine {

inline constexpr char kServerWaitHookName[] = "ExpenseServerWaitHook";
// How often a wait asks the host: often enough for a window to stay drawn and answer a click.
inline constexpr std::chrono::milliseconds kServerWaitSlice{100};

}  // namespace database_engine

#endif  // DATABASE_ENGINE_SERVER_WAIT_H_
