#include "web/web_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/example_radio.h"

namespace {

using Json = nlohmann::json;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

const std::array<PageFile, 3> kPage = {{
    {"/", "text/html; charset=utf-8", "<html>", "GZ<html>", "\"e1\""},
    {"/app.js", "text/javascript; charset=utf-8", "js", "GZjs", "\"e2\""},
    {"/style.css", "text/css; charset=utf-8", "css", "GZcss", "\"e3\""},
}};

std::optional<std::string> header(const WebAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

WebRequest request(std::string method, std::string target, std::string body = "") {
  WebRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.host = "127.0.0.1:8615";
  request.body = std::move(body);
  if (!request.body.empty()) request.contentType = "application/json";
  request.peer = "127.0.0.1";
  return request;
}

WebSettings settings(std::string token = "", bool readOnly = false) {
  WebSettings settings;
  settings.token = std::move(token);
  settings.readOnly = readOnly;
  settings.hostNames = {"localhost", "127.0.0.1", "::1", "radio.example.org"};
  settings.allowOrigins = {"https://dash.example.org"};
  return settings;
}

class WebApiTest : public testing::Test {
 protected:
  WebDecision decideNow(const WebRequest& request, std::int64_t nowMs = 1000) {
    return decide(request, gate, kPage, nowMs);
  }

  int ids = 0;
  WebGate gate{settings(), [this] { return "session" + std::to_string(++ids); }};
};

class TokenTest : public WebApiTest {
 protected:
  TokenTest() {
    gate = WebGate(settings(std::string(kToken)),
                   [this] { return "session" + std::to_string(++ids); });
  }
};

TEST_F(WebApiTest, RoutesEachPathAndMethod) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    WebAction action;
    int status;
    std::string allow;
  };
  for (const Case& c : {
           Case{"GET", "/api/v1/radio", "", WebAction::State, 200, ""},
           Case{"GET", "/api/v1/radio?x=1", "", WebAction::State, 200, ""},
           Case{"GET", "/api/v1/events", "", WebAction::Events, 200, ""},
           Case{"PATCH", "/api/v1/radio", R"({"mode":"FM"})", WebAction::Set, 200, ""},
           Case{"POST", "/api/v1/keys", R"({"key":"up"})", WebAction::Key, 200, ""},
           Case{"GET", "/api/v1/session", "", WebAction::Answer, 200, ""},
           Case{"GET", "/", "", WebAction::Answer, 200, ""},
           Case{"GET", "/app.js", "", WebAction::Answer, 200, ""},
           Case{"GET", "/style.css", "", WebAction::Answer, 200, ""},
           Case{"GET", "/index.html", "", WebAction::Answer, 404, ""},
           Case{"GET", "/api/v1", "", WebAction::Answer, 404, ""},
           Case{"GET", "/api/v2/radio", "", WebAction::Answer, 404, ""},
           Case{"GET", "/../etc/passwd", "", WebAction::Answer, 404, ""},
           Case{"POST", "/api/v1/radio", R"({"mode":"FM"})", WebAction::Answer, 405, "GET, PATCH"},
           Case{"DELETE", "/api/v1/radio", "", WebAction::Answer, 405, "GET, PATCH"},
           Case{"GET", "/api/v1/keys", "", WebAction::Answer, 405, "POST"},
           Case{"POST", "/api/v1/events", "", WebAction::Answer, 405, "GET"},
           Case{"DELETE", "/api/v1/session", "", WebAction::Answer, 405, "GET, POST"},
           Case{"POST", "/", "x", WebAction::Answer, 405, "GET"},
           Case{"get", "/api/v1/radio", "", WebAction::Answer, 405, "GET, PATCH"},
       }) {
    SCOPED_TRACE(c.method + " " + c.target);
    const WebDecision decision = decideNow(request(c.method, c.target, c.body));
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.answer.status, c.status);
    EXPECT_EQ(header(decision.answer, "Allow").value_or(""), c.allow);
    if (c.status >= 400) {
      EXPECT_TRUE(Json::parse(decision.answer.body).contains("error"));
    }
  }
}

