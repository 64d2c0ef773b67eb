// Validation of one incoming 64 KiB state packet: the JSON parse and the value limits, by the
// fast reader and by the record parser, against a bare nlohmann::json::parse of the same bytes;
// and an accepted state as the server handles it, check, keep and release of the previous one
// together: as it is now (the packet's text kept) and as it was (a record kept, the old one
// destroyed).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/core/json_full.h"

#include "sdk/quova_room_protocol.h"

namespace rp = room_protocol;

namespace {

// A state packet of about 64 KiB of compact text, within the value limits.
const std::string& state_packet() {
  static const std::string text = [] {
    Json units = Json::array();
    for (int id = 0;; ++id) {
      units.push_back({{"id", id},
                       {"x", 12.5 + id},
                       {"y", -3.25 * id},
                       {"hp", 100 - id % 50},
                       {"name", "unit-" + std::to_string(id)},
                       {"tags", {"a", "b\u00e9"}},
                       {"alive", id % 7 != 0}});
      std::string t = rp::packet_text(rp::state({{"tick", 1}, {"units", units}}));
      if (t.size() >= 65536) return t;
    }
  }();
  return text;
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = state_packet();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

// The path the server took before: the record parser and the limits over the record.
void BM_RecordParseAndLimits(benchmark::State& state) {
  const std::string& text = state_packet();
  for (auto _ : state) {
    auto packet = rp::parse_packet(text);
    bool ok = packet && rp::passes_value_limits(packet->at("state"));
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordParseAndLimits);

// The verdict alone: what every packet costs, kept or not.
void BM_FastReaderVerdict(benchmark::State& state) {
  const std::string& text = state_packet();
  rp::PacketReader reader;
  if (!reader.read(text).payload_passes) return state.SkipWithError("the state did not pass");
  for (auto _ : state) {
    auto reading = reader.read(text);
    benchmark::DoNotOptimize(reading);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FastReaderVerdict);

// The verdict and the record of the state, as the server keeps an accepted state.
void BM_FastReaderVerdictAndRecord(benchmark::State& state) {
  const std::string& text = state_packet();
  rp::PacketReader reader;
  for (auto _ : state) {
    auto reading = reader.read(text);
    auto record = reader.payload();
    benchmark::DoNotOptimize(reading);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FastReaderVerdictAndRecord);

}  // namespace

namespace {

// Writing the relayed state once per accepted state, from its record.
void BM_StateText(benchmark::State& state) {
  rp::PacketReader reader;
  reader.read(state_packet());
  Json record = *reader.payload();
  for (auto _ : state) {
    std::string text = rp::state_text(record);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StateText);

}  // namespace

namespace {

// Now: the verdict, then the packet's text replaces the room's previous one in place.
void BM_ServerAcceptsState(benchmark::State& state) {
  const std::string& text = state_packet();
  rp::PacketReader reader;
  std::string kept;
  for (auto _ : state) {
    auto reading = reader.read(text);
    if (reading.payload_passes && reader.is_bare()) kept.assign(reader.text());
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ServerAcceptsState);

// Before: the verdict, a record of the state replacing (and destroying) the previous record, and
// a copy of the text to relay.
void BM_ServerAcceptsStateAsARecord(benchmark::State& state) {
  const std::string& text = state_packet();
  rp::PacketReader reader;
  Json kept;
  for (auto _ : state) {
    auto reading = reader.read(text);
    auto record = reader.payload();
    if (!reading.payload_passes || !record) continue;
    kept = std::move(*record);
    std::string relayed(reader.text());
    benchmark::DoNotOptimize(relayed.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ServerAcceptsStateAsARecord);

}  // namespace
