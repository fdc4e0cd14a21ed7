// Test support: runs a program to its end with its output captured, as a
// script would, finds programs as a shell would, and tells how much processor
// time a process has used.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct ProgramResult {
  // 128 + the signal for a killed program; -1 when it outlived its patience.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs argv[0], a path, with the test's environment and an empty input; kills
// it when it is still running after `patience`.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds patience);

// Where the PATH finds the program `name`; empty when it does not.
std::string findOnPath(const std::string& name);

// The processor time a process has had so far, in clock ticks.
long processorTicks(pid_t pid);
