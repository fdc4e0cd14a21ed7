// What the serving programs' command lines share: each argument read as
// getopt and getopt_long read it, and the options every one of them takes.
#pragma once

#include <optional>
#include <string>

// One argument that starts with '-': "--name=value", "-xVALUE" ("-t4532"), or
// a run of v's ("-vv"), which counts as that many -v.
struct OptionWord {
  std::string name;                     // "--port", "-t"
  std::optional<std::string> attached;  // its value, when the argument carries one
  int verbosity = 0;                    // for a run of v's: how many; name is empty
};
OptionWord readOptionWord(const std::string& arg);

// What -h, -V and -v set.
struct CommonOptions {
  int verbosity = 0;  // how many -v
  bool help = false;
  bool showVersion = false;
};

enum class Taken { No, Yes, Refused };
// Takes `word` when it is -h/--help, -V/--version, -v/--verbose or a run of
// v's; Refused, with why in `error`, for one of those given a value.
Taken takeCommonOption(const OptionWord& word, CommonOptions& options, std::string& error);
