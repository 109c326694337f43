// Running a library's code in a process of its own: a library that crashes, hangs or ends the
// process while it is loaded (its start-up code runs then) or while it makes its object takes
// only that process with it, and the answer says what it did and where. Registration loads a
// library this way before it loads it in the caller's process; the verify tool checks every
// entry this way. Hosts that create objects load in-process.
//
// The child is forked: call these from a process whose other threads hold no lock the child
// needs (a tool, a test, an interpreter between calls). Standard output and the C++ streams are
// flushed before the fork, and the child ends with _exit, so nothing the caller had buffered is
// written twice, whatever the library does (exit() in a library's start-up code flushes what it
// finds in the child's buffers).
#ifndef AUTOMATION_HOST_ISOLATED_LOAD_H_
#define AUTOMATION_HOST_ISOLATED_LOAD_H_

#include <chrono>
#include <functional>
#include <string>

#include "automation/registry/registry.h"

namespace automation {

// How long the child may take before it is killed.
constexpr std::chrono::seconds kIsolatedTimeLimit{30};

// Tells the parent which step the child is about to take ("loading the library").
using StepReport = std::function<void(const char* step)>;

// Runs `work` in a child process and gives what it returned: "" when all went well, else its
// reason. When the child gives no answer, what it did: "the library's start-up code crashed
// the process: signal 11 (Segmentation fault)", "the library's start-up code ended the process
// with exit status 0", "crashed while creating an object: signal 6 (Aborted)", "ended the
// process with exit status 3 while creating an object", "did not finish within 30 s while
// loading the library". An exception from `work` is its answer ("failed: <what>").
std::string RunInChildProcess(const std::function<std::string(const StepReport& step)>& work,
                              std::chrono::milliseconds time_limit = kIsolatedTimeLimit);

// Loads the library file at `path` in a child process, as LoadedLibrary::Open does (which runs
// its start-up code and reads its description). "" when that came back, with the library
// loaded or refused with an error (the caller's own Open then gives that error); else what the
// child did, as RunInChildProcess says.
std::string LoadInChildProcess(const std::string& path,
                               std::chrono::milliseconds time_limit = kIsolatedTimeLimit);

// The same, as an error: throws ComError 48, `"<path>" could not be loaded: <what the child
// did>`, when loading it in a child process did not come back.
void CheckLoadInChildProcess(const std::string& path,
                             std::chrono::milliseconds time_limit = kIsolatedTimeLimit);

// The verdict of VerifyEntry (loader.h), reached in a child process.
std::string VerifyInChildProcess(const RegistryEntry& entry,
                                 std::chrono::milliseconds time_limit = kIsolatedTimeLimit);

}  // namespace automation

#endif  // AUTOMATION_HOST_ISOLATED_LOAD_H_
