#include "sim/taken_block.h"

namespace {

// More holders than this are counted, not named: the refusal stays one line.
inline constexpr std::size_t kHoldersNamed = 4;

std::string quoted(const char* name) {
  return std::string("\"") + name + "\"";
}

std::string described(const BlockHolder& holder) {
  const std::string pid = "pid " + std::to_string(holder.pid);
  return holder.name.empty() ? pid : holder.name + " (" + pid + ")";
}

std::string processes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " process" : " processes");
}

// "a", "a and b", "a, b and c", "a, b, c, d and 2 more".
std::string listed(const std::vector<BlockHolder>& holders) {
  const std::size_t named = holders.size() > kHoldersNamed ? kHoldersNamed : holders.size();
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < named; ++i) parts.push_back(described(holders[i]));
  if (holders.size() > named) parts.push_back(std::to_string(holders.size() - named) + " more");
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

ReplaceVerdict refuse(const std::string& why) {
  return {false, why + ", so --replace leaves it alone"};
}

}  // namespace

ReplaceVerdict judgeTakenBlock(const char* name, const TakenBlockSurvey& survey) {
  const std::string block = "the block " + quoted(name);
  if (!survey.opened) {
    return refuse("tq615sim may not open " + block + " to see who holds it (another user's?)");
  }
  if (!survey.holders.empty()) return refuse(block + " is in use by " + listed(survey.holders));
  if (survey.heldElsewhere == true) {
    return refuse(block + " is held by a process that tq615sim cannot see" +
                  (survey.unreadable > 0 ? " (another user's?)" : ""));
  }
  if (survey.heldElsewhere == false) return {true, ""};
  // The system gives no answer of its own: only a look at every process will do.
  if (!survey.processesListed) {
    return refuse("cannot tell whether a running program holds " + block +
                  ": the running processes cannot be listed");
  }
  if (survey.unreadable > 0) {
    return refuse("cannot tell whether a running program holds " + block + ": " +
                  processes(survey.unreadable) +
                  " of other users may not be looked into, and the system does not say");
  }
  return {true, ""};
}

std::string staleBlockKeptMessage(const char* name) {
  return "nobody holds the block " + quoted(name) +
         ", but the system does not let tq615sim remove it (another user's?)";
}

std::string nameTakenMessage(const char* name, bool namesRemovable, bool replaceAsked) {
  const std::string taken =
      "the block " + quoted(name) + " already exists: a driver or another tq615sim publishes it";
  if (!namesRemovable) {
    // Nothing removes a name there: a block goes with the last program that holds it.
    return taken +
           ", or programs still hold the block of a tq615sim that was ended from outside: "
           "restart the bridge, or end the programs that hold it";
  }
  if (replaceAsked) return taken;
  return taken + " (--replace removes it if no running program holds it)";
}
