/*
 * Runs two PeerCalls objects against each other over real ENet sockets on loopback and checks what
 * arrives, from whom, and what is refused. The fixture builds a server host and a client host,
 * declares one table of call names on both ends, and records every handler run in a map per end,
 * so a test can see absence as well as arrival. Packets move while pump() polls both ends, so a
 * test sends first, pumps until the recorded state matches, and then asserts.
 */
#include <gtest/gtest.h>

#include "platform/core/json_full.h"

#include "net_test_util.h"
#include "platform/core/clock.h"
#include "platform/net/enet_host.h"
#include "platform/net/peer_calls.h"
#include "platform/net/plain_codec.h"

namespace {

struct Received {
  int sender;
  Json record;
};

// Both ends declare the same table, as the realtime kit does.
void declare_table(PeerCalls& calls) {
  ASSERT_EQ(calls.declare("server_admission", 0, Delivery::reliable), Error::ok);
  ASSERT_EQ(calls.declare("server_input", 1, Delivery::unreliable_ordered), Error::ok);
  ASSERT_EQ(calls.declare("client_snapshot", 1, Delivery::reliable), Error::ok);
  ASSERT_EQ(calls.declare("client_pong", 2, Delivery::unreliable_ordered), Error::ok);
}

class PeerCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnetServerOptions options;
    options.bind_address = "127.0.0.1";
    options.channels = 3;
    server_host = std::move(EnetHost::create_server(clock, options)).value();
    // The client dials server_host->port(), so the server host has to exist first.
    client_host =
        std::move(EnetHost::create_client(clock, {"127.0.0.1", server_host->port(), 3})).value();
    declare_table(server);
    declare_table(client);
    server.set_transport(server_host.get());
    client.set_transport(client_host.get());
    for (const char* name :
         {"server_admission", "server_input", "client_snapshot", "client_pong"}) {
      // Each name gets a handler on both ends, even on the end that only sends it, so a call that
      // ran on the wrong side would leave an entry in that side's map.
      EXPECT_EQ(server.on(name,
                          [this, name](int from, const Json& r) {
                            at_server[name].push_back({from, r});
                          }),
                Error::ok);
      EXPECT_EQ(client.on(name,
                          [this, name](int from, const Json& r) {
                            at_client[name].push_back({from, r});
                          }),
                Error::ok);
    }
    server_host->peer_connected.connect([this](int id) { client_id = id; });
    // Both views of the link must be ready: client_id stays 0 until the server's event has fired,
    // and the tests address the client by that id.
    ASSERT_TRUE(
        pump([&] { return client_id > 0 && client_host->status() == LinkStatus::connected; }));
  }
  bool pump(const std::function<bool()>& done) {
    return pump_until(
        [this] {
          server.poll();
          client.poll();
        },
        done);
  }

  // Members are destroyed in reverse order, so the PeerCalls objects go before the hosts whose raw
  // pointers they hold, and the clock goes last.
  ManualClock clock;
  std::unique_ptr<EnetHost> server_host, client_host;
  PeerCalls server, client;
  std::map<std::string, std::vector<Received>> at_server, at_client;
  int client_id = 0;
};

TEST_F(PeerCallsTest, CallsRunOnlyOnTheReceiverWithTheSenderId) {
  // The nested list mixes an integer, a fraction and a null, so the equality check below covers
  // value types as well as keys.
  Json admission = {
      {"ticket", "t-1"}, {"allocation_id", "a"}, {"nested", {{"list", {1, 2.5, nullptr}}}}};
  ASSERT_EQ(client.call(SERVER_PEER_ID, "server_admission", admission), Error::ok);
  ASSERT_EQ(client.call(SERVER_PEER_ID, "server_input", {{"sequence", 1}}), Error::ok);
  ASSERT_EQ(server.call(client_id, "client_snapshot", {{"server_time_ms", 1000}}), Error::ok);
  ASSERT_EQ(server.call(ALL_PEERS, "client_pong", {{"sequence", 9}}), Error::ok);
  // A map gains a key when a handler first runs, so a size of 2 on each end means that both
  // expected names have arrived there.
  ASSERT_TRUE(pump([&] { return at_server.size() == 2 && at_client.size() == 2; }));

  ASSERT_EQ(at_server["server_admission"].size(), 1u);
  EXPECT_EQ(at_server["server_admission"][0].sender, client_id);
  EXPECT_EQ(at_server["server_admission"][0].record, admission);
  EXPECT_EQ(at_server["server_input"][0].record["sequence"], 1);
  EXPECT_EQ(at_client["client_snapshot"][0].sender, SERVER_PEER_ID);
  EXPECT_EQ(at_client["client_pong"][0].record["sequence"], 9);
  // Nothing ran where it was sent.
  EXPECT_EQ(at_server.count("client_snapshot"), 0u);
  // count() is used because operator[] would insert the very name it looks for.
  EXPECT_EQ(at_client.count("server_admission"), 0u);
}

TEST_F(PeerCallsTest, UndeclaredCallsAndForeignPacketsAreRefused) {
  EXPECT_EQ(client.call(SERVER_PEER_ID, "nope", {}), Error::invalid_parameter);
  // The name is already in the table for channel 1, so declaring it again with other settings is
  // an error.
  EXPECT_EQ(client.declare("server_input", 0, Delivery::reliable), Error::invalid_parameter);

  std::vector<int> refused;
  server.refused_packet.connect([&](int from) { refused.push_back(from); });
  // Garbage, a call name nobody declared, and a declared call on the wrong channel.
  ASSERT_EQ(client_host->send(SERVER_PEER_ID, "\xc1garbage", 0), Error::ok);
  ASSERT_EQ(
      client_host->send(SERVER_PEER_ID, encode_plain(Json::array({"evil", Json::object()})), 0),
      Error::ok);
  // Declared for channel 0 but sent on channel 2.
  ASSERT_EQ(
      client_host->send(SERVER_PEER_ID, encode_plain(Json::array({"server_admission", 1})), 2),
      Error::ok);
  // A well-formed value, but an object instead of the array of name and record that a call is made
  // of.
  ASSERT_EQ(client_host->send(SERVER_PEER_ID, encode_plain(Json{{"not", "a call"}}), 0), Error::ok);
  // Four packets give four refusals, each with the sender's id. Every declared name has a handler,
  // so an empty at_server shows that none of them was dispatched.
  ASSERT_TRUE(pump([&] { return refused.size() == 4; }));
  EXPECT_EQ(refused, std::vector<int>(4, client_id));
  EXPECT_TRUE(at_server.empty());

  // With a table but no transport the error is unconfigured, which tells it apart from the
  // invalid_parameter given for an unknown name.
  PeerCalls detached;
  declare_table(detached);
  EXPECT_EQ(detached.call(SERVER_PEER_ID, "server_input", {}), Error::unconfigured);
}

}  // namespace
