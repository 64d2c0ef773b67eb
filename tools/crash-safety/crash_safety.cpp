// Kills a writer with SIGKILL at random moments while it replaces one of the files the game keeps,
// and checks after every kill that the file holds the old or the new text whole: never missing,
// empty or cut. Each kind of file is one entry of kinds(), written through the code the program
// uses for it.
//
//   crash-safety [--trials N] [--seed S] [--dir FOLDER] [--kind NAME]
//
// A trial: the writer (a forked child) prepares its data, signals that it is about to write, and
// the parent kills it after a random time, mostly aimed at the file work that follows the
// encoding; the child may be killed before, during or after the write. The parent then reads the
// file and compares. Exit status 0 when every trial left a whole file. `--kind
// unsafe_in_place_write` runs a writer that skips the temporary file, to show that the check finds
// the cut files it leaves.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game/practice_state.h"
#include "game/random_source.h"
#include "game/save_file.h"
#include "platform/core/json_full.h"
#include "platform/core/user_files.h"

namespace {

using Micros = std::chrono::microseconds;

// One kind of kept file. Generation n is a text of its own: its length and content differ from
// its neighbours', so a cut or mixed file cannot pass for either.
struct FileKind {
  std::string name;
  std::string path;  // user://...
  std::function<std::string(int64_t generation)> text_of;
  // Prepares what the program holds in memory for generation n and returns the call that writes
  // it the way the program does (encoding included), so the writer is killed only in that call.
  std::function<std::function<void(const UserFiles& files)>(int64_t generation)> prepare;
  // Only run when named: a writer known to be unsafe, to show that the check catches it.
  bool control = false;
};

Practice practice_of(int64_t generation) {
  SeededRandom random(static_cast<uint64_t>(generation) + 1);
  Practice practice = new_practice(random);
  practice.state.day = generation + 1;
  practice.state.coins = generation * 7;
  // A long journal makes a ledger of a few hundred kilobytes, so the write takes long enough
  // to be killed in the middle.
  int64_t lines = 2000 + (generation % 7) * 300;
  for (int64_t i = 0; i < lines; ++i) {
    practice.state.history.push_back("Day " + std::to_string(i) + ": generation " +
                                     std::to_string(generation) + " kept its ledger whole.");
  }
  return practice;
}

std::vector<FileKind> kinds() {
  auto ledger_text = [](int64_t n) { return json_text(practice_to_json(practice_of(n))); };
  std::vector<FileKind> out;
  out.push_back(FileKind{"save_file", std::string(SAVE_PATH), ledger_text, [](int64_t n) {
                           return [practice = practice_of(n)](const UserFiles& files) {
                             if (save_game(files, practice) != Error::ok) std::_Exit(3);
                           };
                         }});
  // The same ledger written in place, without the temporary file: kills must cut it.
  out.push_back(FileKind{"unsafe_in_place_write", std::string(SAVE_PATH), ledger_text,
                         [](int64_t n) {
                           return [practice = practice_of(n)](const UserFiles& files) {
                             std::string text = json_text(practice_to_json(practice));
                             if (files.write(SAVE_PATH, text) != Error::ok) std::_Exit(3);
                           };
                         },
                         true});
  return out;
}

struct Tally {
  int trials = 0;
  int intact = 0;
  int killed_before_done = 0;  // the writer was still running when killed
  int old_text = 0;
  int new_text = 0;
};

enum class Found { old_text, new_text, missing, empty, other };

Found inspect(const UserFiles& files, const FileKind& kind, const std::string& old_text,
              const std::string& new_text) {
  if (!files.exists(kind.path)) return Found::missing;
  auto text = files.read(kind.path, 64 << 20);
  if (!text) return Found::missing;
  if (text->empty()) return Found::empty;
  if (*text == old_text) return Found::old_text;
  if (*text == new_text) return Found::new_text;
  return Found::other;
}

const char* found_name(Found f) {
  switch (f) {
    case Found::old_text:
      return "old";
    case Found::new_text:
      return "new";
    case Found::missing:
      return "missing";
    case Found::empty:
      return "empty";
    case Found::other:
      return "cut or mixed";
  }
  return "?";
}

// Median times of a few runs of the writer and of making its text alone. The file work is the
// last part of the writer, after the encoding; most kills are aimed there.
struct Timing {
  Micros encode;
  Micros write;
};

Micros median(std::vector<Micros> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <class F>
Micros time_of(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start);
}

Timing measure(const UserFiles& files, const FileKind& kind) {
  std::vector<Micros> encode, write;
  for (int i = 0; i < 5; ++i) {
    auto writer = kind.prepare(i);
    write.push_back(time_of([&] { writer(files); }));
    encode.push_back(time_of([&] { (void)kind.text_of(i); }));
  }
  Micros w = std::max(median(write), Micros(20));
  // Making the text from scratch costs more than the writer's encoding; never past the write.
  return {std::min(median(encode), w), w};
}

// Forks the writer of `generation`, kills it after `delay` counted from when it is about to
// write; true when it was still running then.
bool write_and_kill(const UserFiles& files, const FileKind& kind, int64_t generation,
                    Micros delay) {
  auto writer = kind.prepare(generation);
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(ready[0]);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) std::_Exit(4);
    writer(files);
    std::_Exit(0);  // no exit handlers: the parent owns the folder
  }
  close(ready[1]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) std::abort();
  close(ready[0]);
  std::this_thread::sleep_for(delay);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "crash-safety: the writer failed with status %d\n", WEXITSTATUS(status));
    std::exit(2);
  }
  return WIFSIGNALED(status);
}

