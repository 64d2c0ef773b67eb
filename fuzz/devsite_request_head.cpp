// The stand-in website's reading of request heads, as a client's bytes arrive: the first byte
// picks how the rest is split into arrivals (1 to 16 bytes each); the rest is what one kept-alive
// connection sends, any number of requests. The head reader must come to the same verdict
// whatever the split, and each head it calls complete is then served, as a worker serves it,
// through the site's routes in memory (all but /dev/, whose faults may wait for minutes), until
// the bytes run out, a head is refused or one is still incomplete.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/devsite_memory_server.h"
#include "tools/devsite/db.h"
#include "tools/devsite/guarded_server.h"
#include "tools/devsite/request_head.h"
#include "tools/devsite/site.h"

namespace {

using devsite::HeadReader;

constexpr const char* TARGET = "devsite_request_head";
constexpr size_t MAX_REQUESTS = 5;  // a kept-alive connection's share

struct Harness {
  devsite::Db db;
  devsite_fuzz::MemoryServer server;
  std::unique_ptr<devsite::Site> site;
  devsite::ConnectionLimits limits;

  Harness() {
    if (auto error = db.open(":memory:")) devsite_fuzz::fail(TARGET, *error);
    devsite::Config config;
    config.server_secret = "fuzz-secret-fuzz-secret-fuzz-secret-fuzz-secret-0123";
    config.room_server_endpoint = "enet://127.0.0.1:7777";
    config.dev_endpoints = false;
    site = std::make_unique<devsite::Site>(config, db);
    devsite::register_accounts(*site, server);
    devsite::register_pages(*site, server);
    devsite::register_cloud_save(*site, server);
    devsite::register_lobbies(*site, server);
    devsite::register_allocations(*site, server);
    devsite::register_server_calls(*site, server);
  }
};

struct Verdict {
  HeadReader::State state;
  size_t head_size;
  std::optional<uint64_t> body;
  bool operator==(const Verdict&) const = default;
};

Verdict read_whole(std::string_view bytes, const devsite::ConnectionLimits& limits) {
  HeadReader head(limits.max_head_bytes, limits.max_header_lines);
  head.advance(bytes);
  return {head.state(), head.head_size(), head.plain_body_length()};
}

// As the waiting thread reads it: a little more of the same buffer at each arrival.
Verdict read_in_pieces(std::string_view bytes, size_t piece,
                       const devsite::ConnectionLimits& limits) {
  HeadReader head(limits.max_head_bytes, limits.max_header_lines);
  for (size_t end = std::min(piece, bytes.size());; end = std::min(end + piece, bytes.size())) {
    if (head.advance(bytes.substr(0, end)) != HeadReader::State::reading || end == bytes.size()) {
      break;
    }
  }
  return {head.state(), head.head_size(), head.plain_body_length()};
}

void check_verdict(const Verdict& v, std::string_view bytes) {
  if (v.state != HeadReader::State::complete) return;
  if (v.head_size == 0 || v.head_size > bytes.size() || bytes[v.head_size - 1] != '\n') {
    devsite_fuzz::fail(TARGET, "a complete head that does not end with a line end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  if (size < 1) return 0;
  size_t piece = 1 + data[0] % 16;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (size_t served = 0; served < MAX_REQUESTS && !rest.empty(); ++served) {
    Verdict whole = read_whole(rest, harness->limits);
    if (!(read_in_pieces(rest, piece, harness->limits) == whole)) {
      devsite_fuzz::fail(TARGET, "the verdict depends on how the bytes arrived");
    }
    check_verdict(whole, rest);
    if (whole.state != HeadReader::State::complete) break;  // refused with 400, or still waiting
    size_t consumed = 0;
    std::string answer = harness->server.serve(rest, &consumed);
    if (consumed == 0 || consumed > rest.size()) {
      devsite_fuzz::fail(TARGET, "a served request took " + std::to_string(consumed) + " bytes");
    }
    if (!devsite_fuzz::starts_with(answer, "HTTP/1.1 ")) break;  // the library gave up on it
    rest.remove_prefix(consumed);
  }
  return 0;
}
