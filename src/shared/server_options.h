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

// The deadline of a set, in ms: long enough for a radio to retune, short
// enough that a client's own time-out never comes first.
inline constexpr int kMinSetTimeoutMs = 10;
inline constexpr int kMaxSetTimeoutMs = 60000;

// --set-timeout's value: whole milliseconds within those limits; none, with
// why in `error`, for anything else. `name` is the option as given.
std::optional<int> readSetTimeout(const std::string& name, const std::string& value,
                                  std::string& error);

enum class Taken { No, Yes, Refused };
// Takes `word` when it is -h/--help, -V/--version, -v/--verbose or a run of
// v's; Refused, with why in `error`, for one of those given a value.
Taken takeCommonOption(const OptionWord& word, CommonOptions& options, std::string& error);
