// The browser build's settings-file reader (platform/web/ini.cpp) against the desktop's inih:
// the same values, in the same order, and the same line for the first error.
#include <gtest/gtest.h>
#include <ini.h>

#include <string>
#include <vector>

// platform/web/ini.cpp under other names in this program, beside the real library.
extern "C" int web_ini_parse_string(const char* text, ini_handler handler, void* user);

namespace {

// What one reader made of a text. The defaulted comparison needs the same result and the same
// values in the same order.
struct Parsed {
  int result = 0;
  std::vector<std::string> values;
  bool operator==(const Parsed&) const = default;
};

// GoogleTest finds this by name and uses it to print both sides when a comparison fails.
void PrintTo(const Parsed& p, std::ostream* os) {
  *os << p.result;
  for (const auto& v : p.values) *os << " [" << v << "]";
}

// Handler given to both readers; "key = v" under [s] is stored as "s|key|v". A zero return tells
// inih that the handler failed, so the name "refuse" tests that path. The value is stored before
// it is refused and so still shows up in the comparison.
int record(void* user, const char* section, const char* name, const char* value) {
  static_cast<Parsed*>(user)->values.push_back(std::string(section) + "|" + name + "|" + value);
  return std::string(name) != "refuse";
}

Parsed with(int (*parse)(const char*, ini_handler, void*), const std::string& text) {
  Parsed out;
  out.result = parse(text.c_str(), record, &out);
  return out;
}

// No expected values are written out here: the desktop library's own answer is the expectation, so
// a new case needs only its text.
TEST(WebIniReader, ReadsEveryTextAsTheDesktopLibraryDoes) {
  const char* texts[] = {
      "; The build's project settings.\n[application]\nconfig/name = \"RAVELMOOR\"\n"
      "run/main_scene = \"res://main\"\n\n[quova]\nonline/max_players = 4\n",
      "\xEF\xBB\xBF[a]\nkey=value\n",
      "top = before any section\n[s]\nx : colon\n",
      "[s]\nname = value ; a comment\nother = a;b\nthird = ;starts so\n",
      "# hash comment\n; semicolon comment\n[s]\n  indented = first\n",
      "[s]\nlong = first\n  second line\n\tthird line ; note\n",
      "[ spaced section ]\nk = v\n[s2] trailing words\nk2 = v2\n",
      "[s]\nno separator here\nk = v\n[broken\nk3 = v3\n",
      "[s]\nname ; x = 1\nafter = ok\n",
      "[s]\r\nwindows = lines\r\nempty =\r\n",
      "[s]\nrefuse = this\nkept = too\n",
      "[s]\n  \n\t\nk = v\n",
      "",
  };
  for (const char* text : texts) {
    EXPECT_EQ(with(web_ini_parse_string, text), with(ini_parse_string, text)) << text;
  }
}

TEST(WebIniReader, FileAndMissingFile) {
  EXPECT_EQ(web_ini_parse_string(nullptr, record, nullptr), -1);
  Parsed parsed = with(web_ini_parse_string, "[s]\nbad line\n");
  EXPECT_EQ(parsed.result, 2);
  EXPECT_TRUE(parsed.values.empty());
}

}  // namespace
