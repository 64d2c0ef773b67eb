// Kills a writer with SIGKILL at random moments while it replaces one of the files the game keeps,
// and checks after every kill that the file holds the old or the new text whole: never missing,
// empty or cut. Each kind of file is one entry of kinds(), written through the code the program
// uses for it.
//
//   crash-safety [--trials N] [--seed S] [--dir FOLDER] [--kind NAME]
//
// A trial: the writer (a forked child) signals that it is about to write, the parent waits a
// random time from 0 to twice one measured write and kills it; the child may be killed before,
// during or after the write. The parent then reads the file and compares. Exit status 0 when
// every trial left a whole file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  // Writes generation n the way the program does.
  std::function<void(const UserFiles& files, int64_t generation)> write;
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
  std::vector<FileKind> out;
  out.push_back(FileKind{"save_file", std::string(SAVE_PATH),
                         [](int64_t n) { return json_text(practice_to_json(practice_of(n))); },
                         [](const UserFiles& files, int64_t n) {
                           if (save_game(files, practice_of(n)) != Error::ok) std::_Exit(3);
                         }});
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

// The median time of a few writes, measured here.
Micros write_time(const UserFiles& files, const FileKind& kind) {
  std::vector<Micros> times;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    kind.write(files, i);
    times.push_back(std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return std::max(times[times.size() / 2], Micros(50));
}

// Forks the writer of `generation`, kills it after `delay` counted from when it is about to
// write; true when it was still running then.
bool write_and_kill(const UserFiles& files, const FileKind& kind, int64_t generation,
                    Micros delay) {
  int ready[2];
  if (pipe(ready) != 0) std::abort();
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(ready[0]);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) std::_Exit(4);
    kind.write(files, generation);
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
  Micros typical = write_time(files, kind);
  std::uniform_int_distribution<int64_t> delay(0, 2 * typical.count());
  std::printf("%s: one write takes about %lld us; kills land 0..%lld us after it starts\n",
              kind.name.c_str(), static_cast<long long>(typical.count()),
              static_cast<long long>(2 * typical.count()));

  int64_t current = 100;  // the generation on disk
  kind.write(files, current);
  std::string current_text = kind.text_of(current);
  bool all_whole = true;
  for (int t = 0; t < trials; ++t) {
    int64_t next = current + 1;
    std::string next_text = kind.text_of(next);
    bool killed = write_and_kill(files, kind, next, Micros(delay(random)));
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
      if (kind.name == "save_file") {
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
      kind.write(files, current);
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
  if (dir.empty()) {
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
    if (!only.empty() && kind.name != only) continue;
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
  return ok ? 0 : 1;
}
