// Verifying a registry entry in a process of its own: a library that crashes (or hangs) while
// it is loaded or makes its object takes only that process with it, and the verdict says where
// it stopped. Hosts load in-process; only the verify tool pays for a process per entry.
#ifndef TOOLS_REGCOMP_ISOLATED_VERIFY_H_
#define TOOLS_REGCOMP_ISOLATED_VERIFY_H_

#include <chrono>
#include <string>

#include "automation/registry/registry.h"

namespace regcomp_tool {

// How long one entry may take before its process is killed.
constexpr std::chrono::seconds kVerifyTimeLimit{30};

// The verdict of automation::VerifyEntry, reached in a child process: "" when the entry loads;
// else its reason, or "crashed while creating an object: signal 6 (Aborted)", "did not finish
// within 30 s while loading the library", "ended without a verdict while ... (exit status 1)".
// Call it from a single-threaded process.
std::string VerifyInChildProcess(const automation::RegistryEntry& entry,
                                 std::chrono::milliseconds time_limit = kVerifyTimeLimit);

}  // namespace regcomp_tool

#endif  // TOOLS_REGCOMP_ISOLATED_VERIFY_H_
