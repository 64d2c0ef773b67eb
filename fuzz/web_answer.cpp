// A website answer as the kit's clients judge it: read_answer over the status and the body, then
// the fields a client takes from it (the error text, an allocation's endpoint). The input's
// first two bytes pick the status, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/json_full.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_web_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // 100..611, so 200..299, 401, 403 and 409 are all reached.
  int status = 100 + ((data[0] << 8 | data[1]) % 512);
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  web_api::Answer answer = web_api::read_answer(Error::ok, status, body);
  const Json& record = answer.body();
  (void)answer.link_invalid();
  (void)json_string(record, "message");
  (void)json_int(record, "expires_in");
  auto allocation = record.find("allocation");
  const Json& where = allocation != record.end() && allocation->is_object() ? *allocation : record;
  (void)room_protocol::read_enet_endpoint(json_string(where, "endpoint"));
  // A failed transfer leaves no answer, whatever the body.
  web_api::Answer failed = web_api::read_answer(Error::cant_connect, status, body);
  if (failed.ok || !failed.body().empty()) std::abort();
  return 0;
}
