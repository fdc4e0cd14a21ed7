// The program's core alone, with a fake console and no system call: comparing
// the watched bytes with the snapshot, drawing the line, decoding typed keys.
// A real wake-up costs far more (system calls, a context switch); that shows
// only with the real program, in program_benchmark.
#include <benchmark/benchmark.h>

#include <string>

#include "ctl/key_decoder.h"
#include "ctl/monitor.h"
#include "ctl/status_line.h"
#include "support/example_radio.h"

namespace {

ControlBlock radio() {
  ControlBlock block{};
  showExampleRadio(block);
  return block;
}

// Each iteration is one pass that finds the block unchanged `kComparisons`
// times before the driver changes its last watched byte.
void comparingUnchangedBlock(benchmark::State& run) {
  constexpr int kComparisons = 1000;
  ControlBlock block = radio();
  MonitorState state;
  int comparisons = 0;
  const Console console{
      [] { return false; },
      [] { return 0; },
      [](const std::string& line) { benchmark::DoNotOptimize(line.data()); },
      [&](int) {
        if (++comparisons % kComparisons == 0) {
          block.unused184[sizeof block.unused184 - 1] =
              static_cast<std::uint8_t>(comparisons / kComparisons);
        }
      },
  };
  monitorPass(block, state, console);
  for (auto _ : run) monitorPass(block, state, console);
  run.SetItemsProcessed(comparisons);
}
BENCHMARK(comparingUnchangedBlock);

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
