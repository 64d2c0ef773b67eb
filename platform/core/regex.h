#pragma once

#include <memory>
#include <string_view>

// A regular expression searched in linear time: matching never backtracks, so a hostile text
// costs no more than its length. The syntax is the common one (\b, \s, groups, alternatives);
// back-references and look-around are not offered.
class Regex {
 public:
  // A pattern that does not compile matches nothing and is_valid() is false.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  bool is_valid() const;
  // True when the pattern matches anywhere in the text.
  bool search(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> _compiled;
};