TEST_F(WebApiTest, EveryAnswerCarriesTheSecurityHeadersAndTheApiIsNotCached) {
  for (const WebRequest& sent :
       {request("GET", "/api/v1/radio"), request("GET", "/"), request("GET", "/nothing"),
        request("PUT", "/api/v1/radio"), request("PATCH", "/api/v1/radio", "{"),
        request("GET", "/api/v1/events"), request("GET", "/api/v1/session")}) {
    SCOPED_TRACE(sent.method + " " + sent.target);
    const WebAnswer answer = decideNow(sent).answer;
    EXPECT_EQ(header(answer, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(header(answer, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(answer, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(answer, "X-Frame-Options"), "DENY");
    if (sent.target.starts_with("/api/")) {
      EXPECT_EQ(header(answer, "Cache-Control"), "no-store");
    }
  }
}

TEST_F(WebApiTest, ServesThePageCompressedWhereAcceptedAndRevalidated) {
  struct Case {
    std::string acceptEncoding;
    std::string ifNoneMatch;
    int status;
    std::string body;
  };
  for (const Case& c : {
           Case{"", "", 200, "js"},
           Case{"gzip", "", 200, "GZjs"},
           Case{"deflate, gzip;q=0.5", "", 200, "GZjs"},
           Case{"GZIP", "", 200, "GZjs"},
           Case{"*", "", 200, "GZjs"},
           Case{"gzip;q=0", "", 200, "js"},
           Case{"gzip;q=0.000", "", 200, "js"},
           Case{"br, deflate", "", 200, "js"},
           Case{"gzip", "\"e2\"", 304, ""},
           Case{"", "W/\"e2\"", 304, ""},
           Case{"", "\"x\", \"e2\"", 304, ""},
           Case{"gzip", "\"e1\"", 200, "GZjs"},
       }) {
    SCOPED_TRACE(c.acceptEncoding + " / " + c.ifNoneMatch);
    WebRequest sent = request("GET", "/app.js");
    sent.acceptEncoding = c.acceptEncoding;
    sent.ifNoneMatch = c.ifNoneMatch;
    const WebAnswer answer = decideNow(sent).answer;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(header(answer, "ETag"), "\"e2\"");
    EXPECT_EQ(header(answer, "Content-Encoding").has_value(), c.body.starts_with("GZ"));
    if (c.status == 200) {
      EXPECT_EQ(header(answer, "Content-Type"), "text/javascript; charset=utf-8");
    }
  }
}

TEST_F(WebApiTest, PatchTurnsEachFieldIntoItsRequest) {
  struct Case {
    std::string body;
    std::vector<RadioRequest> requests;
  };
  for (const Case& c : {
           Case{R"({"frequency":145500000})", {{RequestField::Frequency, 145500000}}},
           Case{R"({"frequency":0})", {{RequestField::Frequency, 0}}},
           Case{R"({"frequency":4294967295})", {{RequestField::Frequency, 4294967295}}},
           Case{R"({"shift":-1600000})", {{RequestField::Shift, -1600000}}},
           Case{R"({"shift":0})", {{RequestField::Shift, 0}}},
           Case{R"({"mode":"FSK"})", {{RequestField::Mode, ModeFsk}}},
           Case{R"({"mode":"AFSK"})", {{RequestField::Mode, ModeAfsk}}},
           Case{R"({"power":"medium"})", {{RequestField::Power, PowerMed}}},
           Case{R"({"power":"high","mode":"FM","shift":9400000,"frequency":438125000})",
                {{RequestField::Frequency, 438125000},
                 {RequestField::Shift, 9400000},
                 {RequestField::Mode, ModeFm},
                 {RequestField::Power, PowerHigh}}},
       }) {
    SCOPED_TRACE(c.body);
    const WebDecision decision = decideNow(request("PATCH", "/api/v1/radio", c.body));
    EXPECT_EQ(decision.action, WebAction::Set) << decision.answer.body;
    EXPECT_EQ(decision.requests, c.requests);
  }
}

TEST_F(WebApiTest, PatchRefusesWhatTheRadioCannotTakeNamingTheField) {
  struct Case {
    std::string body;
    std::string named;
  };
  for (const Case& c : {
           Case{"", "JSON object"},
           Case{"{", "JSON object"},
           Case{"[]", "JSON object"},
           Case{"\"frequency\"", "JSON object"},
           Case{R"({"frequency":1} x)", "JSON object"},
           Case{"{}", "nothing to set"},
           Case{R"({"volume":3})", "\"volume\""},
           Case{R"({"mode":"FM","Mode":"FM"})", "\"Mode\""},
           Case{R"({"frequency":"145500000"})", "\"frequency\""},
           Case{R"({"frequency":145500000.5})", "\"frequency\""},
           Case{R"({"frequency":1.455e8})", "\"frequency\""},
           Case{R"({"frequency":-1})", "\"frequency\""},
           Case{R"({"frequency":4294967296})", "\"frequency\""},
           Case{R"({"frequency":null})", "\"frequency\""},
           Case{R"({"shift":1000000})", "\"shift\""},
           Case{R"({"shift":"1600000"})", "\"shift\""},
           Case{R"({"mode":"USB"})", "\"mode\""},
           Case{R"({"mode":"fm"})", "\"mode\""},
           Case{R"({"mode":3})", "\"mode\""},
           Case{R"({"power":"max"})", "\"power\""},
           Case{R"({"power":2})", "\"power\""},
           Case{R"({"frequency":145500000,"power":"max"})", "\"power\""},
       }) {
    SCOPED_TRACE(c.body);
    WebRequest sent = request("PATCH", "/api/v1/radio", c.body);
    sent.contentType = "application/json";
    const WebDecision decision = decideNow(sent);
    EXPECT_EQ(decision.action, WebAction::Answer);
    EXPECT_TRUE(decision.requests.empty());
    EXPECT_EQ(decision.answer.status, 400);
    const Json error = Json::parse(decision.answer.body);
    EXPECT_NE(error.value("error", "").find(c.named), std::string::npos) << decision.answer.body;
  }
}

TEST_F(WebApiTest, KeysAreReadByName) {
  struct Case {
    std::string body;
    std::optional<WebKey> key;
  };
  for (const Case& c : {
           Case{R"({"key":"up"})", WebKey::Up},
           Case{R"({"key":"pagedown"})", WebKey::PageDown},
           Case{R"({"key":"h"})", WebKey::H},
           Case{R"({"key":"UP"})", std::nullopt},
           Case{R"({"key":"q"})", std::nullopt},
           Case{R"({"key":1})", std::nullopt},
           Case{R"({})", std::nullopt},
           Case{R"({"key":"up","twice":true})", std::nullopt},
       }) {
    SCOPED_TRACE(c.body);
    const WebDecision decision = decideNow(request("POST", "/api/v1/keys", c.body));
    if (c.key) {
      EXPECT_EQ(decision.action, WebAction::Key);
      EXPECT_EQ(decision.key, *c.key);
    } else {
      EXPECT_EQ(decision.action, WebAction::Answer);
      EXPECT_EQ(decision.answer.status, 400);
    }
  }
}

TEST(WebKeyTest, EachKeyAsksWhatTheControllersKeyAsksOfTheRadioAsItIs) {
  ControlBlock radio{};
  showExampleRadio(radio);  // 438.125 MHz, -7.6 MHz
  // Requests already written are no base for the next step.
  radio.setFrequency = 1;
  radio.setShift = 1;
  struct Case {
    WebKey key;
    RadioRequest request;
  };
  for (const Case& c : {
           Case{WebKey::Up, {RequestField::Frequency, 438150000}},
           Case{WebKey::Down, {RequestField::Frequency, 438100000}},
           Case{WebKey::Right, {RequestField::Frequency, 439125000}},
           Case{WebKey::Left, {RequestField::Frequency, 437125000}},
           Case{WebKey::PageUp, {RequestField::Shift, -1600000}},
           Case{WebKey::PageDown, {RequestField::Shift, -9400000}},
           Case{WebKey::F, {RequestField::Mode, ModeFsk}},
           Case{WebKey::A, {RequestField::Mode, ModeAfsk}},
           Case{WebKey::T, {RequestField::Mode, ModeFm}},
           Case{WebKey::L, {RequestField::Power, PowerLow}},
           Case{WebKey::M, {RequestField::Power, PowerMed}},
           Case{WebKey::H, {RequestField::Power, PowerHigh}},
       }) {
    SCOPED_TRACE(static_cast<int>(c.key));
    EXPECT_EQ(keyRequest(radio, c.key), c.request);
  }
  radio.shift = 9400000;  // past the ladder's top: simplex, as the console does
  EXPECT_EQ(keyRequest(radio, WebKey::PageUp), (RadioRequest{RequestField::Shift, 0}));
  EXPECT_EQ(radio.setFrequency, 1u);  // the radio itself is not written
}

TEST(WebStateTest, ShowsTheRadioAndUndefinedCodesAsNumbers) {
  ControlBlock radio{};
  showExampleRadio(radio);
  EXPECT_EQ(stateJson(&radio),
            R"({"driver":true,"frequency":438125000,"shift":-7600000,"mode":"AFSK",)"
            R"("power":"high","watts":15,"level":128,"transmitting":true,"receiving":false,)"
            R"("squelch":true,"carrier":false})");
  radio.mode = 7;
  radio.power = -2;
  radio.indicators = IndicatorC | IndicatorR;
  const Json state = Json::parse(stateJson(&radio));
  EXPECT_EQ(state["mode"], 7);
  EXPECT_EQ(state["power"], -2);
  EXPECT_TRUE(state["watts"].is_null());
  EXPECT_TRUE(state["carrier"]);
  EXPECT_TRUE(state["receiving"]);
  EXPECT_FALSE(state["transmitting"]);
  EXPECT_EQ(stateJson(nullptr), R"({"driver":false})");
  radio.version = 0;  // withdrawn under the reading
  EXPECT_EQ(stateJson(&radio), R"({"driver":false})");
  EXPECT_EQ(stateEvent("{}"), "data: {}\n\n");
}

class WebSetTest : public testing::Test {
 protected:
  WebSetTest() { showExampleRadio(radio); }
  ControlBlock radio{};
  WaitingSet set{{{RequestField::Frequency, 145500000}, {RequestField::Mode, ModeFm}}, 800};
};

TEST_F(WebSetTest, IsDoneOnceTheRadioShowsEveryValue) {
  EXPECT_EQ(settleAll(&radio, set, 0).outcome, SetOutcome::Waiting);
  radio.frequency = 145500000;
  EXPECT_EQ(settleAll(&radio, set, 10).outcome, SetOutcome::Waiting);
  radio.mode = ModeFm;
  const SetStanding standing = settleAll(&radio, set, 20);
  EXPECT_EQ(standing.outcome, SetOutcome::Done);
  const WebAnswer answer = setAnswer(standing, &radio);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, stateJson(&radio));
}

TEST_F(WebSetTest, AtTheDeadlineNamesWhatTheRadioRefusedAndWhatItKept) {
  radio.mode = ModeFm;
  const SetStanding standing = settleAll(&radio, set, 800);
  EXPECT_EQ(standing.outcome, SetOutcome::Rejected);
  EXPECT_EQ(standing.refused, std::vector<RequestField>{RequestField::Frequency});
  const WebAnswer answer = setAnswer(standing, &radio);
  EXPECT_EQ(answer.status, 409);
  const Json body = Json::parse(answer.body);
  EXPECT_EQ(body["refused"], Json::array({"frequency"}));
  EXPECT_EQ(body["radio"]["frequency"], 438125000);
  EXPECT_NE(body["error"].get<std::string>().find("frequency"), std::string::npos);
}

TEST_F(WebSetTest, WithoutADriverIsUnavailable) {
  for (const ControlBlock* block :
       {static_cast<const ControlBlock*>(nullptr), static_cast<const ControlBlock*>(&radio)}) {
    radio.version = block == nullptr ? kBlockVersion : 0;
    const SetStanding standing = settleAll(block, set, 0);
    EXPECT_EQ(standing.outcome, SetOutcome::NoDriver);
    const WebAnswer answer = setAnswer(standing, block);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(Json::parse(answer.body),
              Json::parse(R"({"error":"no driver","radio":{"driver":false}})"));
  }
}

TEST_F(WebApiTest, ChangesNeedJsonAndTheirOwnOrAnAllowedOrigin) {
  struct Case {
    std::string contentType;
    std::string origin;
    int status;  // 0: taken
  };
  for (const Case& c : {
           Case{"application/json", "", 0},
           Case{"application/json; charset=utf-8", "", 0},
           Case{"Application/JSON", "", 0},
           Case{"text/plain", "", 415},
           Case{"application/x-www-form-urlencoded", "", 415},
           Case{"", "", 415},
           Case{"application/json", "http://127.0.0.1:8615", 0},
           Case{"application/json", "https://127.0.0.1:8615", 0},
           Case{"application/json", "https://dash.example.org", 0},
           Case{"application/json", "http://127.0.0.1:8616", 403},
           Case{"application/json", "http://127.0.0.1", 403},
           Case{"application/json", "https://evil.example.org", 403},
           Case{"application/json", "null", 403},
           Case{"text/plain", "https://evil.example.org", 403},
       }) {
    SCOPED_TRACE(c.contentType + " from " + c.origin);
    WebRequest sent = request("PATCH", "/api/v1/radio", R"({"mode":"FM"})");
    sent.contentType = c.contentType;
    sent.origin = c.origin;
    const WebDecision decision = decideNow(sent);
    if (c.status == 0) {
      EXPECT_EQ(decision.action, WebAction::Set);
    } else {
      EXPECT_EQ(decision.action, WebAction::Answer);
      EXPECT_EQ(decision.answer.status, c.status);
    }
  }
}

TEST_F(WebApiTest, AnswersThePreflightOfAnAllowedOriginAlone) {
  WebRequest preflight = request("OPTIONS", "/api/v1/radio");
  preflight.origin = "https://dash.example.org";
  preflight.preflightMethod = "PATCH";
  WebAnswer answer = decideNow(preflight).answer;
  EXPECT_EQ(answer.status, 204);
  // Once: a browser refuses an origin allowed twice.
  EXPECT_EQ(std::count_if(answer.headers.begin(), answer.headers.end(),
                          [](const auto& h) { return h.first == "Access-Control-Allow-Origin"; }),
            1);
  EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "https://dash.example.org");
  EXPECT_EQ(header(answer, "Access-Control-Allow-Methods"), "GET, PATCH");
  EXPECT_NE(header(answer, "Access-Control-Allow-Headers").value_or("").find("Authorization"),
            std::string::npos);

  preflight.preflightMethod = "DELETE";
  EXPECT_EQ(decideNow(preflight).answer.status, 403);
  preflight.preflightMethod = "PATCH";
  preflight.origin = "https://evil.example.org";
  answer = decideNow(preflight).answer;
  EXPECT_EQ(answer.status, 403);
  EXPECT_FALSE(header(answer, "Access-Control-Allow-Origin").has_value());

  // Reads by the allowed origin may be seen by its page, others' not.
  WebRequest read = request("GET", "/api/v1/radio");
  read.origin = "https://dash.example.org";
  EXPECT_EQ(header(decideNow(read).answer, "Access-Control-Allow-Origin"),
            "https://dash.example.org");
  read.origin = "https://evil.example.org";
  EXPECT_FALSE(header(decideNow(read).answer, "Access-Control-Allow-Origin").has_value());
}

TEST_F(WebApiTest, RefusesHostsItIsNotKnownBy) {
  struct Case {
    std::string host;
    int status;
  };
  for (const Case& c : {
           Case{"127.0.0.1:8615", 200},
           Case{"127.0.0.1", 200},
           Case{"localhost:8615", 200},
           Case{"LOCALHOST", 200},
           Case{"[::1]:8615", 200},
           Case{"radio.example.org", 200},
           Case{"radio.example.org:443", 200},
           Case{"radio.example.org.", 200},
           Case{"evil.example.org", 421},
           Case{"127.0.0.2:8615", 421},
           Case{"radio.example.org.evil.example.org", 421},
           Case{"", 400},
       }) {
    SCOPED_TRACE(c.host);
    WebRequest sent = request("GET", "/api/v1/radio");
    sent.host = c.host;
    EXPECT_EQ(decideNow(sent).answer.status, c.status);
    sent.target = "/";
    EXPECT_EQ(decideNow(sent).answer.status, c.status);
  }
}

TEST_F(WebApiTest, ReadOnlyRefusesChangesAndServesReads) {
  gate = WebGate(settings("", true), [] { return std::string("id"); });
  EXPECT_EQ(decideNow(request("GET", "/api/v1/radio")).answer.status, 200);
  EXPECT_EQ(decideNow(request("GET", "/api/v1/events")).action, WebAction::Events);
  for (const WebRequest& change : {request("PATCH", "/api/v1/radio", R"({"mode":"FM"})"),
                                   request("POST", "/api/v1/keys", R"({"key":"up"})")}) {
    const WebDecision decision = decideNow(change);
    EXPECT_EQ(decision.action, WebAction::Answer);
    EXPECT_EQ(decision.answer.status, 403);
    EXPECT_EQ(decision.answer.body, R"({"error":"read-only"})");
  }
  EXPECT_EQ(Json::parse(decideNow(request("GET", "/api/v1/session")).answer.body)["readOnly"],
            true);
}

TEST_F(TokenTest, EveryRequestToTheInterfaceNeedsTheTokenOrASession) {
  struct Case {
    std::string authorization;
    int status;  // 0: served
  };
  for (const Case& c : {
           Case{"Bearer " + std::string(kToken), 0},
           Case{"bearer   " + std::string(kToken) + " ", 0},
           Case{"", 401},
           Case{"Bearer", 401},
           Case{"Bearer " + std::string(kToken.substr(1)), 401},
           Case{"Bearer " + std::string(kToken) + "0", 401},
           Case{"Basic " + std::string(kToken), 401},
       }) {
    SCOPED_TRACE(c.authorization);
    gate = WebGate(settings(std::string(kToken)), [] { return std::string("id"); });
    for (WebRequest sent : {request("GET", "/api/v1/radio"), request("GET", "/api/v1/events"),
                            request("PATCH", "/api/v1/radio", R"({"mode":"FM"})"),
                            request("POST", "/api/v1/keys", R"({"key":"up"})")}) {
      sent.authorization = c.authorization;
      const WebDecision decision = decideNow(sent);
      if (c.status == 0) {
        const WebAction served =
            sent.method == "GET"
                ? (sent.target.ends_with("events") ? WebAction::Events : WebAction::State)
                : (sent.method == "PATCH" ? WebAction::Set : WebAction::Key);
        EXPECT_EQ(decision.action, served);
        EXPECT_EQ(decision.answer.status, 200);
      } else {
        EXPECT_EQ(decision.action, WebAction::Answer);
        EXPECT_EQ(decision.answer.status, c.status);
        EXPECT_EQ(header(decision.answer, "WWW-Authenticate"), "Bearer");
      }
    }
  }
  // The page's files are served without, so that it can ask for the token.
  EXPECT_EQ(decideNow(request("GET", "/")).answer.status, 200);
}

TEST_F(TokenTest, ASessionOpenedWithTheTokenServesItsCookie) {
  const Json state = Json::parse(decideNow(request("GET", "/api/v1/session")).answer.body);
  EXPECT_EQ(state, Json::parse(R"({"tokenRequired":true,"authenticated":false,"readOnly":false})"));

  WebDecision opened =
      decideNow(request("POST", "/api/v1/session", R"({"token":")" + std::string(kToken) + "\"}"));
  EXPECT_EQ(opened.answer.status, 204);
  EXPECT_EQ(header(opened.answer, "Set-Cookie"),
            "tq615web_session=session1; Path=/; HttpOnly; SameSite=Strict");

  WebRequest read = request("GET", "/api/v1/radio");
  read.cookie = "theme=dark; tq615web_session=session1";
  EXPECT_EQ(decideNow(read).answer.status, 200);
  WebRequest asked = request("GET", "/api/v1/session");
  asked.cookie = read.cookie;
  EXPECT_EQ(Json::parse(decideNow(asked).answer.body)["authenticated"], true);
  read.cookie = "tq615web_session=session2";
  EXPECT_EQ(decideNow(read).answer.status, 401);
  read.cookie = "xtq615web_session=session1";
  EXPECT_EQ(decideNow(read).answer.status, 401);
  // Unused for longer than a session lasts, it is gone.
  read.cookie = "tq615web_session=session1";
  EXPECT_EQ(decideNow(read, 1000 + kSessionIdleMs).answer.status, 401);

  // Through a proxy that speaks https, the cookie is for https alone.
  WebRequest secure =
      request("POST", "/api/v1/session", R"({"token":")" + std::string(kToken) + "\"}");
  secure.forwardedProto = "https";
  EXPECT_EQ(header(decideNow(secure).answer, "Set-Cookie"),
            "tq615web_session=session2; Path=/; HttpOnly; SameSite=Strict; Secure");

  for (const std::string body :
       {R"({"token":"0123"})", R"({"token":1})", R"({})", R"({"token":"x","user":"y"})", "x"}) {
    SCOPED_TRACE(body);
    const int status = decideNow(request("POST", "/api/v1/session", body)).answer.status;
    EXPECT_EQ(status, body == R"({"token":"0123"})" ? 401 : 400);
  }
}

