// The local TLS proxy (tools/tls-proxy/start, Debian's nginx) in front of the real devsite and
// the real ravelmoor-server: browsers' road into a room over wss, and the site over https.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>

#include <httplib.h>

#include <cstring>
#include <set>

#include "platform/core/json_full.h"

#include "platform/core/build_environment.h"
#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/net/websocket.h"
#include "process/process_fixture.h"
#include "sdk/quova_room_protocol.h"

namespace process_test {
namespace {

namespace rp = room_protocol;

// The proxy is started with this name and lets upgrades through by it; the players offer it as
// their subprotocol and repeat it in the hello packet. All of these have to agree.
const std::string PROTOCOL = "ravelmoor-rooms-v1";
const std::string PYTHON = "/usr/bin/python3";
// The probe's first argument selects its mode, "http" for one request or "ws" for a WebSocket
// session.
const std::string PROBE = std::string(RAVELMOOR_SOURCE_DIR) + "/tests/proxy/tls_probe.py";

// A completed connection on loopback means that something listens there, and it is closed at once.
// The tests use this both to see a port come up and to see it gone.
bool accepts_tcp(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// One socket a process holds, as the kernel lists it.
struct BoundSocket {
  std::string kind;  // "tcp" or "udp"
  std::string address;
  int port = 0;
  bool listening = false;  // a TCP socket in LISTEN
};

// Each open socket appears in the process's descriptor folder as a link such as "socket:[12345]".
// That is 14 characters, so taking 14 - 9 = 5 of them from position 8 leaves "12345". A folder
// that cannot be read gives an empty set, and a descriptor closed in the meantime is passed over.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir, ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6), in the kernel's byte order.
std::pair<std::string, int> kernel_address(const std::string& text) {
  // The port is plain hexadecimal and needs no byte swap: "1F90" is 8080.
  size_t colon = text.find(':');
  std::string hex = text.substr(0, colon);
  int port = std::stoi(text.substr(colon + 1), nullptr, 16);
  char out[INET6_ADDRSTRLEN] = {};
  if (hex.size() == 8) {
    in_addr a{};
    // The kernel prints the address as a number in the machine's own byte order, so storing that
    // number restores the network bytes. On a little-endian machine 0100007F is stored as 7F 00 00
    // 01, which is 127.0.0.1.
    a.s_addr = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    inet_ntop(AF_INET, &a, out, sizeof out);
  } else {
    in6_addr a{};
    for (int word = 0; word < 4; ++word) {
      // An IPv6 address is printed as four such numbers, so each group of eight digits is
      // converted by itself. For ::1 the last group is 01000000, stored on a little-endian machine
      // as 00 00 00 01. Copying the digits straight through would reverse the bytes within each
      // group.
      auto w = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
      std::memcpy(reinterpret_cast<char*>(&a) + word * 4, &w, 4);
    }
    inet_ntop(AF_INET6, &a, out, sizeof out);
  }
  return {out, port};
}

// The tables under /proc/<pid>/net list the sockets of the whole network namespace, not those of
// one process. The inode numbers from socket_inodes pick out the ones this process holds.
std::vector<BoundSocket> bound_sockets(pid_t pid) {
  std::set<std::string> inodes = socket_inodes(pid);
  std::vector<BoundSocket> found;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      // The inode is the tenth column, so the ones before it are read to get there, though only
      // the local address and the state are used.
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (!inodes.count(inode)) continue;
      auto [address, port] = kernel_address(local);
      bool tcp = std::string(table).rfind("tcp", 0) == 0;
      // State 0A is LISTEN. It is counted for TCP alone, so a UDP socket is not reported as
      // listening and has to be found by its kind and port.
      found.push_back({tcp ? "tcp" : "udp", address, port, tcp && state == "0A"});
    }
  }
  return found;
}

// Gives each listener as "address:port". The tests compare the whole list with a single entry, so
// an additional listener fails them as surely as a wrong address.
std::vector<std::string> listening_tcp(pid_t pid) {
  std::vector<std::string> out;
  for (const BoundSocket& s : bound_sockets(pid)) {
    if (s.listening) out.push_back(s.address + ":" + std::to_string(s.port));
  }
  return out;
}

// The site comes first because the room server registers with it, and the proxy comes last, in
// front of both. OnlineStack reuses the folder, ports and helpers but lets its own script start
// the programs.
class TlsProxy : public ::testing::Test {
 protected:
  // A fatal assertion in a helper returns from that helper alone, so each call is wrapped to stop
  // SetUp as well.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(start_site());
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(start_proxy());
  }
  // Chooses the folder, ports and paths but starts nothing, which is why OnlineStack can share it.
  // The certificate file does not exist yet at this point. The HTTP client can be made before the
  // site is up, since it connects when a request is sent.
  void prepare() {
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/secret") << SECRET << "\n";
    udp_port = free_port(SOCK_DGRAM);
    ws_port = free_port(SOCK_STREAM);
    proxy_port = free_port(SOCK_STREAM);
    ws_url = "wss://127.0.0.1:" + std::to_string(proxy_port) + "/ravelmoor/ws";
    ca_file = dir + "/proxy/tls/ca.pem";
    web = std::make_unique<httplib::Client>("127.0.0.1", website_port());
    web->set_read_timeout(10, 0);
  }
  // Stops the programs in the reverse of their starting order, and removes the folder once they no
  // longer write to it.
  void TearDown() override {
    proxy.stop();
    server.stop();
    site.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void start_site() {
    ASSERT_TRUE(
        start_site_on_website_port(site,
                                   {DEVSITE_PATH, "--port", std::to_string(website_port()), "--db",
                                    ":memory:", "--server-secret-file", dir + "/secret"},
                                   dir));
  }

  // The server listens on ws_port on loopback but announces the proxy's wss address as its public
  // one, so the site hands players the road through the proxy. The proxy is not up yet when this
  // is announced. Returning only after registration means that allocations can find the server.
  void start_server() {
    std::map<std::string, std::string> env = {
        {"GAME_SERVER_ENVIRONMENT", "live"},
        {"GAME_SERVER_PORT", std::to_string(udp_port)},
        {"GAME_SERVER_WEB_PORT", std::to_string(ws_port)},
        {"GAME_SERVER_API_BASE_URL", std::string(BuildEnvironment::WEBSITE_BASE_URL)},
        {"GAME_REALTIME_SERVER_AUTH_SECRET", SECRET},
        {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
        {"GAME_SERVER_ID", "room-proxy-1"},
        {"GAME_SERVER_REGION", "eu"},
        {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(udp_port)},
        {"GAME_SERVER_PUBLIC_WEBSOCKET_ENDPOINT", ws_url},
        {"RAVELMOOR_MEMORY_CREDENTIALS", "1"}};
    ASSERT_TRUE(server.start({SERVER_PATH}, env, dir + "/server.out", dir + "/server.err"));
    ASSERT_TRUE(wait_for([&] { return registered(); }, 20000)) << server.err();
  }

  void start_proxy() {
    ASSERT_TRUE(proxy.start(
        {"/bin/bash", PROXY_SCRIPT, "--dir", dir + "/proxy", "--port", std::to_string(proxy_port),
         "--room-port", std::to_string(ws_port), "--site-port", std::to_string(website_port()),
         "--protocol", PROTOCOL, "--exit-with-parent"},
        {}, dir + "/proxy.out", dir + "/proxy.err"));
    // Its configuration check comes first and may hold the port a moment too: the proxy is up
    // once it has said it starts and the port takes a connection.
    ASSERT_TRUE(wait_for(
        [&] {
          // An early exit also ends the wait: wait_exit(0) looks without waiting. The assertion
          // that follows then shows the script's output at once, not after the full 20 seconds.
          return (proxy.out().find("tls-proxy | starting") != std::string::npos &&
                  accepts_tcp(proxy_port)) ||
                 proxy.wait_exit(0).has_value();
        },
        20000));
    ASSERT_TRUE(proxy.running()) << proxy.out() << proxy.err();
    ASSERT_TRUE(accepts_tcp(proxy_port)) << proxy.err();
  }

  // Null means no answer or a status other than 200, while a body that does not parse gives an
  // empty object. registered treats both as not yet there.
  Json servers() {
    auto r = web->Get("/api/games/realtime/servers?game_key=ravelmoor");
    if (!r || r->status != 200) return nullptr;
    return parse_json_object(r->body).value_or(Json::object());
  }
  bool registered() {
    Json list = servers();
    if (list.is_null()) return false;
    for (const Json& s : json_array(list, "servers")) {
      // The id is a member because the stack's room server registers under a different name.
      if (json_string(s, "server_id") == server_id) return true;
    }
    return false;
  }
  Json post(const std::string& path, const Json& body, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto r = web->Post(path.c_str(), h, json_text(body), "application/json");
    return r ? parse_json_object(r->body).value_or(Json::object()) : Json::object();
  }
  // These calls go straight to the site's port. The proxy this fixture starts refuses the /dev/
  // approval that the pairing needs.
  std::string link(const std::string& name) {
    Json started = post(
        "/api/games/account/pair/start",
        {{"game_key", "ravelmoor"}, {"client_version", "0.1.6"}, {"device_id", "device_" + name}});
    post("/dev/pair/approve", {{"pair_code", started["pair_code"]}, {"username", name}});
    Json linked = post("/api/games/account/pair/status", {{"pair_code", started["pair_code"]},
                                                          {"pair_secret", started["pair_secret"]}});
    return json_string(linked, "access_token");
  }
  // Besides the ticket, the answer names the server's websocket_endpoint, which the tests compare
  // with the proxy's address.
  Json allocate(const std::string& token, const std::string& lobby) {
    return post("/api/games/realtime/allocate",
                {{"game_key", "ravelmoor"}, {"protocol_version", PROTOCOL}, {"lobby_id", lobby}},
                token);
  }
  // Returned as packet text, not as JSON, because it is either sent as it stands or passed to the
  // probe on the command line.
  static std::string hello_for(const Json& allocation) {
    return rp::packet_text(rp::hello(
        PROTOCOL, json_string(json_object(allocation, "ticket"), "ticket"),
        json_string(allocation, "allocation_id"), json_string(allocation, "allocation_token")));
  }

  // The probe's lines, each one JSON record.
  std::vector<Json> probe(std::vector<std::string> args) {
    // The interpreter and the script go in front, so callers pass only the mode and its arguments.
    args.insert(args.begin(), {PYTHON, PROBE});
    Child python;
    // The counter gives each run its own output files, so several probes in one test do not
    // overwrite each other.
    std::string out = dir + "/probe" + std::to_string(++probes);
    EXPECT_TRUE(python.start(args, {}, out + ".out", out + ".err"));
    EXPECT_TRUE(python.wait_exit(40000).has_value()) << "the probe hung";
    std::vector<Json> lines;
    std::istringstream text(python.out());
    for (std::string line; std::getline(text, line);) {
      // Lines that are not JSON objects are left out of the result.
      if (auto parsed = parse_json_object(line)) lines.push_back(*parsed);
    }
    // The failure is recorded but the empty list is still returned, so callers check it before
    // they use front or back.
    if (lines.empty()) ADD_FAILURE() << "the probe said nothing: " << python.err();
    return lines;
  }
  Json https(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& type = "application/json", const std::string& cookie = "") {
    std::vector<std::string> args = {
        "http", method, "https://127.0.0.1:" + std::to_string(proxy_port) + path, ca_file};
    // Body, type and cookie are positional arguments and travel together. A request with just a
    // cookie still sends the two before it, or the cookie would be read as the body.
    if (!body.empty() || !cookie.empty()) args.insert(args.end(), {body, type, cookie});
    std::vector<Json> lines = probe(args);
    return lines.empty() ? Json::object() : lines.front();
  }

  std::string dir, ws_url, ca_file, server_id = "room-proxy-1";
  int udp_port = 0, ws_port = 0, proxy_port = 0, probes = 0;
  Child site, server, proxy;
  std::unique_ptr<httplib::Client> web;
};

// The platform's own WebSocket client, as the game would hold it.
struct WssPlayer {
  SystemClock clock;
  std::unique_ptr<WebSocketClient> link;
  std::vector<Json> inbox;

  // Connecting goes on in the background and needs pumping. The result of the wait is not used,
  // because the state tells more: a timeout leaves it at connecting and a refusal moves it
  // elsewhere, and both return false.
  bool open(const std::string& url, const std::string& ca_file) {
    WebSocketClientOptions options;
    options.url = url;
    options.subprotocol = PROTOCOL;
    options.extra_ca_file = ca_file;
    auto made = WebSocketClient::connect(clock, options);
    if (!made) return false;
    link = std::move(made).value();
    wait_for([&] { return link->state() != WebSocketState::connecting; }, 15000, [&] { pump(); });
    return link->state() == WebSocketState::open;
  }
  void pump() {
    link->poll();
    while (auto p = link->take_packet()) {
      if (auto parsed = rp::parse_packet(p->data)) inbox.push_back(*parsed);
    }
  }
  void send(const std::string& text) {
    EXPECT_EQ(link->send(SERVER_PEER_ID, text), Error::ok);
    // The test blocks inside probe while the Python client runs, and nothing pumps this link
    // meanwhile. Flushing here gets the host's state on its way before that.
    link->flush();
  }
  // Searches from the newest packet back and gives an empty object when there is none, which is
  // what has tests for.
  Json last(const std::string& type) const {
    for (auto it = inbox.rbegin(); it != inbox.rend(); ++it) {
      if (rp::packet_type(*it) == type) return *it;
    }
    return Json::object();
  }
  bool has(const std::string& type) const { return !last(type).empty(); }
};

// Alice hosts through the game's own client and Bob joins through the Python one, both over the
// proxy. Bob must be welcomed and then given the state that Alice sent.
TEST_F(TlsProxy, BrowserPlayersJoinARoomOverWssThroughTheProxy) {
  std::string alice = link("alice"), bob = link("bob");
  Json lobby = json_object(post("/api/games/rooms/create",
                                {{"visibility", "code"},
                                 {"max_players", 4},
                                 {"game_key", "ravelmoor"},
                                 {"protocol_version", PROTOCOL}},
                                alice),
                           "lobby");
  std::string lobby_id = json_string(lobby, "lobby_id");
  post("/api/games/rooms/join",
       {{"room_code", lobby["room_code"]},
        {"game_key", "ravelmoor"},
        {"protocol_version", PROTOCOL}},
       bob);

  // The heartbeat announced the proxy, so the site sends browsers there.
  Json host_allocation = allocate(alice, lobby_id);
  ASSERT_EQ(json_string(json_object(host_allocation, "server"), "websocket_endpoint"), ws_url)
      << json_text(host_allocation);

  WssPlayer host;
  ASSERT_TRUE(host.open(ws_url, ca_file)) << "no wss connection through the proxy";
  host.send(hello_for(host_allocation));
  ASSERT_TRUE(wait_for([&] { return host.has("roster") || host.has("error"); }, 20000,
                       [&] { host.pump(); }))
      << server.err();
  ASSERT_TRUE(json_bool(host.last("joined"), "is_host")) << json_text(host.last("error"));
  host.send(rp::packet_text(rp::state({{"day", 3}})));

  // A second browser, on a WebSocket client we did not write: joined, then the host's state.
  std::vector<Json> guest =
      probe({"ws", ws_url, ca_file, hello_for(allocate(bob, lobby_id)), "state", PROTOCOL});
  ASSERT_FALSE(guest.empty());
  // The probe's first record names the subprotocol agreed in the handshake, so this shows that the
  // choice survived the proxy.
  EXPECT_EQ(guest.front(), Json({{"open", PROTOCOL}}));
  std::vector<std::string> types;
  for (const Json& line : guest) {
    if (line.contains("message")) types.push_back(rp::packet_type(line["message"]));
  }
  ASSERT_FALSE(types.empty()) << json_text(Json(guest));
  EXPECT_EQ(types.front(), "joined") << json_text(Json(guest));
  // The probe was told to go on until a state arrives, so its last record is that packet.
  EXPECT_EQ(guest.back()["message"]["state"], Json({{"day", 3}})) << json_text(Json(guest));
  // The host saw the guest arrive (it may have left again since).
  auto saw_two = [&] {
    // Looks through the whole inbox and not at last("roster"), which may already list the host
    // alone once the probe has exited.
    for (const Json& p : host.inbox) {
      if (rp::packet_type(p) == "roster" && p["players"].size() == 2u) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_for(saw_two, 20000, [&] { host.pump(); })) << json_text(Json(host.inbox));

  // Without the proxy's authority trusted, the certificate is refused.
  WssPlayer stranger;
  EXPECT_FALSE(stranger.open(ws_url, ""));
}

TEST_F(TlsProxy, UpgradesWithoutTheRoomProtocolAreRefusedAtTheProxy) {
  struct Case {
    std::vector<std::string> protocols;
    Json expected;
  };
  // The proxy must match the offered protocols as whole names: one with "-beta" behind it or an
  // "x" in front contains the right name and is still refused. The right name counts even when it
  // comes second in the list.
  const std::vector<Case> cases = {
      {{}, {{"refused", 403}}},
      {{"chat-v1"}, {{"refused", 403}}},
      {{"ravelmoor-rooms-v2"}, {{"refused", 403}}},
      {{"ravelmoor-rooms-v1-beta"}, {{"refused", 403}}},
      {{"x" + PROTOCOL}, {{"refused", 403}}},
      {{"chat-v1", PROTOCOL}, {{"open", PROTOCOL}}},  // the server picks the one it speaks
  };
  for (const Case& c : cases) {
    // The two empty arguments keep the places of the hello packet and the awaited type, since
    // these runs look at the handshake alone. The offered protocols follow, one argument each, and
    // none in the first case.
    std::vector<std::string> args = {"ws", ws_url, ca_file, "", ""};
    args.insert(args.end(), c.protocols.begin(), c.protocols.end());
    std::vector<Json> lines = probe(args);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.expected) << json_text(Json(c.protocols));
  }
  // No upgrade at all on the room path.
  EXPECT_EQ(https("GET", "/ravelmoor/ws")["status"], 400);
  // The refused ones never reached the room server: nginx answered them itself.
  std::string log = Child::slurp(dir + "/proxy/logs/access.log");
  // Counts log lines by the status that follows the closing quote of the request, so a 403 inside
  // a path is not counted. Five refusals are expected, one for each refused case; the accepted
  // upgrade and the plain GET, answered with 400, do not match.
  size_t refused = 0;
  for (size_t at = log.find("\" 403 "); at != std::string::npos; at = log.find("\" 403 ", at + 1)) {
    ++refused;
  }
  EXPECT_EQ(refused, 5u) << log;
}

TEST_F(TlsProxy, OnlyLoopbackListensForTheRoomServerAndTheProxy) {
  std::vector<BoundSocket> room = bound_sockets(server.pid());
  ASSERT_FALSE(room.empty()) << "could not read the room server's sockets";
  // The server's one TCP listener must be on loopback, so that WebSocket players from elsewhere
  // have to come through the proxy.
  EXPECT_EQ(listening_tcp(server.pid()),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(ws_port)});
  // The native listener is the one exception, on every address: native players come from
  // other machines straight to it, and it admits nobody without a ticket from the site.
  bool enet = false;
  for (const BoundSocket& s : room) {
    if (s.kind == "udp" && s.port == udp_port) enet = s.address == "0.0.0.0" || s.address == "::";
  }
  EXPECT_TRUE(enet);
  // This looks at the process that was started from the script, so it holds only while that
  // process itself owns the listening socket, not merely a child of it.
  EXPECT_EQ(listening_tcp(proxy.pid()),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(proxy_port)});
}

