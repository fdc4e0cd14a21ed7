// What the serving programs' command lines share: each argument read as
// getopt and getopt_long read it, and the options every one of them takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shared/radio_semantics.h"

// One argument that starts with '-': "--name=value", "-xVALUE" ("-t4532"), or
// a run of v's ("-vv"), which counts as that many -v.
struct OptionWord {
  std::string name;                     // "--port", "-t"
  std::optional<std::string> attached;  // its value, when the argument carries one
  int verbosity = 0;                    // for a run of v's: how many; name is empty
};
OptionWord readOptionWord(const std::string& arg);

// The deadline of a set, in ms: long enough for a radio to retune, short
// enough that a client's own time-out never comes first.
inline constexpr int kMinSetTimeoutMs = 10;
inline constexpr int kMaxSetTimeoutMs = 60000;

// What -h, -V, -v and --set-timeout set.
struct CommonOptions {
  int verbosity = 0;  // how many -v
  bool help = false;
  bool showVersion = false;
  int setTimeoutMs = kDefaultSetTimeoutMs;
};

enum class Taken { No, Yes, Refused };
// Takes `word`, read from args[i], when it is -h/--help, -V/--version,
// -v/--verbose, a run of v's, or --set-timeout with its value attached or in
// the next argument (then `i` moves on to it); Refused, with why in `error`,
// for a value missing, unwanted or out of range.
Taken takeCommonOption(const OptionWord& word, const std::vector<std::string>& args, std::size_t& i,
                       CommonOptions& options, std::string& error);

// A whole decimal number from `low` to `high`, and nothing else.
std::optional<int> wholeNumber(const std::string& text, int low, int high);
