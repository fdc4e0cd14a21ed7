// tq615cat: the TQ615 radio on a serial line as a Kenwood TS-2000, for every
// program that controls a radio by its CAT commands, through the block that
// the radio's driver publishes.
#include <cstdio>
#include <string>
#include <string_view>

#include "cat/cat_options.h"
#include "cat/line_server.h"
#include "cat/serial_platform.h"
#include "platform/standard_streams.h"
#include "shared/log.h"
#include "shared/radio_link.h"
#include "shared/time_stamp.h"

int main(int argc, char* argv[]) {
  platform::keepStandardStreamsOpen();
  const ParsedCatOptions parsed = parseCatOptions({argv + 1, argv + argc});
  if (!parsed.options) {
    platform::writeError("tq615cat: " + parsed.error + "; tq615cat --help lists the options");
    return 1;
  }
  const CatOptions& options = *parsed.options;
  if (options.help || options.showVersion) {
    std::fputs(options.help ? kCatUsage : kCatVersion, stdout);
    return 0;
  }

  serial::start();
  const serial::Opened opened = options.pty ? serial::openPseudoTerminal(options.device)
                                            : serial::openDevice(options.device, options.speed);
  if (opened.line == nullptr) {
    platform::writeError("tq615cat: " + opened.why);
    return 1;
  }
  // From here on the log never holds up serving, whoever does not read it.
  const Log log(options.verbosity, timeStampNow, [](std::string_view bytes) {
    return platform::writeErrorNow(bytes.data(), bytes.size());
  });
  log.say(kConnections,
          options.pty
              ? "serving the pseudo-terminal " + opened.name + " as " + options.device
              : "serving " + opened.name + " at " + std::to_string(options.speed) + " baud, 8N1");
  RadioLink link([&log](const std::string& change) { log.say(kQuiet, change); });
  Rig rig{[&link] { return link.radio(); }, options.setTimeoutMs};
  rig.attachments = [&link] { return link.attachments(); };
  const std::string why = serveLine(*opened.line, rig, log);
  serial::close(opened.line);
  log.say(kQuiet, why);
  log.flush();
  return 1;
}
