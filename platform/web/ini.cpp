/*
 * Parses INI text held in memory, walking it one line at a time and passing each value to the
 * handler as it is met, with no table kept. The current section and the last name are the only
 * parsing state carried between lines. A line that cannot be understood, or a handler that answers
 * 0, does not end the walk; only the first such line number is kept for the result. The file entry
 * point first gathers the whole stream, up to a size limit, and then takes the same path as the
 * string one.
 */
#include "ini.h"

#include <string>
#include <string_view>

namespace {

constexpr std::size_t MAX_TEXT_BYTES = 1 << 20;

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\f\v";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // Both ends are inclusive indexes, hence the + 1: "  ab " gives first 2 and last 3, so 2
  // characters.
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Where the first of `chars` is, or a ";" comment that follows a blank; the end when neither.
std::size_t find_or_comment(std::string_view s, std::string_view chars) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (chars.find(s[i]) != std::string_view::npos) return i;
    if (i > 0 && s[i] == ';' && blank(s[i - 1])) return i;
  }
  return s.size();
}

std::string_view strip_inline_comment(std::string_view s) {
  // With no characters to look for, only a comment can end the scan: "a ;b" is cut to "a ", while
  // "a;b" stays whole.
  return s.substr(0, find_or_comment(s, ""));
}

int parse(std::string_view text, ini_handler handler, void* user) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  std::string previous_name;
  int line_number = 0;
  int first_error = 0;
  auto fail = [&] {
    if (first_error == 0) first_error = line_number;
  };
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    bool indented = raw.front() == ' ' || raw.front() == '\t';
    if (indented && !previous_name.empty()) {
      // A continuation keeps a ";" comment as part of the value, as inih does.
      std::string value(line);
      if (!handler(user, section.c_str(), previous_name.c_str(), value.c_str())) fail();
      continue;
    }
    if (line.front() == '[') {
      // The name between the brackets is kept as it stands, blanks and all.
      std::size_t close = find_or_comment(line.substr(1), "]") + 1;
      // The + 1 above undoes the substr(1), so a missing bracket gives exactly line.size() and
      // must be tested before indexing.
      if (close >= line.size() || line[close] != ']') {
        fail();
        continue;
      }
      section = std::string(line.substr(1, close - 1));
      // An indented line right after a header is then read as a new name, not as a continuation
      // from the section before.
      previous_name.clear();
      continue;
    }
    std::size_t split = find_or_comment(line, "=:");
    if (split >= line.size() || (line[split] != '=' && line[split] != ':')) {
      fail();
      continue;
    }
    std::string name(trim(line.substr(0, split)));
    std::string value(trim(strip_inline_comment(line.substr(split + 1))));
    previous_name = name;
    if (!handler(user, section.c_str(), name.c_str(), value.c_str())) fail();
  }
  return first_error;
}

}  // namespace

extern "C" int ini_parse_string(const char* text, ini_handler handler, void* user) {
  if (!text) return -1;
  return parse(text, handler, user);
}

extern "C" int ini_parse_file(FILE* file, ini_handler handler, void* user) {
  if (!file) return -1;
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
    if (text.size() > MAX_TEXT_BYTES) return 1;
  }
  return parse(text, handler, user);
}
