/*
 * Keeps RE2 behind the Compiled pointer, so regex.h needs no RE2 header.
 */
#include "platform/core/regex.h"

#include <re2/re2.h>

struct Regex::Compiled {
  explicit Compiled(std::string_view pattern)
      : re(re2::StringPiece(pattern.data(), pattern.size()), options()) {}
  static RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
  }
  RE2 re;
};

Regex::Regex(std::string_view pattern) : _compiled(std::make_unique<Compiled>(pattern)) {}
// Defaulted here because unique_ptr needs the complete Compiled type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::is_valid() const {
  // A moved-from Regex has a null pointer, so it reads as invalid and matches nothing.
  return _compiled && _compiled->re.ok();
}

bool Regex::search(std::string_view text) const {
  if (!is_valid()) return false;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), _compiled->re);
}
