/*
 * Checks how requests to the admission service are signed. Signatures are compared with those a
 * Python script computes from the same inputs, so a mistake in the C++ code cannot confirm itself.
 * The cases reach the script through a file with one line per case, and its output lines are
 * matched to the cases by position. The other tests pin the header order, the nonce and timestamp
 * each call gets, and the cleaning of ids and secrets before use.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/json.h"
#include "sdk/quova_server_admission_client.h"

extern char** environ;

namespace {

struct Case {
  std::string server_id;
  std::string secret;
  int64_t timestamp;
  std::string nonce;
  std::string body;
};

const std::string SECRET = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKL";  // 48
const Case BASE = {"room-eu-1", SECRET, 1800000123, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX",
                   R"({"ticket":"tkt_1","allocation_id":"al_1","peer_id":7})"};

// Signatures of the cases as Python's hmac module computes them.
std::vector<std::string> python_signatures(const std::vector<Case>& cases) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("signing-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string in_path = (dir / "in").string(), out_path = (dir / "out").string();
  {
    // The inner block closes this stream before the child starts, so every buffered line is
    // written when Python reads the file.
    std::ofstream in(in_path);
    // Hex keeps spaces, newlines and non-ASCII bytes in a field from breaking the format of five
    // space-separated fields per line.
    for (const Case& c : cases) {
      in << crypto::hex(c.server_id) << ' ' << crypto::hex(c.secret) << ' '
         << crypto::hex(std::to_string(c.timestamp)) << ' ' << crypto::hex(c.nonce) << ' '
         << crypto::hex(c.body) << '\n';
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0 and 1 are the child's standard input and output, so the script needs no path
  // arguments.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::string script = std::string(RAVELMOOR_SOURCE_DIR) + "/tests/unit/sdk/signature_reference.py";
  std::vector<std::string> args = {"python3", script};
  std::vector<char*> argv;
  // The pointers refer into the strings of args, so args must stay unchanged until posix_spawnp
  // has returned. The list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::vector<std::string> lines;
  if (spawned != 0) return lines;
  int status = 0;
  // The output is complete only once the child has ended, so the wait must come before the read.
  waitpid(pid, &status, 0);
  std::ifstream out(out_path);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  std::filesystem::remove_all(dir);
  return lines;
}

bool url_safe(const std::string& text) {
  for (char c : text) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

TEST(ServerSigning, MatchesAnIndependentImplementationAndEveryFieldCounts) {
  std::vector<Case> cases = {BASE};
  // Each variant starts again from BASE, so it differs from it in one field only.
  Case c = BASE;
  c.server_id = "room-eu-2";
  cases.push_back(c);
  c = BASE;
  c.timestamp += 1;
  cases.push_back(c);
  c = BASE;
  c.nonce[5] = 'Z';
  cases.push_back(c);
  c = BASE;
  // The second-to-last byte is the 7 of peer_id, just before the closing brace, so the body keeps
  // its length.
  c.body[c.body.size() - 2] = '8';
  cases.push_back(c);
  c = BASE;
  c.body = R"({"name":"Ærø ✓"})";  // UTF-8 bytes signed as they stand
  cases.push_back(c);

  std::vector<std::string> expected = python_signatures(cases);
  // A failed spawn yields an empty list; stopping here keeps expected[i] below in range.
  ASSERT_EQ(expected.size(), cases.size()) << "python3 did not sign the cases";
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    std::string ours =
        server_signing::signature(k.server_id, k.secret, k.timestamp, k.nonce, k.body);
    EXPECT_EQ(ours, expected[i]) << "case " << i;
    // 32 bytes are 256 bits, which at 6 bits a character need 43 characters of base64 without
    // padding.
    EXPECT_EQ(ours.size(), 43u);
    EXPECT_TRUE(url_safe(ours)) << ours;
    distinct.insert(ours);
  }
  EXPECT_EQ(distinct.size(), cases.size()) << "a changed byte must change the signature";
}

TEST(ServerSigning, SixHeadersInOrderOverTheExactBody) {
  auto signed_request =
      server_signing::sign_with(BASE.server_id, BASE.secret, BASE.body, BASE.timestamp, BASE.nonce);
  EXPECT_EQ(signed_request.body, BASE.body);
  std::vector<std::string> want = {
      "Accept: application/json",
      "Content-Type: application/json",
      "X-QV-Realtime-Timestamp: 1800000123",
      "X-QV-Realtime-Nonce: " + BASE.nonce,
      "X-QV-Realtime-Server: room-eu-1",
      "X-QV-Realtime-Signature: " + server_signing::signature(BASE.server_id, BASE.secret,
                                                              BASE.timestamp, BASE.nonce,
                                                              BASE.body),
  };
  EXPECT_EQ(signed_request.headers, want);
}

TEST(ServerSigning, EveryCallGetsAFreshNonceAndTheClocksSeconds) {
  // The fraction shows that time is cut to whole seconds: rounding would give 1800000001.
  ManualClock clock(1800000000.75);
  Json body = {{"a", 1}};
  auto first = server_signing::sign(clock, "room", SECRET, body);
  auto second = server_signing::sign(clock, "room", SECRET, body);
  EXPECT_EQ(first.body, R"({"a":1})");
  EXPECT_EQ(first.headers[2], "X-QV-Realtime-Timestamp: 1800000000");
  std::string nonce = first.headers[3].substr(std::string("X-QV-Realtime-Nonce: ").size());
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_TRUE(url_safe(nonce));
  // Clock, id, secret and body are the same in both calls, so it is the new nonce that changes the
  // signature.
  EXPECT_NE(first.headers[3], second.headers[3]);
  EXPECT_NE(first.headers[5], second.headers[5]);
}

TEST(ServerSigning, IdAndSecretAsTheyAreUsed) {
  EXPECT_EQ(server_signing::server_id("  room eu/1 "), "roomeu1");
  // Ids are cut to 96 characters, so 120 letters lose the last 24.
  EXPECT_EQ(server_signing::server_id(std::string(120, 'a')).size(), 96u);
  std::string padded = "  " + std::string(46, 's') + "\n";  // 49 with the padding, 46 without
  EXPECT_FALSE(server_signing::usable(server_signing::secret(padded)));
  std::string exact = " \t" + std::string(48, 's') + "\r\n";
  EXPECT_EQ(server_signing::secret(exact), std::string(48, 's'));
  EXPECT_TRUE(server_signing::usable(server_signing::secret(exact)));
}

}  // namespace
