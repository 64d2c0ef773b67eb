// The sweep of expired rows runs at most once per second of site time; what a call sees must be
// what it saw when every call swept. A shifted site clock starts a new second at once.
#include "tests/integration/devsite/devsite_fixture.h"

namespace devsite_test {
namespace {

class DevsiteSweep : public Devsite {};

Json beat_body() {
  return {{"server_id", "room-eu-1"}, {"game_key", GAME},
          {"region_id", "eu"},        {"endpoint", "enet://127.0.0.1:40001"},
          {"transport", "enet_udp"},  {"protocol_version", PROTOCOL},
          {"status", "online"},       {"capacity", 8},
          {"current_sessions", 0},    {"metadata", {{"runtime_instance_id", "runtime_1"}}}};
}

// A nonce is refused while it is remembered, however many calls came between, and is forgotten
// as soon as the site's clock has passed its time to live.
TEST_F(DevsiteSweep, NonceIsRememberedUntilItsTimeRunsOut) {
  const std::string path = "/api/games/realtime/server/heartbeat";
  ASSERT_EQ(signed_post(path, beat_body()).status, 200);
  std::string nonce = last_nonce;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(signed_post(path, beat_body()).status, 200);
  Signing again;
  again.nonce = nonce;
  EXPECT_EQ(json_string(signed_post(path, beat_body(), again).body, "error"), "nonce_replayed");

  shift_clock(800);
  EXPECT_EQ(signed_post(path, beat_body(), again).status, 401);
  shift_clock(101);  // past its 900 s: swept by the very next call, not a second later
  EXPECT_EQ(signed_post(path, beat_body(), again).status, 200);
}

// A pairing code runs out with its time to live, on the first call after the clock passed it.
TEST_F(DevsiteSweep, PairingExpiresOnTheFirstCallPastItsTime) {
  Json start = {{"game_key", GAME}, {"client_version", "0.1.6"}, {"device_id", "device_sweep"}};
  Answer started = post("/api/games/account/pair/start", start);
  ASSERT_EQ(started.status, 200);
  Json poll = {{"pair_code", json_string(started.body, "pair_code")},
               {"pair_secret", json_string(started.body, "pair_secret")}};
  EXPECT_EQ(json_string(post("/api/games/account/pair/status", poll).body, "state"), "pending");
  shift_clock(590);
  EXPECT_EQ(json_string(post("/api/games/account/pair/status", poll).body, "state"), "pending");
  shift_clock(11);
  EXPECT_EQ(json_string(post("/api/games/account/pair/status", poll).body, "state"), "expired");
}

}  // namespace
}  // namespace devsite_test
