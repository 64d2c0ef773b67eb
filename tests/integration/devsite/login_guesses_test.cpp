// Password guessing at /login is slowed per account and per address, on the site's clock.
#include "tests/integration/devsite/devsite_fixture.h"

namespace devsite_test {
namespace {

class LoginGuesses : public Devsite {
 public:
  // The status, and the wait the site asked for (0 when none).
  std::pair<int, int> sign_in(const std::string& username, const std::string& password) {
    auto result = client->Post(
        "/login",
        httplib::Params{{"username", username}, {"password", password}, {"next", "/account"}});
    if (!result) return {0, 0};
    std::string retry = result->get_header_value("Retry-After");
    return {result->status, retry.empty() ? 0 : std::stoi(retry)};
  }
  int status(const std::string& username, const std::string& password) {
    return sign_in(username, password).first;
  }
  // A lock of `seconds` (one less when the site's second turned over since it began).
  static void expect_locked(std::pair<int, int> answer, int seconds) {
    EXPECT_EQ(answer.first, 429);
    EXPECT_GE(answer.second, seconds - 1);
    EXPECT_LE(answer.second, seconds);
  }
};

TEST_F(LoginGuesses, AnAccountLocksAfterAFewFailuresForLongerEachTime) {
  ASSERT_EQ(status("dora", "right-password"), 303);  // creates the account
  for (int i = 0; i < 4; ++i) EXPECT_EQ(status("dora", "wrong-" + std::to_string(i)), 403);
  // The fifth failure locks the account: even the right password waits now.
  EXPECT_EQ(status("dora", "wrong-4"), 403);
  expect_locked(sign_in("dora", "right-password"), 30);
  // Another account from the same address is not held up by it.
  EXPECT_EQ(status("erin", "erin-password"), 303);

  shift_clock(30);
  EXPECT_EQ(status("dora", "wrong-5"), 403);
  expect_locked(sign_in("dora", "right-password"), 60);  // each further failure doubles it
  shift_clock(30);
  EXPECT_EQ(status("dora", "right-password"), 429);
  shift_clock(30);
  EXPECT_EQ(status("dora", "right-password"), 303);
  // A right password starts the account's count again.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(status("dora", "wrong-again"), 403);
  EXPECT_EQ(status("dora", "right-password"), 303);
}

TEST_F(LoginGuesses, OneAddressGuessingAtManyAccountsIsSlowedToo) {
  for (int i = 0; i < 20; ++i) {
    std::string name = "user" + std::to_string(i);
    ASSERT_EQ(status(name, "pw-" + name), 303);
  }
  // One wrong guess at each of twenty accounts: no account reaches its own limit.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(status("user" + std::to_string(i), "guess"), 403);
  expect_locked(sign_in("user0", "pw-user0"), 30);
  EXPECT_EQ(status("newcomer", "pw"), 429);  // the address waits, whatever the account
  shift_clock(30);
  EXPECT_EQ(status("user0", "pw-user0"), 303);
}

}  // namespace
}  // namespace devsite_test
