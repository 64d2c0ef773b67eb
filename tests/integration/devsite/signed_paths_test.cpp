// The signature covers a server call's body but not its path: each signed path takes only bodies
// of its own shape, so a body signed for one call cannot be sent to another.
#include "tests/integration/devsite/devsite_fixture.h"

namespace devsite_test {
namespace {

constexpr const char* HEARTBEAT = "/api/games/realtime/server/heartbeat";
constexpr const char* DRAIN = "/api/games/realtime/server/drain";
constexpr const char* CONSUME = "/api/games/realtime/server/admission/consume";
constexpr const char* DISCONNECTED = "/api/games/realtime/server/session/disconnected";
constexpr const char* RESULT = "/api/games/zzz/server/result";

Json heartbeat_body() {
  return {{"server_id", "room-eu-1"},
          {"game_key", GAME},
          {"region_id", "eu"},
          {"endpoint", "enet://127.0.0.1:40001"},
          {"transport", "enet_udp"},
          {"protocol_version", PROTOCOL},
          {"status", "online"},
          {"capacity", 8},
          {"current_sessions", 0},
          {"tick_rate", 30},
          {"snapshot_rate", 10},
          {"build_version", "0.1.6"},
          {"metadata", {{"runtime_instance_id", "runtime_1"}, {"process_started_unix", 1}}}};
}

using SignedPaths = Devsite;

TEST_F(SignedPaths, ABodyIsTakenOnlyAtThePathOfItsShape) {
  Json drain = {{"server_id", "room-eu-1"}, {"offline", false}};
  Json consume = {{"ticket", "vtk_x"},
                  {"allocation_id", "alloc_x"},
                  {"allocation_token", "vat_x"},
                  {"peer_id", 2}};
  Json disconnected = {{"allocation_id", "alloc_x"}};
  struct Case {
    const char* what;
    const char* path;
    Json body;
  };
  const Case refused[] = {
      {"a heartbeat as a result", RESULT, heartbeat_body()},
      {"a drain notice as a result", RESULT, drain},
      {"an admission as a result", RESULT, consume},
      {"a disconnect as a result", RESULT, disconnected},
      {"a heartbeat as a drain notice", DRAIN, heartbeat_body()},
      {"an admission as a disconnect", DISCONNECTED, consume},
      {"a drain notice as a heartbeat", HEARTBEAT, drain},
      {"a disconnect with a result's field", DISCONNECTED, {{"allocation_id", "a"}, {"match", 1}}},
  };
  for (const Case& c : refused) {
    Answer answer = signed_post(c.path, c.body);
    EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.text;
    EXPECT_EQ(json_string(answer.body, "error"), "body_shape_mismatch") << c.what;
  }
  // Each at its own path is taken as before.
  EXPECT_EQ(signed_post(HEARTBEAT, heartbeat_body()).status, 200);
  EXPECT_EQ(signed_post(DRAIN, drain).status, 200);
  EXPECT_EQ(json_string(signed_post(CONSUME, consume).body, "error"), "ticket_invalid");
  EXPECT_EQ(json_string(signed_post(DISCONNECTED, disconnected).body, "error"),
            "allocation_unknown");
  // A result may carry any fields, some of them named like another call's.
  EXPECT_EQ(
      signed_post(RESULT, {{"match", 7}, {"server_id", "room-eu-1"}, {"status", "won"}}).status,
      200);
}

// The signature headers are read whatever the case of their names, and of a name sent twice
// the first counts: signed with the first nonce the call is taken, with the second it is not.
TEST_F(SignedPaths, SignatureHeadersInAnyCaseAndTheFirstOfANameCounts) {
  std::string text = json_text(heartbeat_body());
  std::string stamp = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  auto sign = [&](const std::string& nonce) {
    return crypto::base64url_encode(
        crypto::hmac_sha256(SECRET, "room-eu-1\n" + stamp + "\n" + nonce + "\n" + text));
  };
  struct Case {
    const char* what;
    std::string signed_nonce;
    int status;
  };
  const Case cases[] = {{"signed with the first nonce", "nonce-first-0123456789", 200},
                        {"signed with the second nonce", "nonce-second-012345678", 401}};
  int round = 0;
  for (const Case& c : cases) {
    std::string suffix = std::to_string(round++);
    httplib::Headers headers = {{"x-qv-realtime-timestamp", stamp},
                                {"X-QV-REALTIME-NONCE", "nonce-first-0123456789"},
                                {"x-Qv-Realtime-Nonce", "nonce-second-012345678"},
                                {"x-qv-realtime-server", "room-eu-1"},
                                {"X-qv-realtime-SIGNATURE", sign(c.signed_nonce)}};
    Answer answer = to_answer(client->Post(HEARTBEAT, headers, text, "application/json"));
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.text;
    if (c.status != 200) {
      EXPECT_EQ(json_string(answer.body, "error"), "signature_invalid") << c.what;
    }
  }
}

}  // namespace
}  // namespace devsite_test
