// DOS exec (4Bh): finds a program as DOS does (as given, then .COM, .EXE, .BAT; in
// the current directory, then PATH), runs it with the command tail split into
// arguments -- never through a shell -- in the emulated current directory, and
// gives its exit code. Batch files run through the dosbatch program.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pc/dos.h"
#include "pc/host_process.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

bool ends_with_ignoring_case(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  // Without this test a text shorter than the tail would make the index below wrap round, since
  // size_t has no negative values.
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (dos_upper(text[text.size() - n + i]) != dos_upper(tail[i])) return false;
  return true;
}

struct FoundProgram {
  std::string host;
  bool batch = false;
};

// Tells whether the host path can be run, and sets batch when it is a regular file. The
// regular-file test matters because a directory can pass the X_OK check too. A batch file needs no
// execute permission: dos_exec hands it to dosbatch as an argument instead of starting it.
bool runnable(const std::string& host, bool& batch) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  batch = ends_with_ignoring_case(host, ".BAT");
  return batch || access(host.c_str(), X_OK) == 0;
}

// The directories PATH names: DOS style when it holds a ';' (C:\DSZ;D:\UTIL),
// otherwise the host's (/usr/local/bin:/usr/bin).
std::vector<std::string> path_directories() {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  if (!path) return dirs;
  std::string text = path;
  // In DOS style the colon belongs to the drive letter, so it cannot separate entries as it does
  // in a host PATH.
  bool dos_style = text.find(';') != std::string::npos;
  char sep = dos_style ? ';' : ':';
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(sep, i);
    if (j == std::string::npos) j = text.size();
    std::string entry = text.substr(i, j - i);
    i = j + 1;
    if (entry.empty()) continue;
    if (dos_style) {
      ResolvedName r;
      // An entry that does not resolve or does not exist is passed over, so one stale directory
      // does not end the search.
      if (resolve_dos_name(entry.c_str(), r) == DOS_OK && r.exists) dirs.push_back(r.host_path);
    } else if (entry[0] == '/') {
      dirs.push_back(entry);
    }
  }
  return dirs;
}

// DOS exec's search. err is 2 for an unknown program, 3 for a missing directory.
bool find_program(const char* program, FoundProgram& out, uint16_t& err) {
  err = DOS_FILE_NOT_FOUND;
  if (!program || !*program) return false;
  std::string name = program;
  size_t cut = name.find_last_of("\\/");
  // A drive without a backslash also counts as a directory part: "C:DSZ" cuts at 1 into "C:" and
  // "DSZ", while "C:\UTIL\DSZ" cuts at 7 into "C:\UTIL\" and "DSZ".
  if (cut == std::string::npos && name.size() >= 2 && name[1] == ':') cut = 1;
  std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
  if (leaf.empty()) return false;

  std::vector<std::string> candidates;
  size_t dot = leaf.find('.');
  if (dot == std::string::npos) {
    candidates = {leaf, leaf + ".COM", leaf + ".EXE", leaf + ".BAT"};
  } else {
    candidates = {leaf};
    // Linux programs have no extension: PKARC.EXE may name the program pkarc.
    if (ends_with_ignoring_case(leaf, ".COM") || ends_with_ignoring_case(leaf, ".EXE"))
      candidates.push_back(leaf.substr(0, dot));
  }

  std::vector<std::string> dirs;
  // A program named with a drive or directory is looked for there alone; PATH and the current
  // directory are not consulted.
  if (cut != std::string::npos) {
    ResolvedName r;
    std::string dir = name.substr(0, cut + 1);
    uint16_t e = resolve_dos_name(dir.c_str(), r);
    if (e || !r.exists) {
      err = DOS_PATH_NOT_FOUND;
      return false;
    }
    dirs.push_back(r.host_path);
  } else {
    dirs.push_back(drive_cwd_host(dos_get_drive()));
    for (const std::string& d : path_directories()) dirs.push_back(d);
  }
  // Directories are the outer loop, so place outranks extension: DSZ.BAT in the current directory
  // wins over DSZ.COM in a PATH directory. A match that is not runnable does not stop the search.
  for (const std::string& dir : dirs) {
    for (const std::string& c : candidates) {
      std::string spelled = find_in_host_dir(dir, c);
      if (spelled.empty()) continue;
      std::string host = (dir.empty() || dir.back() == '/') ? dir + spelled : dir + "/" + spelled;
      bool batch = false;
      if (runnable(host, batch)) {
        out.host = host;
        out.batch = batch;
        return true;
      }
    }
  }
  return false;
}