TEST_F(TokenTest, RepeatedWrongTokensFromAnAddressAreThrottledAndLogged) {
  WebRequest wrong = request("GET", "/api/v1/radio");
  wrong.authorization = "Bearer 00000000000000000000000000000000";
  WebRequest right = request("GET", "/api/v1/radio");
  right.authorization = "Bearer " + std::string(kToken);
  for (int i = 1; i < kStrikesAllowed; ++i) {
    const WebDecision decision = decideNow(wrong, 1000 + i);
    EXPECT_EQ(decision.answer.status, 401);
    EXPECT_EQ(decision.note, "");
  }
  const WebDecision last = decideNow(wrong, 2000);
  EXPECT_EQ(last.answer.status, 401);
  EXPECT_NE(last.note.find("127.0.0.1"), std::string::npos) << last.note;
  // Even the right token waits, and sessions are not opened.
  EXPECT_EQ(decideNow(right, 2001).answer.status, 429);
  EXPECT_EQ(
      decideNow(request("POST", "/api/v1/session", R"({"token":")" + std::string(kToken) + "\"}"),
                2001)
          .answer.status,
      429);
  // Another address is served.
  right.peer = "192.0.2.7";
  EXPECT_EQ(decideNow(right, 2002).answer.status, 200);
  right.peer = "127.0.0.1";
  EXPECT_EQ(decideNow(right, 2000 + kStrikeOutMs).answer.status, 200);
}

}  // namespace
