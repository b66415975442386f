// Scenario-test helper: what a running program is doing, read from /proc, so a
// test waits for an observable state of it (a descendant started, a blocking
// wait entered) instead of for a fixed time. Header only.
#pragma once
#include <sys/syscall.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The parent and the command name (comm) of a process; false when it is gone.
inline bool process_parent_and_name(pid_t pid, pid_t& parent, std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
    return false;
  name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return false;
  parent = pid_t(ppid);
  return true;
}

// A process named name whose chain of parents reaches ancestor; -1 when none.
inline pid_t process_descendant_named(pid_t ancestor, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = pid_t(std::atol(id.c_str()));
    pid_t parent = 0;
    std::string comm;
    if (!process_parent_and_name(pid, parent, comm) || comm != name) continue;
    for (pid_t up = parent; up > 1;) {
      if (up == ancestor) return pid;
      std::string ignored;
      if (!process_parent_and_name(up, up, ignored)) break;
    }
  }
  return -1;
}

// How a process sits in poll(2), from /proc/PID/syscall: 1 when it is blocked in
// poll with a timeout above min_timeout_ms (or none), 0 when it is doing anything
// else, -1 when the kernel does not tell (no such file, no permission).
inline int process_polls_longer_than(pid_t pid, long min_timeout_ms) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string line;
  if (!std::getline(in, line)) return -1;
  std::istringstream words(line);
  long number = -1;
  std::string fds, count, timeout;
  if (!(words >> number)) return 0;  // "running"
  if (number != SYS_poll || !(words >> fds >> count >> timeout)) return 0;
  long ms = long(std::strtoul(timeout.c_str(), nullptr, 16));
  return int(ms) < 0 || ms > min_timeout_ms ? 1 : 0;
}

// How often a process has gone to sleep of its own accord (voluntary context
// switches, from /proc/PID/status): each wait it blocks in counts once, so a test
// can let a program take a number of its waits. -1 when it is gone.
inline long process_sleeps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}
