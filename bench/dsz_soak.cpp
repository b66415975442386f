// Soak benchmark for dsz's judgement of transfers: runs every cell of the
// transfer matrix (line kind, protocol, direction, what the caller does) many
// times against the caller's real lrzsz programs and prints, per line kind, the
// false results (a transfer the receiver acknowledged whole judged failed, or
// one it did not judged good) and the longest wait from the last
// acknowledgement crossing the line to dsz's end. "pty pair" puts the caller's
// program on a pseudo-terminal of its own too, as two joined pseudo-terminals
// do; there lrzsz itself fails now and then, and the column "caller good, not
// acknowledged" counts the runs where the caller's program said it had the
// file but its acknowledgement never crossed.
//
//   bench_dsz_soak [RUNS [JOBS]]   (default 30 runs a cell, one job a core)
// uses: outside pc dsz
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/dsz/line_link.h"
#include "tests/dsz/transfer_cases.h"

namespace {

const CallerAct ACTS[] = {CallerAct::transfers, CallerAct::cancels, CallerAct::hangs_up,
                          CallerAct::stops_answering, CallerAct::hangs_up_unacked};

struct Kind {
  const char* name;
  LineKind kind;
  bool caller_on_pty;
};
const Kind KINDS[] = {{"pty", LineKind::pty, false},
                      {"socket", LineKind::socket, false},
                      {"telnet", LineKind::telnet, false},
                      {"pty pair", LineKind::pty, true}};

struct Run {
  int kind, protocol;
  bool door_sends;
  int act;
};

bool same_file(const std::string& got, const std::string& sent) {
  if (got.size() < sent.size() || got.compare(0, sent.size(), sent) != 0) return false;
  return got.find_first_not_of('\x1A', sent.size()) == std::string::npos;
}

// One run; its line of results: kind acknowledged-and-whole judged-good stall caller-good.
std::string one_run(const Run& r, const std::string& root, const std::string& data) {
  const TransferProtocol& p = TRANSFER_PROTOCOLS[r.protocol];
  std::string door = root + "/work1", caller = root + "/caller";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(door);
  std::filesystem::create_directories(caller);
  std::ofstream(door + "/QUILL.ML", std::ios::binary) << data;
  std::ofstream(caller + "/mine.rep", std::ios::binary) << data;
  LinkSetup s;
  std::string target = door + (r.door_sends ? "/QUILL.ML" : "/QUILL.REP");
  s.dsz_argv = words_of(std::string(QUILL_BIN) + "/dsz " +
                        (r.door_sends ? p.send_words : p.receive_words) + " " + target);
  s.dsz_dir = door;
  s.dsz_errors = root + "/dsz.err";
  s.caller_argv = r.door_sends ? p.caller_receive : p.caller_send;
  if (!r.door_sends) s.caller_argv.push_back("mine.rep");
  s.caller_dir = caller;
  s.kind = KINDS[r.kind].kind;
  s.caller_on_pty = KINDS[r.kind].caller_on_pty;
  s.act = ACTS[r.act];
  s.protocol = p.watched;
  s.caller_sends = !r.door_sends;
  LinkResult result = run_link(s);
  std::string received =
      transfer_read_file(r.door_sends ? caller + "/QUILL.ML" : door + "/QUILL.REP");
  bool truly_good = result.acknowledged && same_file(received, data);
  bool judged_good = result.dsz_exit == 0;
  bool caller_good = r.door_sends && s.act == CallerAct::transfers && result.caller_exit == 0;
  char line[128];
  std::snprintf(line, sizeof line, "%d %d %d %lld %d\n", r.kind, truly_good ? 1 : 0,
                judged_good ? 1 : 0, static_cast<long long>(result.after_ack_ms),
                caller_good && !result.acknowledged ? 1 : 0);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  int jobs = argc > 2 ? std::atoi(argv[2]) : int(std::thread::hardware_concurrency());
  if (runs < 1 || jobs < 1) {
    std::fprintf(stderr, "usage: bench_dsz_soak [RUNS [JOBS]]\n");
    return 2;
  }
  std::vector<Run> all;
  for (int k = 0; k < 4; ++k)
    for (int p = 0; p < 4; ++p)
      for (bool door_sends : {true, false})
        for (int a = 0; a < 5; ++a) {
          if (!door_sends && ACTS[a] == CallerAct::hangs_up_unacked) continue;
          for (int i = 0; i < runs; ++i) all.push_back({k, p, door_sends, a});
        }
  std::shuffle(all.begin(), all.end(), std::mt19937(7));
  char pattern[] = "/tmp/dsz-soak-XXXXXX";
  std::string base = mkdtemp(pattern);
  const std::string data = every_byte_file();
  std::printf("dsz soak: %zu runs (%d a cell), %d at a time\n", all.size(), runs, jobs);
  std::fflush(stdout);
  std::vector<pid_t> workers;
  for (int j = 0; j < jobs; ++j) {
    pid_t pid = fork();
    if (pid == 0) {
      std::ofstream out(base + "/results." + std::to_string(j));
      for (size_t i = size_t(j); i < all.size(); i += size_t(jobs)) {
        out << one_run(all[i], base + "/run" + std::to_string(j), data);
        out.flush();
      }
      _exit(0);
    }
    workers.push_back(pid);
  }
  for (pid_t pid : workers) waitpid(pid, nullptr, 0);

  struct Figures {
    int runs = 0, good_judged_bad = 0, bad_judged_good = 0, caller_good_unacked = 0;
    long long longest_stall = -1;
  } figures[4];
  for (int j = 0; j < jobs; ++j) {
    std::ifstream in(base + "/results." + std::to_string(j));
    int kind, truly, judged, caller_unacked;
    long long stall;
    while (in >> kind >> truly >> judged >> stall >> caller_unacked) {
      Figures& f = figures[kind];
      ++f.runs;
      if (truly && !judged) ++f.good_judged_bad;
      if (!truly && judged) ++f.bad_judged_good;
      f.caller_good_unacked += caller_unacked;
      if (truly) f.longest_stall = std::max(f.longest_stall, stall);
    }
  }
  std::filesystem::remove_all(base);
  std::printf("%-10s %6s %16s %16s %22s %28s\n", "line", "runs", "good judged bad",
              "bad judged good", "longest stall (ms)", "caller good, not acknowledged");
  for (int k = 0; k < 4; ++k) {
    const Figures& f = figures[k];
    std::printf("%-10s %6d %16d %16d %22lld %28d\n", KINDS[k].name, f.runs, f.good_judged_bad,
                f.bad_judged_good, f.longest_stall, f.caller_good_unacked);
  }
  return 0;
}