// The dosbatch program: beside the running executable, else on the host's PATH.
std::string dosbatch_program() {
  char self[PATH_MAX];
  // readlink writes no terminating NUL, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::string dir = self;
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    std::string p = dir + "dosbatch";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  const char* path = std::getenv("PATH");
  std::string text = path ? path : "";
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(':', i);
    if (j == std::string::npos) j = text.size();
    std::string d = text.substr(i, j - i);
    i = j + 1;
    if (d.empty() || d[0] != '/') continue;
    std::string p = d + "/dosbatch";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

std::string dos_style_name(const std::string& host) {
  std::string dos = dos_name_of_host(host);
  return dos.empty() ? host : dos;
}

}  // namespace

// Quotes toggle grouping anywhere in a word, so a"b c"d becomes the single argument ab cd. An
// unclosed quote runs to the end of the tail, and a null tail gives no arguments.
std::vector<std::string> dos_split_tail(const char* tail) {
  std::vector<std::string> args;
  if (!tail) return args;
  std::string arg;
  bool in_arg = false, quoted = false;
  for (const char* p = tail; *p && *p != '\r' && *p != '\n'; ++p) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      // Marks an argument as begun even with no characters in it, so that "" yields an empty
      // argument instead of vanishing.
      in_arg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) args.push_back(arg);
      arg.clear();
      in_arg = false;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(arg);
  return args;
}

std::string dos_find_program(const char* program) {
  FoundProgram found;
  uint16_t err;
  if (!find_program(program, found, err)) return "";
  return dos_style_name(found.host);
}

uint16_t dos_exec(const char* program, const char* tail, uint8_t& exit_code) {
  // A failed call leaves 0 here as well, so callers must look at the returned error before
  // trusting the exit code.
  exit_code = 0;
  FoundProgram found;
  uint16_t err;
  if (!find_program(program, found, err)) return err;
  std::vector<std::string> args;
  if (found.batch) {
    std::string runner = dosbatch_program();
    if (runner.empty()) return DOS_FILE_NOT_FOUND;
    // dosbatch receives the batch file's DOS name first, then the arguments of the tail.
    args = {runner, dos_style_name(found.host)};
  } else {
    args = {found.host};
  }
  for (std::string& a : dos_split_tail(tail)) args.push_back(std::move(a));
  HostLaunch launch;
  launch.argv = std::move(args);
  launch.dir = drive_cwd_host(dos_get_drive());
  launch.leave_interrupts_to_it = true;

  // The terminal and the devices are let go before the child starts and taken back in reverse
  // order afterwards. A failed start must reach the two closing calls too, so nothing between them
  // may return early.
  terminal_child(true);
  suspend_devices(true);
  HostProcess process;
  int start_errno = 0;
  uint16_t result = DOS_OK;
  if (!host_process_start(launch, process, start_errno)) {
    if (start_errno == ENOEXEC)
      result = DOS_INVALID_FORMAT;
    else if (start_errno == EAGAIN || start_errno == ENOMEM)
      result = DOS_NOT_ENOUGH_MEMORY;
    else
      result = dos_error_from_errno(start_errno);
    // DOS_OK here would tell the caller that a program which never started had run and ended with
    // code 0.
    if (result == DOS_OK) result = DOS_GENERAL_FAILURE;
  } else {
    host_process_wait(process, -1);
    exit_code = uint8_t(process.exit_code);  // a killed program never reads as success
  }
  suspend_devices(false);
  terminal_child(false);
  return result;
}
