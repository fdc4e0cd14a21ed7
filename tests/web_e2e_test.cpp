// tq615web beside the real stand-in, over HTTP on the loopback address: the
// state, the event stream, sets and keys, the token, and what it does with
// clients that send too much, too slowly, nonsense, or come by the thousand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tcp_client.h"
#include "support/terminal.h"
#include "support/web_client.h"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Whether this was built with the sanitizers, as the sanitize preset builds the
// tests and the programs alike: their runtime takes memory and descriptors of
// its own beside the program's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ615_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TQ615_SANITIZED)
#define TQ615_SANITIZED
#endif
#ifdef TQ615_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The next event of a stream, its JSON; none when none came in time.
std::optional<Json> nextEvent(TcpClient& stream, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string line = stream.receiveLine(patience);
    if (line.empty()) return std::nullopt;
    if (line.starts_with("data: ")) return Json::parse(line.substr(6));
  }
  return std::nullopt;
}

std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

class WebTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(blockPublished()) << kNameTaken;
    standIn = std::make_unique<StandIn>();
    ASSERT_TRUE(standIn->published());
    web = launchWeb();
    ASSERT_NE(web.port, 0) << web.session->output();
  }

  HttpReply get(const std::string& target) { return askWeb(web.port, httpRequest("GET", target)); }
  HttpReply patch(const std::string& body) {
    return askWeb(web.port, jsonRequest("PATCH", "/api/v1/radio", body));
  }

  std::unique_ptr<StandIn> standIn;
  StartedWeb web;
};

TEST_F(WebTest, ShowsTheRadioAndFollowsAChangeOnTheEventStream) {
  HttpReply reply = get("/api/v1/radio");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers["cache-control"], "no-store");
  const Json state = Json::parse(reply.body);
  EXPECT_EQ(state["driver"], true);
  EXPECT_TRUE(state["frequency"].is_number_unsigned());

  TcpClient stream(web.port);
  ASSERT_TRUE(stream.send(httpRequest("GET", "/api/v1/events")));
  const std::optional<Json> first = nextEvent(stream);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, state);

  reply = patch(R"({"frequency":145500000,"mode":"FSK"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The radio takes the two requests at once or one after the other.
  std::optional<Json> event = nextEvent(stream);
  while (event && ((*event)["frequency"] != 145500000 || (*event)["mode"] != "FSK")) {
    event = nextEvent(stream);
  }
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, Json::parse(reply.body));
  // Nothing changes: nothing more is sent but the keep-alive, 15 s on.
  EXPECT_EQ(stream.receive(4096, 500ms).find("data:"), std::string::npos);
}

