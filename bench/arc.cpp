// uses: arc outside pkarc pkxarc
// Packing and unpacking a mail packet of about 20 MB: pkarc m against Debian's
// arc m, pkxarc against arc x, on the same packet-like files in one run, each
// program once pinned to one processor and once free to use all of them. Prints
// the medians, the time ratios (arc / ours: above 1 means ours is faster) with
// the lowest and highest ratio of a single round, the peak memory of each program (its resident
// set) and the size ratio (ours / arc: below 1 means ours is smaller).
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The packet's files live on disk only (source/), never in this program's
// memory: a child starts with its parent's resident memory counted as its own.
struct PacketName {
  std::string name;  // upper case, as the door writes it
  size_t size;
};

// A packet file as the door writes one: a filler block, then messages of a
// 128-byte header block and text blocks padded with blanks, lines ending in E3h.
std::vector<uint8_t> conference_file(size_t size, unsigned seed) {
  static const char* words[] = {"the",    "message",    "reply",    "board",  "sysop",   "mail",
                                "packet", "offline",    "reader",   "caller", "thanks",  "about",
                                "modem",  "conference", "door",     "file",   "upload",  "download",
                                "hello",  "regards",    "question", "answer", "tonight", "weekend"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(128, ' ');
  unsigned number = 1000;
  while (out.size() < size) {
    char header[129];
    ++number;
    std::snprintf(header, sizeof header, " %-7u%-8s%-5s%-25s%-25s%-25s%-12s%-8u%6u%c     ", number,
                  "01-02-93", "12:34", "ALL", "JOHN Q CALLER", words[rng() % 24], "", number - 7,
                  3u, 225);
    out.insert(out.end(), header, header + 128);
    std::string text;
    unsigned lines = 3 + rng() % 12;
    for (unsigned l = 0; l < lines; ++l) {
      std::string line;
      while (line.size() < 60) line += std::string(words[rng() % 24]) + " ";
      text += line + "\xE3";
    }
    text.resize((text.size() + 127) / 128 * 128, ' ');
    out.insert(out.end(), text.begin(), text.end());
  }
  out.resize(size);
  return out;
}

// Writes the packet's files into dir, one at a time.
std::vector<PacketName> make_packet(const std::string& dir);

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<PacketName> make_packet(const std::string& dir) {
  std::vector<PacketName> files;
  const size_t sizes[] = {9000000, 5200000, 3100000, 1800000, 900000, 400000};
  const unsigned conferences[] = {0, 1, 4, 12, 27, 40};
  for (int i = 0; i < 6; ++i) {
    PacketName f{"CODE." + std::to_string(conferences[i]), sizes[i]};
    write_file(dir + "/" + f.name, conference_file(sizes[i], 11u + static_cast<unsigned>(i)));
    files.push_back(f);
  }
  std::vector<uint8_t> list(17 * 6, ' ');
  write_file(dir + "/CODE.LST", list);
  files.push_back({"CODE.LST", list.size()});
  return files;
}

// Copies a file in small pieces.
bool copy_file(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  bool ok = in && out;
  uint8_t buffer[65536];
  size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    ok = std::fwrite(buffer, 1, n, out) == n;
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

// True when two files hold the same bytes (compared in small pieces).
bool same_file(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  uint8_t x[65536], y[65536];
  while (same) {
    size_t n = std::fread(x, 1, sizeof x, fa), m = std::fread(y, 1, sizeof y, fb);
    same = n == m && std::memcmp(x, y, n) == 0;
    if (n == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

size_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

void remove_tree(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("rm", "rm", "-rf", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);
}

struct Timed {
  double ms = -1;       // wall-clock milliseconds, -1 when the program failed
  double peak_mib = 0;  // its largest resident set
};

// Runs a program in a directory with its output thrown away, pinned to one
// processor when one_core.
Timed run_timed(const std::string& dir, const std::vector<std::string>& args, bool one_core) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  cpu_set_t mine;
  CPU_ZERO(&mine);
  sched_getaffinity(0, sizeof mine, &mine);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine)) ++first;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (one_core) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  Timed t;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return t;
  t.ms = std::chrono::duration<double, std::milli>(end - start).count();
  t.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The smallest and largest of the rounds' own ratios (arc's time over ours in
// the same round): how far one round may stray from the median.
std::pair<double, double> ratio_spread(const std::vector<double>& arc,
                                       const std::vector<double>& ours) {
  double low = arc[0] / ours[0], high = low;
  for (size_t r = 1; r < arc.size(); ++r) {
    low = std::min(low, arc[r] / ours[r]);
    high = std::max(high, arc[r] / ours[r]);
  }
  return {low, high};
}

}  // namespace

int main() {
  // Large blocks go back to the system when freed, so that this program stays
  // small: a child's peak memory counts what it inherited before exec.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  const std::string bin = QUILL_BIN;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_arc.XXXXXX";
  std::vector<char> dir_name(pattern.begin(), pattern.end());
  dir_name.push_back('\0');
  if (!mkdtemp(dir_name.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = dir_name.data();
  const std::string source = root + "/source";
  mkdir(source.c_str(), 0755);
  std::vector<PacketName> packet = make_packet(source);
  malloc_trim(0);
  size_t packet_bytes = 0;
  for (const PacketName& f : packet) packet_bytes += f.size;
  std::printf("packet: %zu files, %zu bytes\n", packet.size(), packet_bytes);

  const int rounds = 7;
  // [one core, all cores] of each measure.
  std::vector<double> arc_pack[2], our_pack[2], arc_unpack[2], our_unpack[2];
  double arc_peak = 0, our_peak = 0, arc_x_peak = 0, our_x_peak = 0;
  size_t arc_size = 0, our_size = 0;
  bool all_good = true, failed = false;
  auto note = [&](std::vector<double>& v, const Timed& t, double& peak) {
    if (t.ms < 0) failed = true;
    v.push_back(t.ms);
    peak = std::max(peak, t.peak_mib);
  };
  for (int r = 0; r < rounds; ++r) {
    for (int mode = 0; mode < 2; ++mode) {
      bool one_core = mode == 0;
      std::string a = root + "/arc", o = root + "/ours";
      remove_tree(a);
      remove_tree(o);
      mkdir(a.c_str(), 0755);
      mkdir(o.c_str(), 0755);
      std::vector<std::string> arc_args = {"arc", "m", "code.arc"};
      for (const PacketName& f : packet) {
        copy_file(source + "/" + f.name, a + "/" + lower(f.name));
        copy_file(source + "/" + f.name, o + "/" + f.name);
        arc_args.push_back(lower(f.name));
      }
      const std::vector<std::string> our_args = {bin + "/pkarc", "m", "ours\\CODE.ml",
                                                 "ours\\CODE.*"};
      // Alternate which one goes first, so neither always meets a cold cache.
      Timed t_arc, t_ours;
      if (r % 2 == 0) {
        t_arc = run_timed(a, arc_args, one_core);
        t_ours = run_timed(root, our_args, one_core);
      } else {
        t_ours = run_timed(root, our_args, one_core);
        t_arc = run_timed(a, arc_args, one_core);
      }
      note(arc_pack[mode], t_arc, arc_peak);
      note(our_pack[mode], t_ours, our_peak);
      arc_size = file_size(a + "/code.arc");
      our_size = file_size(o + "/CODE.ml");

      std::string xa = root + "/xa", xo = root + "/xo";
      remove_tree(xa);
      remove_tree(xo);
      mkdir(xa.c_str(), 0755);
      mkdir(xo.c_str(), 0755);
      const std::vector<std::string> x_args = {bin + "/pkxarc", "ours/CODE.ml", "xo"};
      if (r % 2 == 0) {
        t_arc = run_timed(xa, {"arc", "x", "../arc/code.arc"}, one_core);
        t_ours = run_timed(root, x_args, one_core);
      } else {
        t_ours = run_timed(root, x_args, one_core);
        t_arc = run_timed(xa, {"arc", "x", "../arc/code.arc"}, one_core);
      }
      note(arc_unpack[mode], t_arc, arc_x_peak);
      note(our_unpack[mode], t_ours, our_x_peak);
      for (const PacketName& f : packet) {
        if (!same_file(source + "/" + f.name, xo + "/" + f.name) ||
            !same_file(source + "/" + f.name, xa + "/" + lower(f.name))) {
          all_good = false;
        }
      }
    }
  }
  remove_tree(root);
  if (failed) {
    std::printf("a program failed (is Debian's arc installed?)\n");
    return 1;
  }
  if (!all_good) {
    std::printf("extracted files differ from the originals\n");
    return 1;
  }
  for (int mode = 0; mode < 2; ++mode) {
    const char* how = mode == 0 ? "one core " : "all cores";
    auto [low, high] = ratio_spread(arc_pack[mode], our_pack[mode]);
    std::printf(
        "pack,   %s:  arc m  %8.2f ms   pkarc m  %8.2f ms   time ratio arc/pkarc  %.2f"
        "  (rounds %.2f-%.2f)\n",
        how, median(arc_pack[mode]), median(our_pack[mode]),
        median(arc_pack[mode]) / median(our_pack[mode]), low, high);
  }
  for (int mode = 0; mode < 2; ++mode) {
    const char* how = mode == 0 ? "one core " : "all cores";
    auto [low, high] = ratio_spread(arc_unpack[mode], our_unpack[mode]);
    std::printf(
        "unpack, %s:  arc x  %8.2f ms   pkxarc   %8.2f ms   time ratio arc/pkxarc %.2f"
        "  (rounds %.2f-%.2f)\n",
        how, median(arc_unpack[mode]), median(our_unpack[mode]),
        median(arc_unpack[mode]) / median(our_unpack[mode]), low, high);
  }
  std::printf("peak memory: arc m %.1f MiB   pkarc m %.1f MiB   arc x %.1f MiB   pkxarc %.1f MiB\n",
              arc_peak, our_peak, arc_x_peak, our_x_peak);
  std::printf("size:    arc %zu bytes   pkarc %zu bytes   size ratio pkarc/arc %.3f\n", arc_size,
              our_size, static_cast<double>(our_size) / static_cast<double>(arc_size));
  return 0;
}
