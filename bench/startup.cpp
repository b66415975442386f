// uses: sampleboard quillrun
// Start-up of the door to its first prompt: quillrun on a pseudo-terminal over a
// makeboard board, from the start of the program until "Command -> " is on the
// terminal, against a shell that prints the same prompt and reads a line, started
// the same way. Then the same door start with a quill.dat of 32,767 callers in
// which the caller is the last, against the one-record start. Medians of
// interleaved rounds. Run by hand: build/bin/bench_startup
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_door.h"

namespace {

constexpr int ROUNDS = 21;
constexpr int WAIT_MS = 30000;
constexpr const char* PROMPT = "Command -> ";
constexpr size_t SETTINGS_RECORD_SIZE = 1243;  // one caller's record in quill.dat
constexpr int FULL_FILE_RECORDS = 32767;

// Milliseconds from the start of the program until the prompt is on its terminal;
// the program is then ended.
double time_to_prompt(const PtyOptions& o) {
  PtySession s;
  std::string error;
  const double start = now_ms();
  if (!pty_start(s, o, &error)) {
    std::fprintf(stderr, "bench_startup: %s\n", error.c_str());
    std::exit(1);
  }
  const double end = start + WAIT_MS;
  while (s.output.find(PROMPT) == std::string::npos) {
    if (now_ms() > end || pty_check_exit(s)) {
      std::fprintf(stderr, "bench_startup: no prompt from %s:\n%s\n", o.argv[0].c_str(),
                   s.output.c_str());
      std::exit(1);
    }
    pty_pump(s, 1);
  }
  const double took = now_ms() - start;
  pty_stop(s);
  return took;
}

}  // namespace

int main() {
  BoardOptions board;
  if (!make_bench_board("startup", board)) return 1;
  const std::string door = sample_host_path(board, SAMPLE_DOOR_DIRECTORY);
  PtyOptions door_run = bench_door_options(board.directory, door);
  PtyOptions shell_run = door_run;
  shell_run.argv = {"/bin/sh", "-c",
                    "printf '(2 used, 58 left) Quillpost Door Command -> '; read x"};

  // The first run writes the caller's quill.dat record; keep that one-record file,
  // and build the full one from it: 32,766 other callers before the caller's record.
  time_to_prompt(door_run);
  const std::string settings = door + "/quill.dat";
  const std::string one = pty_file_text(settings);
  if (one.size() != SETTINGS_RECORD_SIZE) {
    std::fprintf(stderr, "bench_startup: quill.dat holds %zu bytes, not one record\n", one.size());
    return 1;
  }
  // Both files are kept beside it and copied into place before each run, so this
  // program stays small (its size would slow every start it makes).
  const std::string one_file = door + "/quill.one", full_file = door + "/quill.full";
  {
    std::FILE* f = std::fopen(full_file.c_str(), "wb");
    if (f == nullptr) return 1;
    for (int i = 0; i < FULL_FILE_RECORDS - 1; ++i) {
      std::string other = one;
      char name[32];
      std::snprintf(name, sizeof name, "CALLER %05d", i);
      std::memcpy(&other[1], name, std::strlen(name));  // a different name, same length
      std::fwrite(other.data(), 1, other.size(), f);
    }
    std::fwrite(one.data(), 1, one.size(), f);
    std::fclose(f);
    std::filesystem::copy_file(settings, one_file);
  }
  // Each file's name index (quill.idx) is kept with it, as a board's stays beside its
  // quill.dat from call to call: the first start on the full file writes it.
  const std::string index = door + "/quill.idx";
  const std::string one_index = door + "/quill.onx", full_index = door + "/quill.fnx";
  auto put = [&](const std::string& from, const std::string& from_index) {
    const auto over = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(from, settings, over);
    std::filesystem::remove(index);
    if (std::filesystem::exists(from_index)) std::filesystem::copy_file(from_index, index, over);
  };
  std::filesystem::copy_file(index, one_index);
  put(full_file, full_index);
  const double unindexed = time_to_prompt(door_run);
  std::filesystem::copy_file(index, full_index);

  std::vector<double> shell, door_one, door_full;
  for (int round = 0; round < ROUNDS; ++round) {
    shell.push_back(time_to_prompt(shell_run));
    put(one_file, one_index);
    door_one.push_back(time_to_prompt(door_run));
    put(full_file, full_index);
    door_full.push_back(time_to_prompt(door_run));
  }
  const double sh = median(shell), d1 = median(door_one), dn = median(door_full);
  std::printf("shell printf + read (baseline)    : %7.2f ms\n", sh);
  std::printf("door to its first prompt          : %7.2f ms  ratio %.2f (goal 1.5) %s\n", d1,
              d1 / sh, d1 <= 1.5 * sh ? "met" : "not met");
  std::printf(
      "the same, quill.dat of %d records : %7.2f ms  ratio %.2f to the one-record start "
      "(goal 1.3) %s\n",
      FULL_FILE_RECORDS, dn, dn / d1, dn <= 1.3 * d1 ? "met" : "not met");
  std::printf("  (its first start, which writes quill.idx: %.2f ms, once)\n", unindexed);
  std::filesystem::remove_all(board.directory);
  return 0;
}
