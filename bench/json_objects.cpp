// Parsing one object of many keys: the record type against the library's plain (sorted-tree)
// and vector-backed ordered types. Goal: within 2x of the plain type.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/core/json_full.h"

namespace {

constexpr int KEYS = 54630;  // the size of a hostile 576 KB body

const std::string& object_text() {
  static const std::string text = [] {
    std::string t = "{";
    for (int i = 0; i < KEYS; ++i) {
      if (i) t += ',';
      t += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return t + "}";
  }();
  return text;
}

template <class Type>
void parse_object(benchmark::State& state) {
  const std::string& text = object_text();
  for (auto _ : state) {
    Type value = Type::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["keys"] = KEYS;
}

void record_lookup(benchmark::State& state) {
  Json value = *parse_json(object_text());
  std::vector<std::string> keys;
  for (int i = 0; i < KEYS; ++i) keys.push_back(std::string("k").append(std::to_string(i)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value.find(keys[i]));
    i = (i + 7919) % keys.size();
  }
}

}  // namespace

BENCHMARK(parse_object<Json>)->Name("parse_object/record_type")->Unit(benchmark::kMillisecond);
BENCHMARK(parse_object<nlohmann::json>)
    ->Name("parse_object/plain_json")
    ->Unit(benchmark::kMillisecond);
// Quadratic: one or two runs are enough to see it.
BENCHMARK(parse_object<nlohmann::ordered_json>)
    ->Name("parse_object/old_ordered_json")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(record_lookup)->Name("lookup_one_key/record_type");
