// Test support: a driver that carries out each new request at once, as the
// real one does after its latency, on a thread of its own for as long as it
// lives. Requests it finds already there when it is made are old ones.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "shared/control_block.h"

class FollowingDriver {
 public:
  // The requests already there are read here, before any set can follow.
  // It looks at the block every `pause`.
  explicit FollowingDriver(ControlBlock& block,
                           std::chrono::microseconds pause = std::chrono::microseconds(200))
      : thread_([this, &block, pause, frequency = std::uint32_t{block.setFrequency},
                 shift = std::int32_t{block.setShift}, mode = std::int32_t{block.setMode},
                 power = std::int32_t{block.setPower}]() mutable {
          while (!stop_) {
            if (const std::uint32_t asked = block.setFrequency; asked != frequency) {
              block.frequency = frequency = asked;
            }
            if (const std::int32_t asked = block.setShift; asked != shift) {
              block.shift = shift = asked;
            }
            if (const std::int32_t asked = block.setMode; asked != mode) block.mode = mode = asked;
            if (const std::int32_t asked = block.setPower; asked != power) {
              block.power = power = asked;
            }
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~FollowingDriver() {
    stop_ = true;
    thread_.join();
  }
  FollowingDriver(const FollowingDriver&) = delete;
  FollowingDriver& operator=(const FollowingDriver&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
