// tq615rigd: the TQ615 radio for every program that speaks the rigctld
// network protocol, through the block that the radio's driver publishes.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/standard_streams.h"
#include "rigd/net_platform.h"
#include "rigd/radio_link.h"
#include "rigd/rigd_options.h"
#include "rigd/server.h"

namespace {

void say(const std::string& text) {
  net::writeError("tq615rigd: " + text);
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::keepStandardStreamsOpen();
  const ParsedRigdOptions parsed = parseRigdOptions({argv + 1, argv + argc});
  if (!parsed.options) {
    say(parsed.error + "; tq615rigd --help lists the options");
    return 1;
  }
  const RigdOptions& options = *parsed.options;
  if (options.help || options.showVersion) {
    std::fputs(options.help ? kRigdUsage : kRigdVersion, stdout);
    return 0;
  }

  net::start();
  std::vector<net::Socket> listeners;
  std::string why;
  if (!net::listen(options.address.c_str(), options.port, listeners, why)) {
    say(why);
    return 1;
  }
  RadioLink link(say);
  serve(listeners, [&link] { return link.radio(); });
}
