// uses: sampleboard quillrun
// A QWK download through the real door: quillrun on a pseudo-terminal over a
// makeboard board of three conferences of 30,000 messages each for a caller whose
// packet format is QWK, D with method A (all mail since last time) for all three;
// from the keys of the dialogue to the "Ready to send" prompt, when the packet
// is whole in the work directory. The baseline is Debian's zip -6 of the
// MESSAGES.DAT that packet holds, run as a program in the same rounds. Medians
// of interleaved rounds; the door's peak memory (VmHWM) while building is
// printed against its goal.
//   build/bin/bench_qwk_door [MESSAGES_PER_CONFERENCE] (default 30000)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_door.h"
#include "board/user_settings.h"
#include "common/mbf.h"
#include "records/pcboard_records.h"
#include "records/settings_records.h"

namespace {

constexpr int ROUNDS = 7;
constexpr int WAIT_MS = 600000;
constexpr const char* PROMPT = "Command -> ";
constexpr const char* READY = "Press (enter) to continue or (A)bort -> ";
constexpr int CONFERENCES[] = {0, 1, 3};  // the ones JOHN DOE may read
constexpr double MEMORY_GOAL_MB = 32.0;

// Runs a shell command line; milliseconds from fork to its end.
double timed_command(const std::string& command) {
  const double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_qwk_door: %s failed\n", command.c_str());
    std::exit(1);
  }
  return now_ms() - start;
}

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

// The peak resident memory of a process so far, in MiB.
double peak_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

