// What the stand-in does about a block whose name is already taken: whether
// --replace may remove it, and what it says when it may not. A driver's block
// that the stand-in removed would cut the driver off from every program that
// opens the name afterwards, so only a block that nobody holds is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A process seen holding the block, mapped or open.
struct BlockHolder {
  std::int64_t pid = 0;
  std::string name;  // as the system names the process; empty when unknown
};

// What the system showed of the block that a taken name names.
struct TakenBlockSurvey {
  // The block could be opened to be looked at; when not, nothing below is known.
  bool opened = false;
  // The running processes could be listed at all.
  bool processesListed = false;
  std::vector<BlockHolder> holders;
  // Processes listed whose mappings and descriptors could not be read:
  // other users' processes, for one that is not root.
  std::size_t unreadable = 0;
  // The system's own answer, which covers every process of every user:
  // whether anyone but the stand-in has the block mapped or open. None where
  // the system gives no such answer.
  std::optional<bool> heldElsewhere;
};

struct ReplaceVerdict {
  bool remove = false;
  std::string refusal;  // when not removed: why, in one line
};

// A block is removed only when nobody holds it, as far as the stand-in can
// know; when it cannot tell, it is left alone.
ReplaceVerdict judgeTakenBlock(const char* name, const TakenBlockSurvey& survey);

// When the stand-in judged the block stale but the system did not let it go.
std::string staleBlockKeptMessage(const char* name);

// When the name is taken as the stand-in comes to publish its block.
// `namesRemovable`: the system removes a name on request (POSIX), rather than
// with the last holder of its object (Windows), where --replace cannot help.
std::string nameTakenMessage(const char* name, bool namesRemovable, bool replaceAsked);
