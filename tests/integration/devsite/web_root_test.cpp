// The browser page's files: the brotli or gzip copy beside a page file is what a browser that
// takes it gets, exactly as made (text included: not packed again, nor packed on the fly).
#include <filesystem>

#include "tests/integration/devsite/devsite_fixture.h"

namespace devsite_test {
namespace {

// Builds a throwaway page directory, starts the site on it and checks which stored copy of a file
// each Accept-Encoding value brings back. SetUp fills the directory before the base fixture
// starts, and extra_args passes its path along. The test then walks a table of requests through
// fetch, comparing status, raw body and headers.
class WebRoot : public Devsite {
 public:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/devsite-page-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    page = pattern;
    std::filesystem::create_directories(page + "/fonts");
    write(page + "/ravelmoor.wasm", "plain wasm bytes");
    // The space after \x8b ends the hex escape; a hex digit there would be read as part of it.
    write(page + "/ravelmoor.wasm.gz", "\x1f\x8b packed wasm");
    write(page + "/fonts/Face.ttf", "plain font");
    write(page + "/fonts/Face.ttf.gz", "\x1f\x8b packed font");
    write(page + "/ravelmoor.js", "plain script");
    write(page + "/ravelmoor.js.gz", "\x1f\x8b packed script");
    write(page + "/ravelmoor.js.br", "brotli script");
    write(page + "/index.html", "<!doctype html>");
    // Has no plain file beside it, so a 200 for secret.txt could only come from this copy.
    write(page + "/secret.txt.gz", "not a page file");
    Devsite::SetUp();
  }
  void TearDown() override {
    // The base teardown comes first, so the directory outlives the fixture that was given its
    // path.
    Devsite::TearDown();
    std::filesystem::remove_all(page);
  }
  std::vector<std::string> extra_args() const override { return {"--web-root", page}; }

  static void write(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // SetUp goes on.
    std::ofstream(path, std::ios::binary) << text;
  }
  httplib::Result fetch(const std::string& path, const std::string& encodings) {
    httplib::Client raw("127.0.0.1", port);
    // Keeps the body as sent; the packed texts are not real gzip data and are compared byte for
    // byte.
    raw.set_decompress(false);
    httplib::Headers headers;
    if (!encodings.empty()) headers.emplace("Accept-Encoding", encodings);
    return raw.Get(path.c_str(), headers);
  }

  std::string page;
};

TEST_F(WebRoot, AGzipCopyGoesToBrowsersThatTakeIt) {
  struct Case {
    const char* path;
    const char* encodings;
    const char* body;
    const char* encoding;  // the answer's Content-Encoding
    const char* type;
  };
  // Brotli wins where both copies exist, even when listed after gzip. Face.ttf has no .br, so
  // "br;q=1, GZIP" falls to gzip, matched in any case. With "gzip;q=0, br" the wasm goes out
  // plain: gzip is refused and there is no .br.
  const Case cases[] = {
      {"/play/ravelmoor/ravelmoor.wasm", "gzip, deflate, br", "\x1f\x8b packed wasm", "gzip",
       "application/wasm"},
      {"/play/ravelmoor/fonts/Face.ttf", "br;q=1, GZIP", "\x1f\x8b packed font", "gzip",
       "font/ttf"},
      {"/play/ravelmoor/ravelmoor.js", "gzip, deflate, br, zstd", "brotli script", "br",
       "text/javascript"},
      {"/play/ravelmoor/ravelmoor.js", "gzip, br;q=0", "\x1f\x8b packed script", "gzip",
       "text/javascript"},
      {"/play/ravelmoor/ravelmoor.js", "br;q=0.0, gzip; q=0.5", "\x1f\x8b packed script", "gzip",
       "text/javascript"},
      {"/play/ravelmoor/ravelmoor.js", "identity", "plain script", "", "text/javascript"},
      {"/play/ravelmoor/ravelmoor.wasm", "", "plain wasm bytes", "", "application/wasm"},
      {"/play/ravelmoor/ravelmoor.wasm", "gzip;q=0, br", "plain wasm bytes", "",
       "application/wasm"},
      {"/play/ravelmoor/", "", "<!doctype html>", "", nullptr},  // no copy: as it stands
  };
  for (const Case& c : cases) {
    auto answer = fetch(c.path, c.encodings);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, 200) << c.path << " " << c.encodings;
    EXPECT_EQ(answer->body, c.body) << c.path << " " << c.encodings;
    // A missing header reads as an empty string, so "" in the table means the answer must not name
    // an encoding.
    EXPECT_EQ(answer->get_header_value("Content-Encoding"), c.encoding) << c.path;
    if (c.type) EXPECT_EQ(answer->get_header_value("Content-Type"), c.type) << c.path;
    if (*c.encoding) EXPECT_EQ(answer->get_header_value("Vary"), "Accept-Encoding");
  }
  // Only page files go out packed.
  EXPECT_EQ(fetch("/play/ravelmoor/secret.txt", "gzip")->status, 404);
}

}  // namespace
}  // namespace devsite_test
