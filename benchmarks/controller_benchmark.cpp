// What the controller costs while it watches: the idle wake-ups, one drawing,
// and decoding a burst of typed keys.
#include <benchmark/benchmark.h>

#include <string>

#include "key_decoder.h"
#include "monitor.h"
#include "status_line.h"
#include "support/example_radio.h"

namespace {

ControlBlock radio() {
  ControlBlock block{};
  showExampleRadio(block);
  return block;
}

// Each iteration is one pass that wakes `idleWakes` times to an unchanged
// block before the driver changes its last watched byte.
void idleWakes(benchmark::State& run) {
  constexpr int kIdleWakes = 1000;
  ControlBlock block = radio();
  MonitorState state;
  int wakes = 0;
  const Console console{
      [] { return false; },
      [] { return 0; },
      [](const std::string& line) { benchmark::DoNotOptimize(line.data()); },
      [&](int) {
        if (++wakes % kIdleWakes == 0) {
          block.unused184[sizeof block.unused184 - 1] =
              static_cast<std::uint8_t>(wakes / kIdleWakes);
        }
      },
  };
  monitorPass(block, state, console);
  for (auto _ : run) monitorPass(block, state, console);
  run.SetItemsProcessed(wakes);
}
BENCHMARK(idleWakes);

void drawing(benchmark::State& run) {
  const ControlBlock block = radio();
  for (auto _ : run) benchmark::DoNotOptimize(formatStatusLine(block));
}
BENCHMARK(drawing);

void decodingArrows(benchmark::State& run) {
  const std::string burst = "\x1b[A\x1b[B\x1b[5~\x1bOCah";
  KeyDecoder decoder;
  for (auto _ : run) {
    for (char byte : burst) decoder.feed(static_cast<unsigned char>(byte));
    while (decoder.hasKey()) benchmark::DoNotOptimize(decoder.takeKey());
  }
  run.SetBytesProcessed(run.iterations() * static_cast<std::int64_t>(burst.size()));
}
BENCHMARK(decodingArrows);

}  // namespace

BENCHMARK_MAIN();
