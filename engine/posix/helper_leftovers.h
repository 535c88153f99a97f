#pragma once
// What a helper program leaves behind when it ends: processes it started in
// the background, some of them in sessions of their own (setsid) where its
// process group does not reach them. Each helper's processes carry a mark in
// their environment; this process is their child subreaper, so those whose
// parent ends come to it instead of to init.
#include <sys/types.h>

#include <string>

namespace engine {

// Makes this process the child subreaper of its descendants (once; later
// calls do nothing).
void AdoptOrphans();

// The environment entry ("NAME=VALUE") that marks the processes of one
// helper run, unique within this process's life.
std::string NewHelperMark();

// Kills the helper's process group `group` (whose leader, the helper, has
// been reaped) and every process whose environment holds `mark`, with their
// descendants, and reaps those that are (or become) this process's children;
// returns once none is left, or after about a second. A process that started
// with an environment of its own (env -i) in a session of its own escapes.
void EndHelperProcesses(pid_t group, const std::string& mark);

}  // namespace engine
