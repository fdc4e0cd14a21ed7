// Throws arbitrary HTTP requests, as tq615web's server reads them, at its
// interface, over a radio whose state and whose driver's coming and going
// come from the input too, and follows each set to its answer.
//
// An input is a header, then the request:
//   bytes 0-16   the driver's coming and going and the radio, as
//                fuzzed_radio.h reads them (the sizes of reads go unused)
//   byte 17      at which of its looks the driver carries out a waiting set:
//                bit n for look n, mod 8
//   byte 18      bit 0: a token is required; bit 1: read-only
// then the method, target, Host, Origin, Content-Type, Authorization, Cookie
// and body, separated by NUL bytes. Beside crashes and sanitizer reports, a
// broken rule below is a finding too.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzed_radio.h"
#include "web/web_api.h"
#include "web/web_gate.h"

namespace {

using namespace fuzzed;
using Json = nlohmann::json;

constexpr std::size_t kHeaderBytes = 19;
// Short, so that a set that waits it out costs few looks.
constexpr int kSetTimeoutMs = 20;
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

const std::array<PageFile, 3> kPage = {{
    {"/", "text/html; charset=utf-8", "<html>", "", "\"1\""},
    {"/app.js", "text/javascript; charset=utf-8", "", "", "\"2\""},
    {"/style.css", "text/css; charset=utf-8", "", "", "\"3\""},
}};

WebRequest readRequest(std::string_view bytes) {
  std::array<std::string, 8> fields;
  for (std::string& field : fields) {
    const std::size_t end = std::min(bytes.find('\0'), bytes.size());
    field = bytes.substr(0, end);
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
  }
  WebRequest request;
  request.method = fields[0];
  request.target = fields[1];
  request.host = fields[2];
  request.origin = fields[3];
  request.contentType = fields[4];
  request.authorization = fields[5];
  request.cookie = fields[6];
  request.body = fields[7];
  request.peer = "192.0.2.1";
  return request;
}

std::array<std::uint32_t, 4> requests(const ControlBlock& block) {
  return {block.setFrequency, static_cast<std::uint32_t>(block.setShift),
          static_cast<std::uint32_t>(block.setMode), static_cast<std::uint32_t>(block.setPower)};
}

void checkAnswer(const WebAnswer& answer) {
  const HeaderList security = securityHeaders();
  for (const auto& header : security) {
    require(std::find(answer.headers.begin(), answer.headers.end(), header) != answer.headers.end(),
            "every answer carries the security headers");
  }
  if (answer.status < 400) return;
  const Json body = Json::parse(answer.body, nullptr, false);
  require(body.is_object() && body.contains("error") && body["error"].is_string(),
          "an error is a JSON object with its message");
}

bool isJson(const std::string& type) {
  std::string lower = type.substr(0, type.find(';'));
  lower.erase(
      std::remove_if(lower.begin(), lower.end(), [](char c) { return c == ' ' || c == '\t'; }),
      lower.end());
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "application/json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  const std::uint8_t* header = data;
  const WebRequest request = readRequest(
      std::string_view(reinterpret_cast<const char*>(data) + kHeaderBytes, size - kHeaderBytes));

  ControlBlock block;
  showRadio(block, header);
  FuzzedDriver driver{block, header};
  WebSettings settings;
  if ((header[18] & 1) != 0) settings.token = kToken;
  settings.readOnly = (header[18] & 2) != 0;
  settings.hostNames = {"localhost", "127.0.0.1"};
  settings.allowOrigins = {"https://dash.example.org"};
  int ids = 0;
  WebGate gate(settings, [&ids] { return std::to_string(++ids); });

  const std::array<std::uint32_t, 4> before = requests(block);
  const WebDecision decision = decide(request, gate, kPage, 0);
  require(requests(block) == before, "deciding writes nothing");
  const bool sets = decision.action == WebAction::Set || decision.action == WebAction::Key;
  if (!sets) {
    checkAnswer(decision.answer);
    requireOnlyRequestsWritten(block, header);
    require(requests(block) == before, "only a set or a key writes requests");
    return 0;
  }
  require(!settings.readOnly, "read-only, nothing is set");
  require(settings.token.empty() || request.authorization.find(kToken) != std::string::npos,
          "with a token, only a client that sends it sets anything");
  require(gate.knownHost(request.host), "only a request to a known host sets anything");
  require(isJson(request.contentType), "only JSON sets anything");
  require(request.origin.empty() || gate.sameOrAllowedOrigin(request.origin, request.host),
          "only the page's own or an allowed origin sets anything");

  std::int64_t nowMs = 0;
  ControlBlock* found = driver();
  const std::optional<WaitingSet> set = beginSet(found, decision, kSetTimeoutMs, nowMs);
  require(set.has_value() == (found != nullptr), "a set waits unless there is no driver");
  if (!set) {
    require(requests(block) == before, "without a driver nothing is written");
    require(setAnswer({SetOutcome::NoDriver, {}}, nullptr).status == 503, "no driver: 503");
    return 0;
  }
  require(!set->requests.empty() && set->requests.size() <= 4, "a set asks one to four fields");
  requireOnlyRequestsWritten(block, header);

  SetStanding standing = settleAll(found, *set, nowMs);
  unsigned looks = 0;
  while (standing.outcome == SetOutcome::Waiting) {
    require(nowMs <= kSetTimeoutMs, "a set waits no longer than its deadline");
    if ((header[17] >> (looks++ % 8) & 1) != 0) {
      for (const RadioRequest& asked : set->requests) showCarriedOut(block, asked);
    }
    ++nowMs;
    found = driver();
    standing = settleAll(found, *set, nowMs);
  }
  const WebAnswer answer = setAnswer(standing, found);
  checkAnswer(answer);
  switch (answer.status) {
    case 200:
      for (const RadioRequest& asked : set->requests) {
        require(radioShows(block, asked), "a set is answered 200 only once the radio shows it");
      }
      break;
    case 409:
      require(!standing.refused.empty(), "a refusal names what was refused");
      for (const RequestField field : standing.refused) {
        for (const RadioRequest& asked : set->requests) {
          require(asked.field != field || !radioShows(block, asked),
                  "a refusal names only what the radio does not show");
        }
      }
      break;
    case 503:
      break;
    default:
      require(false, "a set is answered 200, 409 or 503");
  }
  return 0;
}
