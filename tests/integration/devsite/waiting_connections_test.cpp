// Connections waiting for their request hold no worker: far more slow and silent ones than the
// site has workers leave normal calls answered, and requests that arrive in pieces or several at
// once are still read whole.
#include <poll.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <atomic>

#include "tests/integration/devsite/devsite_fixture.h"
#include "tests/integration/devsite/raw_client.h"

namespace devsite_test {
namespace {

// Everything the site sends until it closes the connection (the bound only stops a hang).
std::string read_until_closed(int fd) {
  std::string text;
  char buf[4096];
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

size_t count_of(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using WaitingConnections = Devsite;

TEST_F(WaitingConnections, ThreeHundredSlowConnectionsLeaveNormalCallsAnswered) {
  // Five times the site's workers: 150 silent and 150 that keep sending a header byte.
  std::vector<int> silent;
  std::vector<int> trickling;
  for (int i = 0; i < 150; ++i) {
    silent.push_back(connect_to(port));
    trickling.push_back(connect_to(port));
    ASSERT_GE(silent.back(), 0);
    ASSERT_GE(trickling.back(), 0);
    send_text(trickling.back(), "GET /api/games/realtime/servers HTTP/1.1\r\nX-Slow: ");
  }
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      for (int fd : trickling) send_text(fd, "a");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // A worker per connection would leave these waiting for the 10 s deadline of the others.
  client->set_read_timeout(3, 0);
  for (int i = 0; i < 20; ++i) {
    httplib::Client fresh("127.0.0.1", port);
    fresh.set_read_timeout(3, 0);
    auto answer = fresh.Get(LISTING);
    EXPECT_TRUE(answer && answer->status == 200) << "call " << i;
  }
  Player player = link_account("steady");
  EXPECT_EQ(create_code_lobby(player).status, 200);
  stop = true;
  sender.join();
  for (int fd : silent) ::close(fd);
  for (int fd : trickling) ::close(fd);
}

TEST_F(WaitingConnections, RequestsInPiecesOrSeveralAtOnceAreReadWhole) {
  Player player = link_account("pieces");
  std::string body = R"({"game_key":"ravelmoor","client_version":"0.1.6","device_id":"d1"})";
  std::string head =
      "POST /api/games/save/download HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + player.token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n";
  std::string listing = std::string("GET ") + LISTING + " HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string closing =
      std::string("GET ") + LISTING + " HTTP/1.1\r\nHost: x\r\n" + "Connection: close\r\n\r\n";

  // Head and body in pieces, split inside the line ends and the body.
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  std::string whole = head + "\r\n" + body;
  for (size_t at = 0; at < whole.size(); at += 7) {
    send_text(fd, whole.substr(at, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  send_text(fd, closing);
  std::string answers = read_until_closed(fd);
  ::close(fd);
  EXPECT_EQ(count_of(answers, "HTTP/1.1 200"), 2u) << answers;
  EXPECT_NE(answers.find("\"has_save\":false"), std::string::npos) << answers;

  // Three requests in one write on a kept-alive connection: three answers in order.
  fd = connect_to(port);
  ASSERT_GE(fd, 0);
  send_text(fd, listing + head + "\r\n" + body + closing);
  answers = read_until_closed(fd);
  ::close(fd);
  EXPECT_EQ(count_of(answers, "HTTP/1.1 200"), 3u) << answers;
  size_t save = answers.find("\"has_save\"");
  EXPECT_GT(save, answers.find("\"healthy_servers\""));
  EXPECT_LT(save, answers.rfind("\"healthy_servers\""));
}

// A client that asks before sending its body gets the go-ahead while the site waits for that
// body, and then its answer: nothing the site sends is held back until the client sends more.
TEST_F(WaitingConnections, ContinueArrivesBeforeTheBodyIsSent) {
  Player player = link_account("continue");
  std::string body = R"({"game_key":"ravelmoor","client_version":"0.1.6","device_id":"d1"})";
  std::string head =
      "POST /api/games/save/download HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + player.token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n";
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  send_text(fd, head);
  std::string early;
  char buf[4096];
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (early.find("\r\n\r\n") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    early.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(early.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << early;
  send_text(fd, body);
  std::string answer = read_until_closed(fd);
  ::close(fd);
  EXPECT_EQ(count_of(answer, "HTTP/1.1 200"), 1u) << answer;
  EXPECT_NE(answer.find("\"has_save\":false"), std::string::npos) << answer;
}

}  // namespace
}  // namespace devsite_test
