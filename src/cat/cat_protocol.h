// The Kenwood TS-2000's PC control commands over the driver's block: bytes
// from the serial line in, answers out. No device and no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "control_block.h"
#include "radio_semantics.h"

inline constexpr std::size_t kMaxCatCommandBytes = 64;

struct CatView {
  std::uint32_t frequency = 0;
  std::int32_t shift = 0;
  std::int32_t mode = 0;
  std::int32_t power = 0;
  bool transmitting = false;
  bool operator==(const CatView&) const = default;
};

struct CatSet {
  RadioRequest request;
  std::int64_t deadlineMs = 0;
  std::string command;
};

struct CatSession {
  std::string input;
  int autoInformation = 0;
  std::optional<CatSet> pending;
  std::optional<CatView> reported;
  bool discarding = false;
};

using CatTrace = std::function<void(std::string_view command, std::string_view answers)>;

void serveCat(CatSession& session, Rig& rig, std::int64_t nowMs, std::string& answers,
              const CatTrace* trace = nullptr);
void feedCat(CatSession& session, std::string_view bytes, Rig& rig, std::int64_t nowMs,
             std::string& answers, const CatTrace* trace = nullptr);
std::optional<std::int64_t> catSetDeadline(const CatSession& session);
void reportChanges(CatSession& session, Rig& rig, std::string& answers);