TEST_F(TlsProxy, TheSiteAnswersOverHttpsThroughTheProxy) {
  Json listed = https("GET", "/api/games/realtime/servers?game_key=ravelmoor");
  EXPECT_EQ(listed["status"], 200);
  EXPECT_NE(json_string(listed, "body").find("room-proxy-1"), std::string::npos)
      << json_text(listed);

  Json started = https(
      "POST", "/api/games/account/pair/start",
      json_text(Json(
          {{"game_key", "ravelmoor"}, {"client_version", "0.1.6"}, {"device_id", "device_dora"}})));
  EXPECT_EQ(started["status"], 200) << json_text(started);
  auto pairing = parse_json_object(json_string(started, "body")).value_or(Json::object());
  EXPECT_FALSE(json_string(pairing, "pair_code").empty()) << json_text(started);

  // A page sign-in: its cookie comes back through the proxy and is honoured on the next page.
  Json signed_in =
      https("POST", "/login", "username=dora&next=%2Faccount", "application/x-www-form-urlencoded");
  // Whole-number division accepts any redirect: 303 / 100 is 3.
  EXPECT_EQ(signed_in["status"].get<int>() / 100, 3) << json_text(signed_in);
  std::string cookie = json_string(signed_in, "set_cookie");
  ASSERT_EQ(cookie.rfind("devsite_session=", 0), 0u) << json_text(signed_in);
  // Drops the attributes after the first semicolon, as a browser would: "devsite_session=abc;
  // Path=/" becomes "devsite_session=abc".
  cookie = cookie.substr(0, cookie.find(';'));
  // Each probe is a new process and remembers no cookies, so the session is handed over
  // explicitly.
  Json account = https("GET", "/account", "", "", cookie);
  EXPECT_EQ(account["status"], 200);
  EXPECT_NE(json_string(account, "body").find("Signed in as"), std::string::npos)
      << json_text(account);
}

