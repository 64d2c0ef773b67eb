#include "devsite_fixture.h"

namespace devsite_test {
namespace {

using DevsiteCloudSave = Devsite;

Json bundle(const std::string& text) {
  return {{"format", "vantrel-file-bundle-v1"},
          {"schema_version", 1},
          {"game_key", GAME},
          {"files", {{"user://ravelmoor_save.json", text}}}};
}

Json upload_body(int64_t known, const Json& save, int64_t expected) {
  return {{"game_key", GAME},
          {"client_version", "0.1.6"},
          {"device_id", "device_a"},
          {"known_revision", known},
          {"client_saved_unix", 1800000000},
          {"save", save},
          {"expected_account_id", expected}};
}

TEST_F(DevsiteCloudSave, UploadsCountRevisionsAndStaleOnesConflict) {
  Player p = link_account("alice");
  Answer empty = post("/api/games/save/download",
                      {{"game_key", GAME}, {"expected_account_id", p.id}}, p.token);
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body["has_save"], false);
  EXPECT_EQ(json_int(empty.body, "revision", -1), 0);

  Answer first =
      post("/api/games/save/upload", upload_body(0, bundle("{\"day\":1}"), p.id), p.token);
  EXPECT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(json_int(first.body, "revision"), 1);
  Answer second =
      post("/api/games/save/upload", upload_body(1, bundle("{\"day\":2}"), p.id), p.token);
  EXPECT_EQ(json_int(second.body, "revision"), 2);

  Answer stale =
      post("/api/games/save/upload", upload_body(1, bundle("{\"day\":9}"), p.id), p.token);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body["ok"], false);
  EXPECT_EQ(stale.body["conflict"], true);
  EXPECT_EQ(json_int(stale.body, "revision"), 2);
  EXPECT_EQ(stale.body["save"], bundle("{\"day\":2}"));

  Answer now = post("/api/games/save/download", {{"game_key", GAME}}, p.token);
  EXPECT_EQ(now.body["has_save"], true);
  EXPECT_EQ(json_int(now.body, "revision"), 2);
  EXPECT_EQ(now.body["save"], bundle("{\"day\":2}"));

  // Each account has its own save.
  Player other = link_account("bob");
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, other.token).body["has_save"],
            false);
}

TEST_F(DevsiteCloudSave, RefusesWrongAccountsBadBundlesAndOversizedSaves) {
  Player p = link_account("alice");
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}).status, 401);
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, "vat_made_up").status, 401);
  EXPECT_EQ(post("/api/games/save/download",
                 {{"game_key", GAME}, {"expected_account_id", p.id + 1}}, p.token)
                .status,
            403);
  EXPECT_EQ(post("/api/games/save/upload", upload_body(0, bundle("x"), p.id + 1), p.token).status,
            403);

  Json wrong_format = bundle("x");
  wrong_format["format"] = "zip";
  Json wrong_game = bundle("x");
  wrong_game["game_key"] = "othergame";
  Json wrong_schema = bundle("x");
  wrong_schema["schema_version"] = 2;
  Json not_text = bundle("x");
  not_text["files"]["user://ravelmoor_save.json"] = 5;
  for (const Json& save : {wrong_format, wrong_game, wrong_schema, not_text, Json("text")}) {
    EXPECT_EQ(post("/api/games/save/upload", upload_body(0, save, p.id), p.token).status, 400)
        << save;
  }
  Json negative = upload_body(0, bundle("x"), p.id);
  negative["known_revision"] = -1;
  EXPECT_EQ(post("/api/games/save/upload", negative, p.token).status, 400);

  Answer big = post("/api/games/save/upload",
                    upload_body(0, bundle(std::string(524288, 'a')), p.id), p.token);
  EXPECT_EQ(big.status, 413);
  Answer huge = post("/api/games/save/upload",
                     upload_body(0, bundle(std::string(700000, 'a')), p.id), p.token);
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, p.token).body["has_save"],
            false);

  // Not JSON, or not sent as JSON.
  auto raw = client->Post("/api/games/save/download", {{"Authorization", "Bearer " + p.token}},
                          "[1]", "application/json");
  EXPECT_EQ(raw->status, 400);
  auto form = client->Post("/api/games/save/download", {{"Authorization", "Bearer " + p.token}},
                           "a=b", "text/plain");
  EXPECT_EQ(form->status, 415);
}

}  // namespace
}  // namespace devsite_test
