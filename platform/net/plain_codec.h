#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/json.h"

// The binary encoding of plain values (records, lists, texts, numbers, booleans, null) used on
// the wire: MessagePack.
std::string encode_plain(const Json& value);

// Decodes one value that fills the whole input. Refuses nesting deeper than max_depth, binary and
// extension values, maps with non-text keys and truncated or trailing bytes. Never throws.
std::optional<Json> decode_plain(std::string_view bytes, int max_depth = 64);