// One download: start-up to the prompt, the keys to the Ready prompt; the
// packet is copied aside (first round) and the transfer aborted.
void door_run(const BoardOptions& board, const std::string& keep, double& build_ms,
              double& memory_mb, double& startup_mb) {
  const std::string door = sample_host_path(board, SAMPLE_DOOR_DIRECTORY);
  std::filesystem::remove_all(door + "/work1");
  std::filesystem::create_directories(door + "/work1");
  PtyOptions o = bench_door_options(board.directory, door);
  PtySession s;
  std::string error;
  if (!pty_start(s, o, &error)) {
    std::fprintf(stderr, "bench_qwk_door: %s\n", error.c_str());
    std::exit(1);
  }
  if (!wait_text(s, PROMPT, WAIT_MS)) {
    std::fprintf(stderr, "bench_qwk_door: no prompt:\n%s\n", s.output.c_str());
    std::exit(1);
  }
  startup_mb = peak_mb(s.pid);
  std::string keys = "D\r";
  for (int c : CONFERENCES) keys += std::to_string(c) + " A N ";
  keys += "N\r";
  const double start = now_ms();
  pty_send(s, keys);
  if (!wait_text(s, READY, WAIT_MS)) {
    std::fprintf(stderr, "bench_qwk_door: no packet:\n%s\n",
                 s.output.substr(s.output.size() > 3000 ? s.output.size() - 3000 : 0).c_str());
    std::exit(1);
  }
  build_ms = now_ms() - start;
  memory_mb = peak_mb(s.pid);
  if (!keep.empty()) std::filesystem::copy_file(door + "/work1/SAMPLE.QWK", keep);
  if (s.output.find("Message Limit") != std::string::npos) {
    std::fprintf(stderr, "bench_qwk_door: the message limit cut the packet\n");
    std::exit(1);
  }
  pty_send(s, "A\rQ\r");
  if (!wait_end(s, WAIT_MS)) {
    std::fprintf(stderr, "bench_qwk_door: the door did not end\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int per_conference = argc > 1 ? std::atoi(argv[1]) : 30000;
  BoardOptions board;
  board.messages = per_conference;
  if (!make_bench_board("qwk-door", board)) return 1;
  const std::string root = board.directory;
  const std::string door = sample_host_path(board, SAMPLE_DOOR_DIRECTORY);
  // The packet's message limit (line 16 of the node configuration) at its highest.
  {
    const std::string cnf = door + "/quill1.CNF";
    std::string text = pty_file_text(cnf), out;
    size_t at = 0;
    for (int line = 1; at < text.size(); ++line) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      out += line == 16 ? std::string("65535\r\n") : text.substr(at, end - at);
      at = end;
    }
    std::ofstream(cnf, std::ios::binary) << out;
  }
  // JOHN DOE is known to the door, takes QWK, and has read the first message of
  // each base: A takes all the rest.
  UserSettings record;
  record.name.set("JOHN DOE");
  record.packet_format = PACKET_FORMAT_QWK;
  for (int c : CONFERENCES)
    set_pointer_value(record.last_read[c], sample_conferences()[size_t(c)].first_number + 1);
  uint8_t bytes[USER_SETTINGS_SIZE];
  encode_record(record, bytes);
  std::ofstream(door + "/quill.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes), USER_SETTINGS_SIZE);
  // PCBoard's pointers in the caller's USERS record the same, so that the door
  // does not raise its own to them.
  {
    const std::string users_path = sample_host_path(board, "C:\\PCB\\MAIN\\USERS");
    std::string users = pty_file_text(users_path);
    const size_t at = size_t(board.caller - 1) * USERS_RECORD_SIZE;
    UsersRecord u;
    decode_record(reinterpret_cast<const uint8_t*>(users.data()) + at, u);
    for (int c : CONFERENCES)
      u.last_read_messages[c] = real_to_mbf(sample_conferences()[size_t(c)].first_number + 1);
    encode_record(u, reinterpret_cast<uint8_t*>(users.data()) + at);
    std::ofstream(users_path, std::ios::binary) << users;
  }

  const std::string packet = root + "/SAMPLE.QWK";
  double build_ms = 0, memory_mb = 0, startup_mb = 0;
  door_run(board, packet, build_ms, memory_mb, startup_mb);  // also warms the page cache
  const std::string dat_dir = root + "/dat";
  std::filesystem::create_directories(dat_dir);
  timed_command("cd '" + dat_dir + "' && unzip -q '" + packet + "' MESSAGES.DAT");
  const auto dat_size = std::filesystem::file_size(dat_dir + "/MESSAGES.DAT");
  const std::string zip =
      "cd '" + dat_dir + "' && rm -f base.zip && zip -6 -q base.zip MESSAGES.DAT";

  std::vector<double> door_times, zip_times, memory;
  for (int round = 0; round < ROUNDS; ++round) {
    zip_times.push_back(timed_command(zip));
    double b = 0, m = 0, st = 0;
    door_run(board, "", b, m, st);
    door_times.push_back(b);
    memory.push_back(m);
  }
  const double door_med = median(door_times), zip_med = median(zip_times);
  double peak = 0;
  for (double m : memory) peak = std::max(peak, m);
  std::printf("messages: 3 x %d; MESSAGES.DAT %.1f MB, packet %.1f MB, zip -6 %.1f MB\n",
              per_conference, double(dat_size) / 1048576.0,
              double(std::filesystem::file_size(packet)) / 1048576.0,
              double(std::filesystem::file_size(dat_dir + "/base.zip")) / 1048576.0);
  std::printf(
      "QWK download to the packet ready: %.1f ms; zip -6 of its MESSAGES.DAT: %.1f ms "
      "(medians of %d interleaved rounds)\n",
      door_med, zip_med, ROUNDS);
  std::printf("ratio: %.2f (goal: at most 1.0) %s\n", door_med / zip_med,
              door_med <= zip_med ? "met" : "not met");
  std::printf(
      "peak memory of the door while building: %.1f MiB (at its first prompt %.1f MiB; "
      "goal: at most %.0f MiB) %s\n",
      peak, startup_mb, MEMORY_GOAL_MB, peak <= MEMORY_GOAL_MB ? "met" : "not met");
  std::filesystem::remove_all(root);
  return 0;
}
