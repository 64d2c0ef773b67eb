// Clients that try to hold, flood or forge: slow and silent connections, oversized heads, control
// characters in the logged path, and who may read the database file.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <netinet/in.h>

#include <atomic>
#include <cstring>

#include "tests/integration/devsite/devsite_fixture.h"
#include "tests/integration/devsite/raw_client.h"

namespace devsite_test {
namespace {

// True once the site has closed the connection (after any answer it sent), within the bound.
bool closed_by_site(int fd, std::chrono::milliseconds bound) {
  auto give_up = std::chrono::steady_clock::now() + bound;
  char buf[512];
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

// Sixteen connections sending one header byte at a time and sixteen that send nothing.
class Flood {
 public:
  explicit Flood(int port) {
    for (int i = 0; i < 16; ++i) {
      trickling.push_back(connect_to(port));
      silent.push_back(connect_to(port));
    }
    for (int fd : trickling) send_text(fd, "GET /api/games/realtime/servers HTTP/1.1\r\nX-Slow: ");
    _sender = std::thread([this] {
      while (!_stop) {
        for (int fd : trickling) send_text(fd, "a");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~Flood() {
    _stop = true;
    _sender.join();
    for (int fd : trickling) ::close(fd);
    for (int fd : silent) ::close(fd);
  }
  std::vector<int> trickling;
  std::vector<int> silent;

 private:
  std::atomic<bool> _stop{false};
  std::thread _sender;
};

using SlowClients = Devsite;

TEST_F(SlowClients, NormalCallsAreAnsweredDuringAFlood) {
  Flood flood(port);
  for (int fd : flood.trickling) ASSERT_GE(fd, 0);
  for (int fd : flood.silent) ASSERT_GE(fd, 0);
  // The flood's connections are open before the normal calls start; the site's default
  // deadline (10 s) is far beyond this test, so only spare workers can answer them.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  client->set_read_timeout(2, 0);
  for (int i = 0; i < 20; ++i) {
    Answer answer = get(LISTING);
    ASSERT_EQ(answer.status, 200) << "call " << i << " got no answer during the flood";
  }
  Player player = link_account("steady");
  EXPECT_EQ(post("/api/games/rooms/create",
                 {{"visibility", "public"},
                  {"max_players", 4},
                  {"game_key", GAME},
                  {"protocol_version", PROTOCOL}},
                 player.token)
                .status,
            200);
}

class ShortDeadline : public Devsite {
 public:
  std::vector<std::string> extra_args() const override { return {"--request-deadline-ms", "1000"}; }
};

TEST_F(ShortDeadline, SlowAndSilentConnectionsAreClosedAtTheDeadline) {
  Flood flood(port);
  // Each keeps sending within any per-read time-out; only a deadline for the whole head ends it.
  for (int fd : flood.trickling) {
    EXPECT_TRUE(closed_by_site(fd, std::chrono::milliseconds(4000)));
  }
  for (int fd : flood.silent) EXPECT_TRUE(closed_by_site(fd, std::chrono::milliseconds(1000)));
  EXPECT_EQ(get(LISTING).status, 200);
}

TEST_F(ShortDeadline, HeadsOverTheLimitsAreRefused) {
  struct Case {
    const char* what;
    int headers;
    size_t value_size;
    bool accepted;
  };
  const Case cases[] = {
      {"a few headers", 20, 100, true},
      {"many headers", 400, 4, false},
      {"a head over 32 KiB", 8, 6000, false},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    for (int i = 0; i < c.headers; ++i) {
      headers.emplace("X-Extra-" + std::to_string(i), std::string(c.value_size, 'v'));
    }
    Answer answer = get(LISTING, "", headers);
    if (c.accepted) {
      EXPECT_EQ(answer.status, 200) << c.what;
    } else {
      EXPECT_TRUE(answer.status == 0 || answer.status == 400) << c.what << ": " << answer.status;
    }
  }
  EXPECT_EQ(get(LISTING).status, 200);
}

class RequestLog : public Devsite {
 public:
  std::string stdout_path() const override { return dir + "/site.log"; }

  std::string log_text() const {
    std::ifstream in(dir + "/site.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(RequestLog, ControlCharactersInThePathAreEscaped) {
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // Decoded, the path holds a line feed that would start a forged line, and a terminal escape.
  send_text(fd,
            "GET /api/probe%0aDEVSITE%20|%20POST%20|%20/forged%20|%20200%1b[2J%7c HTTP/1.1\r\n"
            "Host: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(closed_by_site(fd, std::chrono::milliseconds(5000)));
  ::close(fd);
  // The line is written after the answer; the bound only stops a hang.
  std::string log;
  for (int i = 0; i < 200 && log.find("/api/probe") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = log_text();
  }
  EXPECT_NE(log.find("DEVSITE | GET | /api/probe\\x0aDEVSITE \\x7c POST \\x7c /forged \\x7c "
                     "200\\x1b[2J\\x7c | 404"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\nDEVSITE | POST | /forged"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

class DatabaseFile : public Devsite {
 public:
  void SetUp() override {
    _umask = ::umask(022);  // the usual mask, under which a plain create gives 0644
    Devsite::SetUp();
  }
  void TearDown() override {
    Devsite::TearDown();
    ::umask(_umask);
  }
  std::string db_path() const override { return dir + "/site.db"; }

  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

 private:
  mode_t _umask = 0;
};

TEST_F(DatabaseFile, OnlyItsOwnerMayReadIt) {
  // Written to, so the WAL and shared-memory files exist as well.
  link_account("owner");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(mode_of(db_path() + suffix), 0600u) << "site.db" << suffix;
  }
  // A file left readable by an earlier run is narrowed when the site opens it again.
  stop();
  ASSERT_EQ(::chmod(db_path().c_str(), 0644), 0);
  start();
  EXPECT_EQ(mode_of(db_path()), 0600u);
  EXPECT_EQ(get(LISTING).status, 200);
}

}  // namespace
}  // namespace devsite_test