bool run_kind(const FileKind& kind, const std::string& dir, int trials, std::mt19937_64& random,
              Tally& tally) {
  UserFiles files(dir + "/" + kind.name);
  Timing timing = measure(files, kind);
  // One kill in four anywhere up to past the end of the write, the others from the end of the
  // encoding on, where the file is opened, written, flushed and renamed. A write's time varies
  // with the disk, so the end of the window follows what the trials find: shorter after a writer
  // that finished before its kill, longer after one that did not.
  const double start = static_cast<double>(timing.encode.count()) * 0.8;
  double end = std::max(static_cast<double>(timing.write.count()) * 1.2, start + 50);
  std::bernoulli_distribution aim_at_file_work(0.75);
  std::printf("%s: one write takes about %lld us, its encoding about %lld us\n", kind.name.c_str(),
              static_cast<long long>(timing.write.count()),
              static_cast<long long>(timing.encode.count()));

  int64_t current = 100;  // the generation on disk
  kind.prepare(current)(files);
  std::string current_text = kind.text_of(current);
  bool all_whole = true;
  for (int t = 0; t < trials; ++t) {
    int64_t next = current + 1;
    std::string next_text = kind.text_of(next);
    double from = aim_at_file_work(random) ? start : 0.0;
    Micros delay(static_cast<int64_t>(std::uniform_real_distribution<double>(from, end)(random)));
    bool killed = write_and_kill(files, kind, next, delay);
    end = std::max(start + 50, end * (killed ? 1.03 : 0.95));
    Found found = inspect(files, kind, current_text, next_text);
    ++tally.trials;
    if (killed) ++tally.killed_before_done;
    if (found == Found::old_text || found == Found::new_text) {
      ++tally.intact;
      if (found == Found::old_text) {
        ++tally.old_text;
      } else {
        ++tally.new_text;
        current = next;
        current_text = std::move(next_text);
      }
      // A game that starts now must load it.
      if (kind.path == SAVE_PATH) {
        Practice loaded;
        if (!load_game(files, loaded)) {
          std::printf("%s: trial %d: the whole file does not load\n", kind.name.c_str(), t);
          all_whole = false;
        }
      }
    } else {
      all_whole = false;
      std::printf("%s: trial %d: the file is %s\n", kind.name.c_str(), t, found_name(found));
      // Go on from a known state.
      kind.prepare(current)(files);
    }
  }
  return all_whole;
}

[[noreturn]] void usage() {
  std::fputs("usage: crash-safety [--trials N] [--seed S] [--dir FOLDER] [--kind NAME]\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 1000;
  uint64_t seed = std::random_device{}();
  std::string dir;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage();
    std::string value = argv[++i];
    if (arg == "--trials") {
      trials = std::atoi(value.c_str());
    } else if (arg == "--seed") {
      seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--dir") {
      dir = value;
    } else if (arg == "--kind") {
      only = value;
    } else {
      usage();
    }
  }
  if (trials < 1) usage();
  bool own_dir = dir.empty();
  if (own_dir) {
    std::string pattern = "/tmp/ravelmoor-crash-safety-XXXXXX";
    if (!mkdtemp(pattern.data())) usage();
    dir = pattern;
  }
  std::printf("crash-safety: %d trials per kind, seed %llu, folder %s\n", trials,
              static_cast<unsigned long long>(seed), dir.c_str());
  std::mt19937_64 random(seed);
  bool ok = true;
  bool ran = false;
  for (const FileKind& kind : kinds()) {
    if (only.empty() ? kind.control : kind.name != only) continue;
    ran = true;
    Tally tally;
    ok = run_kind(kind, dir, trials, random, tally) && ok;
    std::printf(
        "%s: %d of %d trials left a whole file (old %d, new %d); the writer was killed before "
        "finishing in %d\n",
        kind.name.c_str(), tally.intact, tally.trials, tally.old_text, tally.new_text,
        tally.killed_before_done);
  }
  if (!ran) {
    std::fprintf(stderr, "crash-safety: no kind named %s\n", only.c_str());
    return 2;
  }
  if (own_dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return ok ? 0 : 1;
}
