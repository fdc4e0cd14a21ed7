#include "cat/cat_protocol.h"

#include <cstdio>

namespace {

int catMode(std::int32_t mode) {
  switch (mode) {
    case ModeFm:
      return 4;
    case ModeFsk:
      return 6;
    case ModeAfsk:
      return 9;
    default:
      return 0;
  }
}

std::optional<std::int32_t> blockMode(char code) {
  switch (code) {
    case '4':
      return ModeFm;
    case '6':
      return ModeFsk;
    case '9':
      return ModeAfsk;
    default:
      return std::nullopt;
  }
}

CatView viewOf(const ControlBlock& block) {
  return {block.frequency, block.shift, block.mode, block.power,
          (block.indicators & IndicatorT) != 0};
}

std::string ifAnswer(const CatView& view) {
  char text[64];
  const int shift = view.shift == 0 ? 0 : view.shift > 0 ? 1 : 2;
  std::snprintf(text, sizeof text, "IF%011u     +000000000%d%d000000%d;", view.frequency,
                view.transmitting ? 1 : 0, catMode(view.mode), shift);
  return text;
}

bool digits(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// Answers one command; a set may leave a request waiting.
std::string answer(CatSession& session, Rig& rig, std::string_view command, std::int64_t nowMs) {
  if (command.size() < 2) return "?;";
  const std::string_view name = command.substr(0, 2);
  const std::string_view args = command.substr(2);
  if (name == "ID" && args.empty()) return "ID019;";
  if (name == "AI") {
    if (args.empty()) return "AI" + std::to_string(session.autoInformation) + ";";
    if (args.size() == 1 && args[0] >= '0' && args[0] <= '2') {
      session.autoInformation = args[0] - '0';
      session.reported.reset();
      return "";
    }
    return "?;";
  }
  ControlBlock* block = rig.source();
  if (name == "PS" && args.empty()) return block != nullptr ? "PS1;" : "PS0;";
  if (block == nullptr) return "?;";
  const auto set = [&](RadioRequest request) -> std::string {
    if (startSet(*block, request)) return "";
    session.pending = CatSet{request, nowMs + rig.setTimeoutMs, std::string(command)};
    return "";
  };
  char text[32];
  if ((name == "FA" || name == "FB") && args.empty()) {
    std::snprintf(text, sizeof text, "%.2s%011u;", name.data(), block->frequency);
    return text;
  }
  if (name == "FA" && digits(args, 11)) {
    return set({RequestField::Frequency, static_cast<std::int64_t>(number(args))});
  }
  if ((name == "FR" || name == "FT") && args.empty()) return std::string(name) + "0;";
  if ((name == "FR" || name == "FT") && args == "0") return "";
  if (name == "IF" && args.empty()) return ifAnswer(viewOf(*block));
  if (name == "MD" && args.empty()) return "MD" + std::to_string(catMode(block->mode)) + ";";
  if (name == "MD" && args.size() == 1) {
    const std::optional<std::int32_t> mode = blockMode(args[0]);
    if (!mode) return "?;";
    return set({RequestField::Mode, *mode});
  }
  if (name == "PC" && args.empty()) {
    std::snprintf(text, sizeof text, "PC%03d;", powerWatts(block->power));
    return text;
  }
  if (name == "PC" && digits(args, 3)) {
    return set({RequestField::Power, powerForWatts(static_cast<double>(number(args)))});
  }
  if (name == "SM" && args == "0") {
    std::snprintf(text, sizeof text, "SM0%04d;", block->level * 30 / 255);
    return text;
  }
  if (name == "BY" && args.empty()) {
    return (block->indicators & (IndicatorS | IndicatorC)) != 0 ? "BY10;" : "BY00;";
  }
  if (name == "RX" && args.empty()) return "RX0;";
  if (name == "SA" && args.empty()) return "SA0000000;";
  if (name == "OS" && args.empty()) {
    return std::string("OS") + (block->shift == 0 ? '0' : block->shift > 0 ? '1' : '2') + ";";
  }
  if (name == "OS" && args.size() == 1 && args[0] >= '0' && args[0] <= '2') {
    const ShiftDirection direction = args[0] == '0'   ? ShiftDirection::None
                                     : args[0] == '1' ? ShiftDirection::Up
                                                      : ShiftDirection::Down;
    return set(shiftRequest(rig, block->shift, direction));
  }
  if (name == "OF" && args.empty()) {
    std::snprintf(text, sizeof text, "OF%09u;", repeaterOffset(rig, block->shift));
    return text;
  }
  if (name == "OF" && digits(args, 9)) {
    const std::optional<RadioRequest> request =
        offsetRequest(rig, block->shift, static_cast<std::uint32_t>(number(args)));
    return request ? set(*request) : "";
  }
  return "?;";
}

}  // namespace

void serveCat(CatSession& session, Rig& rig, std::int64_t nowMs, std::string& answers,
              const CatTrace* trace) {
  if (session.pending) {
    const SetOutcome outcome =
        settleSet(rig.source(), session.pending->request, session.pending->deadlineMs, nowMs);
    if (outcome == SetOutcome::Waiting) return;
    const std::string said = outcome == SetOutcome::Done ? "" : "?;";
    answers += said;
    if (trace != nullptr) (*trace)(session.pending->command, said);
    session.pending.reset();
  }
  while (!session.pending) {
    const std::size_t end = session.input.find(';');
    if (end == std::string::npos) {
      if (session.input.size() > kMaxCatCommandBytes) {
        session.input.clear();
        session.discarding = true;
      }
      return;
    }
    std::string command = session.input.substr(0, end);
    session.input.erase(0, end + 1);
    if (session.discarding) {
      session.discarding = false;
      continue;
    }
    std::string said = answer(session, rig, command, nowMs);
    answers += said;
    if (trace != nullptr && !session.pending) (*trace)(command + ";", said);
  }
}

void feedCat(CatSession& session, std::string_view bytes, Rig& rig, std::int64_t nowMs,
             std::string& answers, const CatTrace* trace) {
  session.input.append(bytes);
  serveCat(session, rig, nowMs, answers, trace);
}

std::optional<std::int64_t> catSetDeadline(const CatSession& session) {
  if (!session.pending) return std::nullopt;
  return session.pending->deadlineMs;
}

void reportChanges(CatSession& session, Rig& rig, std::string& answers) {
  if (session.autoInformation == 0) return;
  const ControlBlock* block = rig.source();
  if (block == nullptr) return;
  const CatView view = viewOf(*block);
  if (session.reported && *session.reported == view) return;
  const bool first = !session.reported;
  session.reported = view;
  if (!first) answers += ifAnswer(view);
}
