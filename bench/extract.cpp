// uses: sampleboard quillrun
// The extraction half of a local mail download through the real door: quillrun
// on a pseudo-terminal (its local screen drawn there, as at the sysop's console)
// over a makeboard board whose three conferences of the caller hold N messages
// in all (the packet's message limit at its highest); from the keys of the download command to the
// door's end at the hand-off to the archiver. The baseline is cp of the same three bases and their
// indexes, run as a program in the same rounds. Medians of interleaved rounds; the door's start-up
// (to its first prompt) is printed too.
//   build/bin/bench_extract [MESSAGES...] (default 1000 10000 98000)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_door.h"

namespace {

constexpr int ROUNDS = 7;
constexpr int WAIT_MS = 600000;
constexpr const char* PROMPT = "Command -> ";
constexpr int CONFERENCES[] = {0, 1, 3};  // the ones JOHN DOE may read

// Runs a shell command line; milliseconds from fork to its end.
double timed_command(const std::string& command) {
  int64_t start_us = 0;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  start_us = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_extract: %s failed\n", command.c_str());
    std::exit(1);
  }
  return double(int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 - start_us) / 1000.0;
}

// Pumps the terminal until the program has ended; false on timeout.
bool wait_end(PtySession& s, int timeout_ms) {
  double end = now_ms() + timeout_ms;
  while (!pty_check_exit(s)) {
    if (now_ms() > end) return false;
    pty_pump(s, 1);
  }
  pty_pump(s, 0);
  return true;
}

bool wait_text(PtySession& s, const char* text, int timeout_ms) {
  double end = now_ms() + timeout_ms;
  while (s.output.find(text, s.mark) == std::string::npos) {
    if (now_ms() > end || pty_check_exit(s)) return false;
    pty_pump(s, 1);
  }
  s.mark = s.output.find(text, s.mark) + std::strlen(text);
  return true;
}

struct Board {
  BoardOptions options;
  std::string root;
  std::string host(const std::string& dos) const { return sample_host_path(options, dos); }
};

// One download: start-up to the prompt, then the keys to the hand-off.
void door_run(const Board& b, int messages, double& startup_ms, double& extract_ms) {
  const std::string door = b.host(SAMPLE_DOOR_DIRECTORY);
  std::filesystem::remove(door + "/down1");
  std::filesystem::remove(door + "/sub1.bat");
  std::filesystem::remove_all(door + "/work1");
  std::filesystem::create_directories(door + "/work1");
  PtyOptions o = bench_door_options(b.root, door);
  PtySession s;
  std::string error;
  double start = now_ms();
  if (!pty_start(s, o, &error)) {
    std::fprintf(stderr, "bench_extract: %s\n", error.c_str());
    std::exit(1);
  }
  if (!wait_text(s, PROMPT, WAIT_MS)) {
    std::fprintf(stderr, "bench_extract: no prompt:\n%s\n", s.output.c_str());
    std::exit(1);
  }
  startup_ms = now_ms() - start;
  std::string keys = "D\r";
  for (int c : CONFERENCES) keys += std::to_string(c) + " F " + std::to_string(messages) + " N ";
  keys += "N\r";
  start = now_ms();
  pty_send(s, keys);
  if (!wait_end(s, WAIT_MS)) {
    std::fprintf(stderr, "bench_extract: the door did not end:\n%s\n",
                 s.output.substr(s.output.size() > 2000 ? s.output.size() - 2000 : 0).c_str());
    std::exit(1);
  }
  extract_ms = now_ms() - start;
  // Every conference was extracted, none cancelled by the limit. The terminal may
  // show a line more than once (rows are drawn again after the screen scrolls), so
  // the conferences are told apart by their names.
  std::set<std::string> extracted;
  const std::string& out = s.output;
  for (size_t at = 0; (at = out.find(" messages extracted", at)) != std::string::npos; ++at) {
    // "<NAME> :  <count> messages extracted."
    size_t p = at;
    while (p > 0 && std::isdigit(static_cast<unsigned char>(out[p - 1]))) --p;
    if (p < 4 || out.compare(p - 4, 4, " :  ") != 0) continue;
    const size_t name_end = p - 4;
    size_t name = name_end;
    while (name > 0 && std::isupper(static_cast<unsigned char>(out[name - 1]))) --name;
    if (name < name_end) extracted.insert(out.substr(name, name_end - name));
  }
  if (extracted.size() != std::size(CONFERENCES) ||
      s.output.find("Message Limit") != std::string::npos) {
    std::fprintf(stderr, "bench_extract: not every conference was extracted:\n%s\n",
                 s.output.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 98000};
  std::printf("%9s %12s %12s %12s %8s %14s\n", "messages", "start-up ms", "extract ms", "cp ms",
              "ratio", "goal");
  for (int messages : sizes) {
    char pattern[] = "/tmp/quill-bench-extract-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    Board b;
    b.root = pattern;
    b.options.directory = b.root;
    b.options.messages = messages / 3;
    b.options.caller = 2;  // JOHN DOE
    b.options.keyboard_limit = 0;
    b.options.reply_packet = false;
    std::string error;
    if (!write_sample_board(b.options, error)) {
      std::fprintf(stderr, "bench_extract: %s\n", error.c_str());
      return 1;
    }
    // The packet's message limit (line 16 of the node configuration) at its highest.
    {
      const std::string cnf = b.host(std::string(SAMPLE_DOOR_DIRECTORY) + "\\quill1.CNF");
      std::string text = pty_file_text(cnf), out;
      size_t at = 0;
      for (int line = 1; at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        out += line == 16 ? std::string("65535\r\n") : text.substr(at, end - at);
        at = end;
      }
      std::FILE* f = std::fopen(cnf.c_str(), "wb");
      if (f == nullptr) return 1;
      std::fwrite(out.data(), 1, out.size(), f);
      std::fclose(f);
    }
    std::string files;
    for (int c : CONFERENCES) {
      std::string base = b.host(sample_conferences()[size_t(c)].path);
      files += " '" + base + "' '" + base + ".NDX'";
    }
    const std::string copy_dir = b.root + "/copy";
    std::filesystem::create_directories(copy_dir);
    const std::string cp = "cp" + files + " '" + copy_dir + "/'";
    std::vector<double> startup, extract, copy;
    for (int round = 0; round < ROUNDS; ++round) {
      copy.push_back(timed_command(cp));
      double s = 0, e = 0;
      door_run(b, messages, s, e);
      startup.push_back(s);
      extract.push_back(e);
    }
    const double cp_ms = median(copy), ex_ms = median(extract), st_ms = median(startup);
    const double goal = messages <= 1000 ? st_ms + 2 * cp_ms : 2 * cp_ms;
    std::printf("%9d %12.2f %12.2f %12.2f %8.2f %11.2f ms %s\n", messages, st_ms, ex_ms, cp_ms,
                ex_ms / cp_ms, goal, ex_ms <= goal ? "met" : "not met");
    std::filesystem::remove_all(b.root);
  }
  return 0;
}