TEST_F(TlsProxy, DevelopmentCallsAreRefusedAndQueriesStayOutOfTheLog) {
  // The site answers them directly; the proxy, started without --allow-dev, in no spelling.
  ASSERT_TRUE(web->Get("/dev/clock"));
  // All four name the same resource: %64 is the letter d, and the others differ by a doubled slash
  // or a step up. nginx normalises the path before it matches a location, so one rule has to catch
  // them all.
  for (const char* path : {"/dev/clock", "/%64ev/clock", "//dev/clock", "/x/../dev/clock"}) {
    EXPECT_EQ(https("GET", path)["status"], 403) << path;
  }
  EXPECT_EQ(https("POST", "/dev/accounts", R"({"username":"mallory"})")["status"], 403);

  Json link = https("GET", "/link?code=QWER-TYUI");
  // The 303 comes from the site, so the request did pass the proxy and must have left a log line
  // to check.
  EXPECT_EQ(link["status"], 303) << json_text(link);
  std::string log_path = dir + "/proxy/logs/access.log";
  std::string log = Child::slurp(log_path);
  EXPECT_NE(log.find("\"GET /link HTTP/1.1\" 303 "), std::string::npos) << log;
  EXPECT_EQ(log.find("QWER-TYUI"), std::string::npos) << log;
  // Covers the query of each request logged so far, not just the code above.
  EXPECT_EQ(log.find('?'), std::string::npos) << log;
  struct stat st {};
  ASSERT_EQ(::stat(log_path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must let the owner alone
  // read and write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// scripts/online-stack with this build's programs: one command brings the road up, and an
// interrupt, as from Ctrl-C, takes all of it down.
class OnlineStack : public TlsProxy {
 protected:
  // Takes only the ports and paths from the base, as the script starts the programs. The proxy's
  // certificate then lies under the stack's state folder, and the room server registers as
  // "local-1".
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ca_file = dir + "/stack/proxy/tls/ca.pem";
    server_id = "local-1";
  }
  // The stack goes first, because the base removes the folder it writes to. The base's own
  // children were not started here.
  void TearDown() override {
    stack.stop();
    TlsProxy::TearDown();
  }
  Child stack;
};

TEST_F(OnlineStack, StartsTheSiteARoomServerAndTheProxyAndStopsThemTogether) {
  // The stack's site takes the build's website port. Another run may take it between the look
  // and the start; the stack then says so and ends, and the port is waited for once more.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(WEBSITE_PORT_WAIT_MS);
  for (;;) {
    ASSERT_TRUE(website_port_comes_free());
    // The option names differ from the proxy script's: here --room-port is the UDP port and
    // --room-web-port the WebSocket one, whereas the proxy script takes the WebSocket port as
    // --room-port.
    ASSERT_TRUE(stack.start(
        {"/bin/bash", STACK_SCRIPT, "--build", BINARY_DIR, "--no-build", "--state", dir + "/stack",
         "--proxy-port", std::to_string(proxy_port), "--room-port", std::to_string(udp_port),
         "--room-web-port", std::to_string(ws_port), "--open", "/play/ravelmoor/"},
        {}, dir + "/stack.out", dir + "/stack.err"));
    ASSERT_TRUE(wait_for(
        [&] {
          return stack.out().find("Ctrl-C stops") != std::string::npos ||
                 stack.wait_exit(0).has_value();
        },
        60000));
    // Another round is made only when the stack has ended, gave the taken port as its reason and
    // there is time left. Any other failure leaves the loop and is reported by the assertion after
    // it.
    if (stack.running() || stack.err().find("is taken by another program") == std::string::npos ||
        std::chrono::steady_clock::now() >= give_up)
      break;
  }
  ASSERT_TRUE(stack.running()) << stack.out() << stack.err();
  EXPECT_NE(stack.out().find("open https://127.0.0.1:" + std::to_string(proxy_port) +
                             "/play/ravelmoor/ "),
            std::string::npos)
      << stack.out();
  ASSERT_TRUE(wait_for([&] { return registered(); }, 20000)) << stack.out() << stack.err();
  // For local play the stack forwards the development calls, and says so with its addresses.
  EXPECT_EQ(https("GET", "/dev/clock")["status"], 200);
  EXPECT_NE(stack.out().find("https://127.0.0.1:" + std::to_string(proxy_port) + "/dev/"),
            std::string::npos)
      << stack.out();

  std::string alice = link("alice");
  Json lobby = json_object(post("/api/games/rooms/create",
                                {{"visibility", "code"},
                                 {"max_players", 4},
                                 {"game_key", "ravelmoor"},
                                 {"protocol_version", PROTOCOL}},
                                alice),
                           "lobby");
  Json allocation = allocate(alice, json_string(lobby, "lobby_id"));
  // The stack was not told this address. It has to arrive at the same one from the proxy port, or
  // browsers would be sent elsewhere.
  ASSERT_EQ(json_string(json_object(allocation, "server"), "websocket_endpoint"), ws_url)
      << json_text(allocation);
  std::vector<Json> host =
      probe({"ws", ws_url, ca_file, hello_for(allocation), "joined", PROTOCOL});
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(rp::packet_type(host.back()["message"]), "joined") << json_text(Json(host));

  // The signal goes to the script's process, which has to take the programs it started down with
  // it.
  stack.signal(SIGINT);
  auto code = stack.wait_exit(30000);
  ASSERT_TRUE(code.has_value()) << "the stack did not stop on an interrupt";
  // The three TCP listeners of the stack must be gone. The UDP port is left out, as a TCP
  // connection says nothing about it.
  for (int port : {website_port(), proxy_port, ws_port}) {
    EXPECT_FALSE(accepts_tcp(port)) << "still listening on " << port << "\n" << stack.out();
  }
}

}  // namespace
}  // namespace process_test
