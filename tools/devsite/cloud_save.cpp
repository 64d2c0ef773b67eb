// Cloud save: one bundle per account and game, guarded by a revision number.
#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/text.h"
#include "tools/devsite/site.h"

namespace devsite {

namespace {

constexpr std::string_view BUNDLE_FORMAT = "vantrel-file-bundle-v1";

// Common checks of both calls: the game key, and that the device still speaks for this account.
std::optional<Reply> check_caller(Call& call, std::string& game_key) {
  // Also an output: on success the caller goes on with this normalised key, so both calls address
  // the same row however the client wrote its case.
  game_key = sanitize_token(to_lower_ascii(json_string(call.body, "game_key")), 80);
  if (game_key.empty()) return error_reply(400, "game_key is required.");
  // Optional: without the field the check is skipped. When present it must be a number, so for
  // account 7 the value 7 passes and the text "7" is refused.
  if (json_has(call.body, "expected_account_id")) {
    const Json& expected = call.body["expected_account_id"];
    if (!expected.is_number() || json_whole(expected, -1) != call.account.id) {
      return error_reply(403, "This device is linked to a different account.");
    }
  }
  return std::nullopt;
}

// Returns the first problem found, or "" for a good bundle. The object test comes first because
// the later lookups need one, and the size test last because it has to write the whole bundle out
// as text.
std::string bundle_problem(const Json& save, const std::string& game_key) {
  if (!save.is_object()) return "save must be a file bundle object.";
  if (json_string(save, "format") != BUNDLE_FORMAT) return "The save bundle format is unknown.";
  if (!save.contains("schema_version") || json_whole(save["schema_version"], 0) != 1) {
    return "The save bundle schema is unknown.";
  }
  if (json_string(save, "game_key") != game_key) return "The save bundle is for another game.";
  if (!save.contains("files") || !save["files"].is_object()) return "The save bundle has no files.";
  // The keys are the file paths. An empty files object passes, so a bundle with no entries can be
  // stored.
  for (auto& [path, text] : save["files"].items()) {
    if (!text.is_string() || path.empty()) return "Every saved file must be text.";
  }
  // Measures the same serialised text that upload stores, not the size of the request.
  if (json_text(save).size() > MAX_BYTES) return "The save is too large.";
  return {};
}

struct Stored {
  int64_t revision = 0;
  std::string save;
  int64_t updated = 0;
};

std::optional<Stored> load(Site& site, int64_t account, const std::string& game_key) {
  auto stmt = site.db().query(
      "SELECT revision, save, updated_unix FROM saves WHERE account_id = ? AND game_key = ?",
      account, game_key);
  if (!stmt.step()) return std::nullopt;
  return Stored{stmt.integer(0), stmt.text(1), stmt.integer(2)};
}

// Shared by download and by the conflict answer of upload. With nothing stored the revision is 0
// and "save" is absent, and 0 is just what a first upload must send as known_revision. Stored text
// that does not parse as an object is given out as an empty one.
void describe(Json& body, const std::optional<Stored>& stored) {
  body["has_save"] = stored.has_value();
  body["revision"] = stored ? stored->revision : 0;
  if (stored) {
    body["save"] = parse_json_object(stored->save).value_or(Json::object());
    body["updated_unix"] = stored->updated;
  }
}

Reply download(Site& site, Call& call) {
  std::string game_key;
  if (auto refusal = check_caller(call, game_key)) return *refusal;
  Json body = Json::object();
  describe(body, load(site, call.account.id, game_key));
  return ok_reply(std::move(body));
}

// Replaces the save only if the device knew the latest revision. If 4 is stored and two devices
// both send known_revision 4, the first one writes revision 5 and the second gets a 409.
Reply upload(Site& site, Call& call) {
  std::string game_key;
  if (auto refusal = check_caller(call, game_key)) return *refusal;
  if (!call.body.contains("known_revision") || !call.body["known_revision"].is_number() ||
      json_whole(call.body["known_revision"], -1) < 0) {
    return error_reply(400, "known_revision must be a whole number of 0 or more.");
  }
  int64_t known = json_whole(call.body["known_revision"]);
  // A missing save becomes a null value, which bundle_problem turns down as not an object.
  const Json save = call.body.contains("save") ? call.body["save"] : Json();
  std::string problem = bundle_problem(save, game_key);
  if (!problem.empty()) {
    // The status hangs on the exact wording, so this text and the one in bundle_problem must be
    // changed together, or an oversized save would answer 400.
    return error_reply(problem == "The save is too large." ? 413 : 400, problem);
  }
  Db& db = site.db();
  Transaction tx(db);
  // Read inside the transaction that also writes, so the revision compared and the one replaced
  // belong together.
  auto stored = load(site, call.account.id, game_key);
  int64_t current = stored ? stored->revision : 0;
  // Any difference is a conflict, also a known revision above the stored one, such as 3 when
  // nothing is stored. The reply carries the current save, so the device can settle the conflict
  // without a separate download.
  if (known != current) {
    Reply reply = error_reply(409, "The cloud save changed on another device.");
    reply.body["conflict"] = true;
    describe(reply.body, stored);
    return reply;
  }
  int64_t now = site.now();
  int64_t next = current + 1;
  db.run(
      "INSERT INTO saves (account_id, game_key, revision, save, device_id, client_saved_unix, "
      "updated_unix) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (account_id, game_key) DO UPDATE "
      "SET revision = excluded.revision, save = excluded.save, device_id = excluded.device_id, "
      "client_saved_unix = excluded.client_saved_unix, updated_unix = excluded.updated_unix",
      call.account.id, game_key, next, json_text(save),
      sanitize_token(json_string(call.body, "device_id"), 64),
      json_int(call.body, "client_saved_unix", 0), now);
  tx.commit();
  Json body = Json::object();
  body["revision"] = next;
  body["updated_unix"] = now;
  return ok_reply(std::move(body));
}

}  // namespace

// Only upload carries a bundle, hence its own body limit.
void register_cloud_save(Site& site, httplib::Server& server) {
  using A = Site::Auth;
  site.api(server, "POST", "/api/games/save/download", A::player, MAX_BODY, download);
  site.api(server, "POST", "/api/games/save/upload", A::player, MAX_UPLOAD_BODY, upload);
}

}  // namespace devsite
