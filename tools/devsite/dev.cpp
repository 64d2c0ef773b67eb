// Development endpoints: a shifted clock and injected faults, for tests and demos.
#include <algorithm>

#include <httplib.h>
#include "platform/core/json_full.h"

#include "tools/devsite/site.h"

namespace devsite {

namespace {

Json clock_state(Site& site) {
  Json body = Json::object();
  body["now_unix"] = site.now();
  body["offset_seconds"] = site.clock_offset();
  return body;
}

// GET and POST share this handler. A POST without advance_seconds changes nothing and gets the
// same answer as a GET.
Reply clock(Site& site, Call& call) {
  if (call.req.method == "POST") {
    if (json_has(call.body, "advance_seconds")) {
      // Negative values are accepted too. One call passes on at most 315,360,000 seconds, ten
      // years of 365 days, in either direction.
      site.shift_clock(std::clamp<int64_t>(json_int(call.body, "advance_seconds"),
                                           -10 * 365 * 86400LL, 10 * 365 * 86400LL));
    }
  }
  return ok_reply(clock_state(site));
}

// Builds the fault completely and checks it before adding it, so a refused request leaves the list
// unchanged.
Reply add_fault(Site& site, Call& call) {
  const Json& b = call.body;
  Fault fault;
  fault.path = json_string(b, "path");
  if (fault.path.empty() || fault.path[0] != '/')
    return error_reply(400, "path must start with \"/\".");
  fault.method = json_string(b, "method");
  // A missing count means one call; 0 becomes 1 and 5000 becomes 1000.
  fault.remaining = static_cast<int>(std::clamp<int64_t>(json_int(b, "count", 1), 1, 1000));
  fault.status = static_cast<int>(json_int(b, "status", 0));
  // 0 passes because it stands for the normal answer; 99 and 600 are refused.
  if (fault.status != 0 && (fault.status < 100 || fault.status > 599)) {
    return error_reply(400, "status must be an HTTP status.");
  }
  // At most two minutes.
  fault.delay_ms = std::clamp<int64_t>(json_int(b, "delay_ms", 0), 0, 120000);
  fault.drop = json_bool(b, "drop");
  // A JSON string is sent as its bare characters, without quotes, so a test can send malformed
  // JSON. Any other JSON value is written out as JSON, and with no body given the status picks the
  // default.
  if (json_has(b, "body") && b["body"].is_string()) {
    fault.body = b["body"].get<std::string>();
    fault.body_is_text = true;
  } else if (json_has(b, "body")) {
    fault.body = json_text(b["body"]);
  } else if (fault.status >= 200 && fault.status <= 299) {
    fault.body = R"({"ok":true})";
  } else {
    fault.body = R"({"ok":false,"error":"Injected fault."})";
  }
  // Such a fault would use up its count without changing any answer.
  if (fault.status == 0 && !fault.drop && fault.delay_ms == 0) {
    return error_reply(400, "Give a status, a delay or drop.");
  }
  site.faults().add(std::move(fault));
  Json body = Json::object();
  body["faults"] = site.faults().describe();
  return ok_reply(std::move(body));
}

Reply list_faults(Site& site, Call&) {
  Json body = Json::object();
  body["faults"] = site.faults().describe();
  return ok_reply(std::move(body));
}

Reply clear_faults(Site& site, Call&) {
  site.faults().clear();
  return ok_reply(Json::object());
}

}  // namespace

// With dev_endpoints off none of these routes is registered.
void register_dev(Site& site, httplib::Server& server) {
  if (!site.config().dev_endpoints) return;
  using A = Site::Auth;
  site.api(server, "GET", "/dev/clock", A::none, MAX_BODY, clock);
  site.api(server, "POST", "/dev/clock", A::none, MAX_BODY, clock);
  site.api(server, "POST", "/dev/faults", A::none, MAX_BODY, add_fault);
  site.api(server, "GET", "/dev/faults", A::none, MAX_BODY, list_faults);
  site.api(server, "POST", "/dev/faults/clear", A::none, MAX_BODY, clear_faults);
}

}  // namespace devsite