TEST_F(WebTest, AnswersASetOnceDoneRefusedAtTheDeadlineAndWithoutADriver) {
  HttpReply reply = patch(R"({"frequency":438500000,"power":"medium","shift":-7600000})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json state = Json::parse(reply.body);
  EXPECT_EQ(state["frequency"], 438500000);
  EXPECT_EQ(state["power"], "medium");
  EXPECT_EQ(state["watts"], 10);
  EXPECT_EQ(state["shift"], -7600000);

  // Outside the bands the stand-in refuses it.
  reply = patch(R"({"frequency":100000000})");
  ASSERT_EQ(reply.status, 409) << reply.body;
  Json refusal = Json::parse(reply.body);
  EXPECT_EQ(refusal["refused"], Json::array({"frequency"}));
  EXPECT_EQ(refusal["radio"]["frequency"], 438500000);

  reply = patch(R"({"shift":1000})");
  EXPECT_EQ(reply.status, 400) << reply.body;

  reply = askWeb(web.port, jsonRequest("POST", "/api/v1/keys", R"({"key":"up"})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["frequency"], 438525000);
  reply = askWeb(web.port, jsonRequest("POST", "/api/v1/keys", R"({"key":"pageup"})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["shift"], -1600000);

  standIn.reset();
  reply = patch(R"({"mode":"FM"})");
  EXPECT_EQ(reply.status, 503) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["radio"], Json::parse(R"({"driver":false})"));
  EXPECT_EQ(get("/api/v1/radio").body, R"({"driver":false})");

  // The driver comes back: the radio is there again.
  standIn = std::make_unique<StandIn>();
  ASSERT_TRUE(standIn->published());
  EXPECT_EQ(Json::parse(get("/api/v1/radio").body)["driver"], true);
}

TEST_F(WebTest, ServesThePageCompressedWithItsSecurityHeaders) {
  HttpReply reply = get("/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(reply.headers["content-security-policy"].find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_NE(reply.body.find("<html"), std::string::npos);
  reply = askWeb(web.port, httpRequest("GET", "/app.js", {"Accept-Encoding: gzip, deflate"}));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-encoding"], "gzip");
  EXPECT_TRUE(reply.body.starts_with("\x1f\x8b"));
  const HttpReply again =
      askWeb(web.port, httpRequest("GET", "/app.js", {"If-None-Match: " + reply.headers["etag"]}));
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
}

TEST_F(WebTest, RefusesWhatIsTooLongAndLetsGoWhatIsTooSlowOrNoHttp) {
  HttpReply reply =
      askWeb(web.port, httpRequest("GET", "/api/v1/radio", {"X-Long: " + std::string(9000, 'a')}));
  EXPECT_EQ(reply.status, 431);
  reply = askWeb(web.port, jsonRequest("PATCH", "/api/v1/radio",
                                       R"({"mode":"FM","pad":")" + std::string(5000, ' ') + "\"}"));
  EXPECT_EQ(reply.status, 413);
  EXPECT_TRUE(Json::parse(reply.body).contains("error"));

  TcpClient garbage(web.port);
  ASSERT_TRUE(garbage.send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
  EXPECT_TRUE(garbage.readToEnd(kPatience).has_value());

  // A viewer meanwhile: the stream is kept open by a comment every 15 s.
  TcpClient stream(web.port);
  ASSERT_TRUE(stream.send(httpRequest("GET", "/api/v1/events")));
  ASSERT_TRUE(nextEvent(stream));

  // Half a request, then nothing: let go within its ten seconds and a little.
  TcpClient slow(web.port);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(slow.send("GET /api/v1/radio HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  EXPECT_TRUE(slow.readToEnd(15s).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);

  // Meanwhile, and after, others are served.
  EXPECT_EQ(get("/api/v1/radio").status, 200);
  std::string line;
  while (line != ": keep-alive\n") {
    line = stream.receiveLine(8s);
    if (line.empty()) break;
  }
  EXPECT_EQ(line, ": keep-alive\n");
  EXPECT_LE(std::chrono::steady_clock::now() - start, 16s);
}

TEST_F(WebTest, AThousandConnectionsNeitherLockOutANewClientNorTakeItsMemory) {
  std::vector<std::unique_ptr<TcpClient>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<TcpClient>(web.port));
    ASSERT_TRUE(idle.back()->connected());
    // Some of them with half a request.
    if (i % 2 == 0) idle.back()->send("GET /api/v1/radio HTTP/1.1\r\nHost: 127.0.0.1\r\nX: ");
  }
  const HttpReply reply = get("/api/v1/radio");
  EXPECT_EQ(reply.status, 200);
  std::ifstream status("/proc/" + std::to_string(web.session->pid()) + "/status");
  std::string line;
  long rssKiB = -1;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) rssKiB = std::atol(line.c_str() + 6);
  }
  EXPECT_GT(rssKiB, 0);
  // The sanitizers' shadow memory is none of the program's.
  if (!kSanitized) {
    EXPECT_LE(rssKiB, 16 * 1024);
  }
}

// Clients that wait while it has no descriptor for them cost it no processor
// time, and are served as soon as descriptors come free.
TEST_F(WebTest, OutOfDescriptorsItWaitsWithoutSpinning) {
  // UBSan reads an object's type, the first time it meets it, through a pipe:
  // with no descriptor left it reports the virtual call on it as undefined.
  if (kSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  const rlimit few{16, 16};
  ASSERT_EQ(prlimit(web.session->pid(), RLIMIT_NOFILE, &few, nullptr), 0) << std::strerror(errno);
  std::vector<std::unique_ptr<TcpClient>> clients;
  for (int i = 0; i < 24; ++i) {
    clients.push_back(std::make_unique<TcpClient>(web.port));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  EXPECT_TRUE(web.session->waitForText("out of descriptors")) << web.session->output();
  const long before = processorTicks(web.session->pid());
  std::this_thread::sleep_for(1s);
  // A loop that kept trying would have taken the whole second.
  EXPECT_LT(processorTicks(web.session->pid()) - before, sysconf(_SC_CLK_TCK) / 5);

  clients.erase(clients.begin(), clients.begin() + 16);
  for (auto& client : clients) {
    ASSERT_TRUE(client->send(httpRequest("GET", "/api/v1/radio")));
    EXPECT_EQ(parseReply(client->receive(1 << 16, kPatience)).status, 200);
  }
}

class WebTokenTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(blockPublished()) << kNameTaken;
    const ProgramResult made = runProgram({TQ615WEB_PATH, "--new-token", tokenFile}, kPatience);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct stat status {};
    ASSERT_EQ(stat(tokenFile.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::ifstream file(tokenFile);
    std::getline(file, token);
    EXPECT_EQ(token.size(), 64u);
  }
  void TearDown() override { unlink(tokenFile.c_str()); }

  std::string tokenFile = tempPath("tq615web-token");
  std::string token;
};

TEST_F(WebTokenTest, WithATokenEveryClientNeedsItOrASession) {
  StandIn standIn;
  ASSERT_TRUE(standIn.published());
  const StartedWeb web = launchWeb({"--token-file", tokenFile});
  ASSERT_NE(web.port, 0) << web.session->output();

  // Loopback is no exception: a proxy in front would be on it too.
  EXPECT_EQ(askWeb(web.port, httpRequest("GET", "/api/v1/radio")).status, 401);
  EXPECT_EQ(askWeb(web.port, httpRequest("GET", "/api/v1/events")).status, 401);
  EXPECT_EQ(askWeb(web.port, httpRequest("GET", "/")).status, 200);
  const std::string bearer = "Authorization: Bearer " + token;
  EXPECT_EQ(askWeb(web.port, httpRequest("GET", "/api/v1/radio", {bearer})).status, 200);
  EXPECT_EQ(askWeb(web.port, jsonRequest("PATCH", "/api/v1/radio", R"({"power":"high"})", {bearer}))
                .status,
            200);

  HttpReply opened =
      askWeb(web.port, jsonRequest("POST", "/api/v1/session", R"({"token":")" + token + "\"}"));
  ASSERT_EQ(opened.status, 204);
  const std::string cookie = opened.headers["set-cookie"];
  ASSERT_TRUE(cookie.starts_with("tq615web_session=")) << cookie;
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  const std::string sent = "Cookie: " + cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(askWeb(web.port, httpRequest("GET", "/api/v1/radio", {sent})).status, 200);

  // Five wrong tokens, and even the right one waits.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(askWeb(web.port, httpRequest("GET", "/api/v1/radio",
                                           {"Authorization: Bearer " + std::string(64, '0')}))
                  .status,
              401);
  }
  EXPECT_EQ(askWeb(web.port, httpRequest("GET", "/api/v1/radio", {bearer})).status, 429);
  EXPECT_TRUE(web.session->waitForText("wrong tokens within a minute"));
}

