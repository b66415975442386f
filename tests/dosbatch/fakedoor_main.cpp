// fakedoor: a stand-in for the programs the batch files start (the door, the
// archivers, the board). Each run appends one line to the file FAKEDOOR_LOG
// names: the name it was started under, each argument in brackets, the
// directory it runs in (below QUILL_DRIVE_C), and for the door the codename of
// its node configuration file and the hand-off files it finds. As the door, it
// takes the next line of the file FAKEDOOR_PLAN: "down" or "up" leave sub<n>.bat
// and the flag file down<n> or up<n> behind, as the door's hand-off does.
// Started as exitN it ends with exit code N.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/dos.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The directory below drive C:'s root ("/QUILL"), or the host path.
std::string where() {
  char buf[PATH_MAX];
  std::string cwd = getcwd(buf, sizeof buf) ? buf : "?";
  std::string root = env("QUILL_DRIVE_C");
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!root.empty() && cwd.compare(0, root.size(), root) == 0) {
    std::string below = cwd.substr(root.size());
    return below.empty() ? "/" : below;
  }
  return cwd;
}

// The hand-off files (up*, down*, sub*) in the current directory.
std::string handoff_files() {
  std::vector<std::string> names;
  if (DIR* d = opendir(".")) {
    while (dirent* e = readdir(d)) {
      std::string n = lower(e->d_name);
      if (n.rfind("up", 0) == 0 || n.rfind("down", 0) == 0 || n.rfind("sub", 0) == 0)
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) return "-";
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

std::string config_line(const std::string& dos_name, int number) {
  std::string host;
  if (dos_host_path(dos_name.c_str(), host) != DOS_OK) return "?";
  std::ifstream in(host, std::ios::binary);
  std::string line;
  for (int i = 0; i < number && std::getline(in, line); ++i) {
  }
  if (!in) return "?";
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Takes the first line of the plan file away and returns it.
std::string next_plan_step() {
  std::string path = env("FAKEDOOR_PLAN");
  if (path.empty()) return "";
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  in.close();
  if (lines.empty()) return "";
  std::ofstream out(path, std::ios::trunc);
  for (size_t i = 1; i < lines.size(); ++i) out << lines[i] << "\n";
  return lines[0];
}

void write_crlf(const std::string& name, const std::vector<std::string>& lines) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  for (const std::string& l : lines) out << l << "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.find_last_of('/') + 1);
  std::string line = name;
  for (int i = 1; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
  line += " in " + where();

  if (name == "quillrun" && argc >= 2) {
    std::string code = config_line(argv[1], 2);
    line += " code " + code + " flags " + handoff_files();
    std::string config = argv[1];
    std::string n;
    for (char c : config)
      if (c >= '0' && c <= '9') n += c;
    std::string step = next_plan_step();
    std::string work = "work" + n;
    if (step == "down") {
      write_crlf(
          "sub" + n + ".bat",
          {"pkarc m " + work + "\\" + code + ".ml " + work + "\\" + code + ".*", "quill" + n});
      write_crlf("down" + n, {"delete me!"});
    } else if (step == "up") {
      write_crlf("sub" + n + ".bat",
                 {"pkxarc " + work + "\\" + code + ".rep " + work, "quill" + n});
      write_crlf("up" + n, {"delete me!"});
    }
  }

  std::string log = env("FAKEDOOR_LOG");
  if (!log.empty()) {
    std::ofstream out(log, std::ios::app);
    out << line << "\n";
  }
  if (name.rfind("exit", 0) == 0) return std::atoi(name.c_str() + 4);
  return 0;
}
