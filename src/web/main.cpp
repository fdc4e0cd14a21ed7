// tq615web: the TQ615 radio in a browser, and for programs over HTTP and
// JSON, through the block that the radio's driver publishes.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/standard_streams.h"
#include "shared/log.h"
#include "shared/radio_link.h"
#include "shared/time_stamp.h"
#include "web/page_files.h"
#include "web/web_gate.h"
#include "web/web_options.h"
#include "web/web_platform.h"
#include "web/web_server.h"

namespace {

// Random bytes in a new token: 256 bits, twice what is needed.
constexpr std::size_t kNewTokenBytes = 32;

// Exit status 1 only when no token was written; the preset reason is what gets reported when the
// system gives no random bytes, since writeSecretFile is then never called.
int writeNewToken(const std::string& path) {
  const std::optional<std::string> bytes = webplatform::randomBytes(kNewTokenBytes);
  std::string why = "no random bytes from the system";
  std::string caution;
  if (!bytes || !webplatform::writeSecretFile(path, tokenText(*bytes), why, caution)) {
    platform::writeError("tq615web: cannot write a token to \"" + path + "\": " + why);
    return 1;
  }
  // A caution still means the token was written, so it goes to the error stream while the status
  // stays 0.
  if (!caution.empty()) {
    platform::writeError("tq615web: a new token is in \"" + path + "\", but " + caution);
    return 0;
  }
  std::printf("tq615web: a new token is in \"%s\", readable by you alone\n", path.c_str());
  return 0;
}

// The reason for refusal comes from whichever of reading the file or parsing its text failed; a
// caution alone only warns, and the token is still returned.
std::optional<std::string> tokenFrom(const std::string& path) {
  std::string why;
  std::string caution;
  std::optional<std::string> text = webplatform::readSecretFile(path, why, caution);
  std::optional<std::string> token;
  if (text) token = readToken(*text, why);
  if (!token) {
    platform::writeError("tq615web: will not use the token file \"" + path + "\": " + why);
  } else if (!caution.empty()) {
    platform::writeError("tq615web: warning: the token file \"" + path + "\": " + caution);
  }
  return token;
}

}  // namespace

int main(int argc, char* argv[]) {
  platform::keepStandardStreamsOpen();
  // Options are every argument after the program's name; on a parse error nothing else runs.
  const ParsedWebOptions parsed = parseWebOptions({argv + 1, argv + argc});
  if (!parsed.options) {
    platform::writeError("tq615web: " + parsed.error + "; tq615web --help lists the options");
    return 1;
  }
  const WebOptions& options = *parsed.options;
  if (options.help || options.showVersion) {
    std::fputs(options.help ? kWebUsage : kWebVersion, stdout);
    return 0;
  }
  // Writing a new token ends the run before any serving starts.
  if (options.newTokenFile) return writeNewToken(*options.newTokenFile);
  // Without a token file the token stays empty.
  std::string token;
  if (options.tokenFile) {
    const std::optional<std::string> read = tokenFrom(*options.tokenFile);
    if (!read) return 1;
    token = *read;
  }

  // From here on the log never holds up serving, whoever does not read it.
  const Log log(options.verbosity, timeStampNow, [](std::string_view bytes) {
    return platform::writeErrorNow(bytes.data(), bytes.size());
  });
  // Each change the link reports is logged at the kQuiet level.
  RadioLink link([&log](const std::string& change) { log.say(kQuiet, change); });
  // The rig reaches the radio only by calling this lambda, which asks the link each time.
  Rig rig{[&link] { return link.radio(); }, options.setTimeoutMs};
  std::string why;
  const int status = serveWeb(options, token, rig, kPageFiles, log, why);
  if (status != 0) platform::writeError("tq615web: " + why);
  return status;
}