TEST_F(WebTokenTest, RefusesToStartBeyondLoopbackWithoutATokenOrOnAFileOthersCanRead) {
  ProgramResult result = runProgram({TQ615WEB_PATH, "-l", "0.0.0.0:0"}, kPatience);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("--token-file"), std::string::npos) << result.err;

  ASSERT_EQ(chmod(tokenFile.c_str(), 0640), 0);
  result = runProgram({TQ615WEB_PATH, "-l", "127.0.0.1:0", "--token-file", tokenFile}, kPatience);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("chmod 600"), std::string::npos) << result.err;

  std::ofstream(tokenFile) << "short\n";
  ASSERT_EQ(chmod(tokenFile.c_str(), 0600), 0);
  result = runProgram({TQ615WEB_PATH, "-l", "127.0.0.1:0", "--token-file", tokenFile}, kPatience);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("hexadecimal digits"), std::string::npos) << result.err;

  // Read-only, nobody can set anything, and no token is needed.
  StandIn standIn;
  ASSERT_TRUE(standIn.published());
  const StartedWeb web = launchWeb({"--read-only"});
  ASSERT_NE(web.port, 0) << web.session->output();
  EXPECT_EQ(askWeb(web.port, httpRequest("GET", "/api/v1/radio")).status, 200);
  EXPECT_EQ(askWeb(web.port, jsonRequest("PATCH", "/api/v1/radio", R"({"mode":"FM"})")).status,
            403);
}

}  // namespace
