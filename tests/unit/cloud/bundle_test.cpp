/*
 * Pins down which paths and texts a cloud save bundle accepts, and how the bundle is limited in
 * size, hashed and keyed. Most tests start with make_bundle(), which sets the game key and the
 * save paths, and then with_files(), which puts texts into an empty snapshot for validation or
 * hashing. The rules build on each other: configured paths decide which files a snapshot may hold
 * and which rows its hash has, and each file's text must be valid for the whole to be valid.
 * Tables of cases print the failing path, text or label.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/crypto.h"
#include "platform/core/json_full.h"
#include "sdk/quova_cloud_save_bundle.h"

namespace {

using Bundle = QuovaCloudSaveBundle;

// Paths that configure() refuses are dropped without an error, so files() can be shorter than the
// list passed in.
Bundle make_bundle(std::vector<std::string> paths, std::string game = "ravelmoor") {
  Bundle b;
  b.set_game_key(std::move(game));
  (void)b.configure(paths);  // the answer (changed or not) is tested on its own
  return b;
}

// Starts from the empty snapshot, so format, schema version and game key are already right and
// only the files differ. The given object replaces the files field as a whole.
Json with_files(const Bundle& b, Json files) {
  Json bundle = b._empty_snapshot();
  bundle["files"] = std::move(files);
  return bundle;
}

TEST(CloudSavePaths, ConfigureKeepsOnlySafeSavePathsSortedAndUnique) {
  struct Case {
    std::string path;
    bool kept;
  };
  // The extension is matched in any letter case, so one.CFG is kept, and it must come last, so
  // save.json.bak is not. Two dots are refused even at the start of a file name, as in ..b.json.
  // The account, token and secret names are refused although their extensions are fine, and
  // capitals do not get them through.
  const Case cases[] = {
      {"user://ravelmoor_save.json", true},
      {"user://slots/one.CFG", true},
      {"user://options.ini", true},
      {"ravelmoor_save.json", false},          // not a user path
      {"/home/player/ravelmoor.json", false},  // not a user path
      {"user://../outside.json", false},
      {"user://a/..b.json", false},
      {"user://dir\\save.json", false},
      {"user://save.txt", false},
      {"user://save.json.bak", false},
      {"user://save", false},
      {"user://vantrel-account-link.json", false},
      {"user://my-ACCOUNT-LINK.json", false},
      {"user://access-token.cfg", false},
      {"user://bearer.json", false},
      {"user://pair-secret.ini", false},
      {"user://Cloud-Save.json", false},
      {"user://vantrel-accounts.json", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bundle::is_safe_save_path(c.path), c.kept) << c.path;
    // Asks the same question through configure(), so the static check and the configured list
    // cannot drift apart.
    Bundle b = make_bundle({c.path});
    EXPECT_EQ(b.files().size(), c.kept ? 1u : 0u) << c.path;
  }

  Bundle b;
  // Four paths go in and two remain: the one with two dots is dropped, the second b.json is a
  // duplicate, and the rest is sorted. The next call passes that cleaned list and reports no
  // change.
  EXPECT_TRUE(b.configure({"user://b.json", "user://../x.json", "user://a.cfg", "user://b.json"}));
  EXPECT_EQ(b.files(), (std::vector<std::string>{"user://a.cfg", "user://b.json"}));
  EXPECT_FALSE(b.configure({"user://a.cfg", "user://b.json"}));  // the same list: no change
  EXPECT_TRUE(b.configure({"user://a.cfg"}));
}

TEST(CloudSavePaths, BackupPathsAreSafeNonSavePathsInTheirOrder) {
  Bundle b = make_bundle({"user://save.json"});
  // Unlike save paths, backups keep the order given: sorting would put old/save.tmp before
  // save.json.bak. The plain save.json is dropped because it is a save path.
  b.configure_backup_paths({"user://save.json.bak", "user://save.json", "user://../up.bak",
                            "user://a\\b.bak", "user://old/save.tmp", "elsewhere.bak"});
  EXPECT_EQ(b.backup_paths(),
            (std::vector<std::string>{"user://save.json.bak", "user://old/save.tmp"}));
}

TEST(CloudSaveFileText, AcceptsOnlyWholeRecordsAndPlainSettings) {
  struct Case {
    std::string path;
    std::string text;
    bool valid;
  };
  // For JSON the top level must be an object or an array, so 42, a text and null are refused
  // although they parse. For settings, a constructor word counts only when it stands alone and a
  // bracket follows, with or without blanks between: "Resource\t(1)" is refused, while MyObject(1)
  // and a bare Object pass.
  const Case cases[] = {
      {"user://s.json", R"({"day":3})", true},
      {"user://s.json", "[1,2]", true},
      {"user://S.JSON", " {} ", true},
      {"user://s.json", "", false},
      {"user://s.json", "42", false},
      {"user://s.json", R"("text")", false},
      {"user://s.json", "null", false},
      {"user://s.json", R"({"day":)", false},
      {"user://s.json", "{\"name\":\"\xC3\x28\"}", false},  // invalid UTF-8 inside a string
      {"user://s.json", "{\"a\":1}\xFF", false},
      {"user://s.cfg", "[main]\nvolume = 3\n; comment\n# another\n\nname=Ada\r\n", true},
      {"user://s.ini", "key = value", true},
      {"user://s.cfg", "just words", false},
      {"user://s.cfg", "= value", false},
      {"user://s.cfg", "[]", false},
      {"user://s.cfg", "[open", false},
      {"user://s.cfg", "v = Object(Node)", false},
      {"user://s.cfg", "v = SubResource (2)", false},
      {"user://s.cfg", "v = ExtResource(\"a\")", false},
      {"user://s.cfg", "v = Resource\t(1)", false},
      {"user://s.cfg", "v = MyObject(1)", true},  // a longer word ending in Object
      {"user://s.cfg", "v = Object", true},
      {"user://s.cfg", "v = caf\xC3\xA9", true},
      {"user://s.cfg", "v = caf\xE9", false},  // Latin-1, not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bundle::_valid_file_text(c.path, c.text), c.valid) << c.path << " " << c.text;
  }
}

TEST(CloudSaveFileText, SizeLimitIsMaxBytes) {
  // One bracket, n - 3 spaces and the two characters "1]" make exactly n bytes of valid JSON. n
  // must be at least 3, since the unsigned subtraction would wrap.
  auto json_of_size = [](std::size_t n) { return "[" + std::string(n - 3, ' ') + "1]"; };
  EXPECT_TRUE(Bundle::_valid_file_text("user://s.json", json_of_size(Bundle::MAX_BYTES)));
  EXPECT_FALSE(Bundle::_valid_file_text("user://s.json", json_of_size(Bundle::MAX_BYTES + 1)));
}

TEST(CloudSaveBundle, ValidationRefusesEveryMalformedBundle) {
  Bundle b = make_bundle({"user://ravelmoor_save.json", "user://options.cfg"});
  const Json good = with_files(b, {{"user://ravelmoor_save.json", R"({"day":2})"}});
  // Must hold before the cases run: if the starting bundle were refused itself, every refusal
  // below would pass without proving anything.
  ASSERT_TRUE(b._validate_snapshot(good));
  EXPECT_TRUE(b._validate_snapshot(b._empty_snapshot()));
  EXPECT_TRUE(b._validate_snapshot(with_files(
      b, {{"user://ravelmoor_save.json", "{}"}, {"user://options.cfg", "[audio]\nvolume=2"}})));

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
  };
  // Each case spoils one thing in a valid bundle, so the label names the only cause of refusal.
  // The last one puts bad UTF-8 in a field the format does not have, which shows that the check
  // covers the whole bundle and not just the file texts.
  const Case cases[] = {
      {"not an object", [](Json& j) { j = Json::array({1}); }},
      {"no format", [](Json& j) { j.erase("format"); }},
      {"other format", [](Json& j) { j["format"] = "vantrel-file-bundle-v2"; }},
      {"format not a text", [](Json& j) { j["format"] = 1; }},
      {"schema 2", [](Json& j) { j["schema_version"] = 2; }},
      {"schema as text", [](Json& j) { j["schema_version"] = "1"; }},
      {"no schema", [](Json& j) { j.erase("schema_version"); }},
      {"other game", [](Json& j) { j["game_key"] = "saltmere"; }},
      {"game not a text", [](Json& j) { j["game_key"] = Json::array(); }},
      {"files missing", [](Json& j) { j.erase("files"); }},
      {"files an array", [](Json& j) { j["files"] = Json::array(); }},
      {"files a text", [](Json& j) { j["files"] = "{}"; }},
      {"not a save path", [](Json& j) { j["files"]["user://other.json"] = "{}"; }},
      {"leaves the folder", [](Json& j) { j["files"]["user://../ravelmoor_save.json"] = "{}"; }},
      {"account file", [](Json& j) { j["files"]["user://vantrel-account-link.json"] = "{}"; }},
      {"text a number", [](Json& j) { j["files"]["user://ravelmoor_save.json"] = 5; }},
      {"text an object",
       [](Json& j) { j["files"]["user://ravelmoor_save.json"] = Json::object(); }},
      {"text empty", [](Json& j) { j["files"]["user://ravelmoor_save.json"] = ""; }},
      {"text a bare number", [](Json& j) { j["files"]["user://ravelmoor_save.json"] = "7"; }},
      {"text bad UTF-8", [](Json& j) { j["files"]["user://ravelmoor_save.json"] = "[\"\xFF\"]"; }},
      {"settings constructor", [](Json& j) { j["files"]["user://options.cfg"] = "a=Object(1)"; }},
      {"bad UTF-8 elsewhere", [](Json& j) { j["note"] = "\xC0\xAF"; }},
  };
  for (const Case& c : cases) {
    // A fresh copy each time, so one case's damage does not carry over to the next.
    Json bundle = good;
    c.change(bundle);
    EXPECT_FALSE(b._validate_snapshot(bundle)) << c.what;
  }
}

TEST(CloudSaveBundle, WholeBundleLimitIsMaxBytesOfCompactText) {
  Bundle b = make_bundle({"user://ravelmoor_save.json"});
  // Measures a bundle holding "[1]", then pads that text with spaces. A space needs no escape in
  // JSON, so each adds one byte: if the base measured 150 and 200 were wanted, 50 spaces would do.
  // The file text alone stays under MAX_BYTES, so a refusal comes from the limit on the whole
  // bundle.
  auto bundle_of_size = [&](int64_t size) {
    Json bundle = with_files(b, {{"user://ravelmoor_save.json", "[1]"}});
    int64_t pad = size - Bundle::compact_size(bundle);
    bundle["files"]["user://ravelmoor_save.json"] = "[" + std::string(pad, ' ') + "1]";
    EXPECT_EQ(Bundle::compact_size(bundle), size);
    return bundle;
  };
  EXPECT_TRUE(b._validate_snapshot(bundle_of_size(Bundle::MAX_BYTES)));
  EXPECT_FALSE(b._validate_snapshot(bundle_of_size(Bundle::MAX_BYTES + 1)));
}

TEST(CloudSaveBundle, EmptyBundleHasTheFourFields) {
  Bundle b = make_bundle({"user://ravelmoor_save.json"});
  // Compared as text, so the order of the fields is checked along with their values.
  EXPECT_EQ(
      json_text(b._empty_snapshot()),
      R"({"format":"vantrel-file-bundle-v1","schema_version":1,"game_key":"ravelmoor","files":{}})");
}

TEST(CloudSaveHash, RowsFollowTheSavePathsNotTheBundle) {
  Bundle b = make_bundle({"user://b.cfg", "user://a.json"});
  const Json one = with_files(b, {{"user://a.json", R"({"x":1})"}});
  // Worked out apart from this code (Python's hashlib over the same rows).
  EXPECT_EQ(b._snapshot_hash(one),
            "be9a31759835953cb82b395656bf0e1f5e62c908326a72632e18d0bf74b74d8d");
  // One row per configured path in sorted order, although b.cfg was configured first. A row is the
  // path, a colon and the text's SHA-256 in hex, or the word missing; rows are joined by a
  // newline, with none at the end.
  std::string rows = "user://a.json:" + crypto::sha256_hex(R"({"x":1})") + "\nuser://b.cfg:missing";
  EXPECT_EQ(b._snapshot_hash(one), crypto::sha256_hex(rows));

  // Key order and foreign keys do not matter; a changed text does.
  Json reordered = with_files(b, Json::object());
  // Not a configured path, so it gets no row and leaves the hash alone.
  reordered["files"]["user://zzz.json"] = "{}";
  reordered["files"]["user://a.json"] = R"({"x":1})";
  EXPECT_EQ(b._snapshot_hash(reordered), b._snapshot_hash(one));
  EXPECT_NE(b._snapshot_hash(with_files(b, {{"user://a.json", R"({"x":2})"}})),
            b._snapshot_hash(one));

  // The empty bundle and {} hash as every row missing.
  const std::string none = crypto::sha256_hex("user://a.json:missing\nuser://b.cfg:missing");
  EXPECT_EQ(b._snapshot_hash(b._empty_snapshot()), none);
  // An object with no fields hashes like the empty snapshot, so format, schema version and game
  // key play no part in the hash.
  EXPECT_EQ(b._snapshot_hash(Json::object()), none);
}

TEST(CloudSaveKeys, SafeKeyAndEnvironmentKey) {
  EXPECT_EQ(Bundle::_safe_key("RavelMoor"), "ravelmoor");
  // Spaces, dots and slashes are removed, not replaced, so the parts on either side run together.
  EXPECT_EQ(Bundle::_safe_key(" ravel.moor/../x "), "ravelmoorx");
  EXPECT_EQ(Bundle::_safe_key("guest_42-a"), "guest_42-a");
  EXPECT_EQ(Bundle::_safe_key("caf\xC3\xA9"), "caf");
  EXPECT_EQ(Bundle::_safe_key(std::string(100, 'K')), std::string(80, 'k'));
  // The limit of 80 applies after the removal. Cutting first would keep 50 dots and 30 letters,
  // and the result would be only 30 letters long.
  EXPECT_EQ(Bundle::_safe_key(std::string(50, '.') + std::string(90, 'a')), std::string(80, 'a'));

  // The same site must give the same key however its address is written: a trailing slash, one
  // trailing /api and the case of the scheme make no difference. Any other path does, and /api/api
  // differs because only one /api is taken off.
  const std::string key = Bundle::_environment_key("http://127.0.0.1:8787");
  EXPECT_EQ(key, "b1a61bf29a38ff36");  // hashlib, as above
  EXPECT_EQ(Bundle::_environment_key("http://127.0.0.1:8787/"), key);
  EXPECT_EQ(Bundle::_environment_key("http://127.0.0.1:8787/api"), key);
  EXPECT_EQ(Bundle::_environment_key("http://127.0.0.1:8787/api/"), key);
  EXPECT_EQ(Bundle::_environment_key("HTTP://127.0.0.1:8787"), key);
  EXPECT_NE(Bundle::_environment_key("http://127.0.0.1:8787/SandBox"), key);
  EXPECT_NE(Bundle::_environment_key("http://127.0.0.1:8787/api/api"), key);
}

}  // namespace
