#pragma once

// The complete record type. platform/core/json.h only names `Json`; a file that builds, reads or
// walks records includes this header instead of <nlohmann/json.hpp>, which alone would leave the
// object map undefined.

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>
#include <nlohmann/json.hpp>

#include "platform/core/json.h"

namespace json_detail {

// SipHash-1-3 of the key under a secret drawn once per process: keys from outside input cannot
// be chosen to collide, so an object of many keys stays linear to build and to search.
std::size_t keyed_hash(std::string_view key) noexcept;
// SipHash-c-d of the bytes under the 128-bit key (k0, k1): the function keyed_hash uses.
uint64_t siphash(std::string_view key, uint64_t k0, uint64_t k1, int c_rounds,
                 int d_rounds) noexcept;

// Hashes anything viewable as text, so objects are searched by std::string_view without a copy.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return keyed_hash(key); }
};

// The map's own iterators only hand out const entries; the record library moves and edits the
// values in place, so these give the entry itself. Keys must still never be changed through them.
template <class Entry, class BaseIterator, bool Const>
class EntryIterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using reference = std::conditional_t<Const, const Entry&, Entry&>;
  using pointer = std::conditional_t<Const, const Entry*, Entry*>;

  EntryIterator() = default;
  explicit EntryIterator(BaseIterator it) : it_(it) {}
  template <class Other, bool C = Const, std::enable_if_t<C, int> = 0>
  EntryIterator(const EntryIterator<Entry, Other, false>& other) : it_(other.base()) {}

  reference operator*() const { return const_cast<reference>(*it_); }
  pointer operator->() const { return &**this; }
  EntryIterator& operator++() {
    ++it_;
    return *this;
  }
  EntryIterator operator++(int) { return EntryIterator(it_++); }
  EntryIterator& operator--() {
    --it_;
    return *this;
  }
  EntryIterator operator--(int) { return EntryIterator(it_--); }
  template <class Other, bool C>
  bool operator==(const EntryIterator<Entry, Other, C>& other) const {
    return it_ == other.base();
  }
  BaseIterator base() const { return it_; }

 private:
  BaseIterator it_{};
};

template <class Key, class T>
using OrderedHashMap =
    tsl::ordered_map<Key, T, KeyHash, std::equal_to<>, std::allocator<std::pair<Key, T>>,
                     std::vector<std::pair<Key, T>>>;

}  // namespace json_detail

// An insertion-ordered hash map shaped as the record library expects of an object: map-style
// types, key_compare, and iterators to mutable entries. Lookup is constant time, so parsing an
// object is linear in its keys; erasing keeps the order and costs linear time, as before.
template <class Key, class T, class... Ignored>
class JsonObjectMap : public json_detail::OrderedHashMap<Key, T> {
  using Base = json_detail::OrderedHashMap<Key, T>;

 public:
  using value_type = typename Base::value_type;
  using mapped_type = T;
  // Read only to learn that keys may be looked up by any comparable text.
  using key_compare = std::less<>;
  using iterator = json_detail::EntryIterator<value_type, typename Base::iterator, false>;
  using const_iterator =
      json_detail::EntryIterator<value_type, typename Base::const_iterator, true>;

  JsonObjectMap() = default;
  template <class InputIt>
  JsonObjectMap(InputIt first, InputIt last) {
    insert(first, last);
  }

  iterator begin() noexcept { return iterator(Base::begin()); }
  const_iterator begin() const noexcept { return const_iterator(Base::begin()); }
  const_iterator cbegin() const noexcept { return begin(); }
  iterator end() noexcept { return iterator(Base::end()); }
  const_iterator end() const noexcept { return const_iterator(Base::end()); }
  const_iterator cend() const noexcept { return end(); }

  template <class K>
  iterator find(const K& key) {
    return iterator(Base::find(key));
  }
  template <class K>
  const_iterator find(const K& key) const {
    return const_iterator(Base::find(key));
  }

  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    auto [it, added] = Base::emplace(std::forward<Args>(args)...);
    return {iterator(it), added};
  }
  std::pair<iterator, bool> insert(const value_type& entry) {
    auto [it, added] = Base::insert(entry);
    return {iterator(it), added};
  }
  template <class InputIt>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) Base::insert(*first);
  }

  iterator erase(const_iterator pos) { return iterator(Base::erase(pos.base())); }
  iterator erase(iterator pos) { return iterator(Base::erase(pos.base())); }
  iterator erase(const_iterator first, const_iterator last) {
    return iterator(Base::erase(first.base(), last.base()));
  }
  template <class K, std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>, int> = 0>
  std::size_t erase(const K& key) {
    return Base::erase(key);
  }
};
