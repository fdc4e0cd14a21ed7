// tq615rigd: the TQ615 radio for every program that speaks the rigctld
// network protocol, through the block that the radio's driver publishes.
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standard_streams.h"
#include "rigd/net_platform.h"
#include "rigd/rigd_options.h"
#include "rigd/server.h"
#include "shared/log.h"
#include "shared/radio_link.h"
#include "shared/time_stamp.h"

int main(int argc, char* argv[]) {
  platform::keepStandardStreamsOpen();
  const ParsedRigdOptions parsed = parseRigdOptions({argv + 1, argv + argc});
  if (!parsed.options) {
    platform::writeError("tq615rigd: " + parsed.error + "; tq615rigd --help lists the options");
    return 1;
  }
  const RigdOptions& options = *parsed.options;
  if (options.help || options.showVersion) {
    std::fputs(options.help ? kRigdUsage : kRigdVersion, stdout);
    return 0;
  }

  net::start();
  std::vector<net::Socket> listeners;
  std::vector<std::string> addresses;
  std::string why;
  if (!net::listen(options.address.c_str(), options.port, listeners, addresses, why)) {
    platform::writeError("tq615rigd: " + why);
    return 1;
  }
  // From here on the log never holds up serving, whoever does not read it.
  const Log log(options.verbosity, timeStampNow, [](std::string_view bytes) {
    return platform::writeErrorNow(bytes.data(), bytes.size());
  });
  // What a name such as localhost turned into, so a client knows what to give.
  log.say(kConnections, "listening on " + inWords(addresses));
  RadioLink link([&log](const std::string& change) { log.say(kQuiet, change); });
  Rig rig{[&link] { return link.radio(); }, options.setTimeoutMs};
  serve(listeners, rig, log);
}
