// uses: arc outside pkarc pkxarc
// Packing and unpacking a mail packet: pkarc m against Debian's arc m, pkxarc
// against arc x, on the same packet-like files in one run. Prints the medians,
// the time ratios (arc / ours: above 1 means ours is faster) and the size ratio
// (ours / arc: below 1 means ours is smaller).
#include <fcntl.h>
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
#include <vector>

namespace {

struct PacketFile {
  std::string name;  // upper case, as the door writes it
  std::vector<uint8_t> bytes;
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

std::vector<PacketFile> make_packet() {
  std::vector<PacketFile> files;
  const size_t sizes[] = {900000, 520000, 310000, 180000, 90000, 40000};
  const unsigned conferences[] = {0, 1, 4, 12, 27, 40};
  for (int i = 0; i < 6; ++i) {
    files.push_back({"CODE." + std::to_string(conferences[i]), conference_file(sizes[i], 11u + i)});
  }
  std::vector<uint8_t> list(17 * 6, ' ');
  files.push_back({"CODE.LST", list});
  return files;
}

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

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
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

// Runs a program in a directory with its output thrown away; returns the
// wall-clock milliseconds, or -1 when it failed.
double run_timed(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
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
  std::vector<PacketFile> packet = make_packet();
  size_t packet_bytes = 0;
  for (const PacketFile& f : packet) packet_bytes += f.bytes.size();
  std::printf("packet: %zu files, %zu bytes\n", packet.size(), packet_bytes);

  const int rounds = 9;
  std::vector<double> arc_pack, our_pack, arc_unpack, our_unpack;
  size_t arc_size = 0, our_size = 0;
  bool all_good = true;
  for (int r = 0; r < rounds; ++r) {
    std::string a = root + "/arc", o = root + "/ours";
    remove_tree(a);
    remove_tree(o);
    mkdir(a.c_str(), 0755);
    mkdir(o.c_str(), 0755);
    std::vector<std::string> arc_args = {"arc", "m", "code.arc"};
    for (const PacketFile& f : packet) {
      write_file(a + "/" + lower(f.name), f.bytes);
      write_file(o + "/" + f.name, f.bytes);
      arc_args.push_back(lower(f.name));
    }
    // Alternate which one goes first, so neither always meets a cold cache.
    double t_arc, t_ours;
    if (r % 2 == 0) {
      t_arc = run_timed(a, arc_args);
      t_ours = run_timed(root, {bin + "/pkarc", "m", "ours\\CODE.ml", "ours\\CODE.*"});
    } else {
      t_ours = run_timed(root, {bin + "/pkarc", "m", "ours\\CODE.ml", "ours\\CODE.*"});
      t_arc = run_timed(a, arc_args);
    }
    arc_pack.push_back(t_arc);
    our_pack.push_back(t_ours);
    arc_size = read_file(a + "/code.arc").size();
    our_size = read_file(o + "/CODE.ml").size();

    std::string xa = root + "/xa", xo = root + "/xo";
    remove_tree(xa);
    remove_tree(xo);
    mkdir(xa.c_str(), 0755);
    mkdir(xo.c_str(), 0755);
    if (r % 2 == 0) {
      t_arc = run_timed(xa, {"arc", "x", "../arc/code.arc"});
      t_ours = run_timed(root, {bin + "/pkxarc", "ours/CODE.ml", "xo"});
    } else {
      t_ours = run_timed(root, {bin + "/pkxarc", "ours/CODE.ml", "xo"});
      t_arc = run_timed(xa, {"arc", "x", "../arc/code.arc"});
    }
    arc_unpack.push_back(t_arc);
    our_unpack.push_back(t_ours);
    for (const PacketFile& f : packet) {
      if (read_file(xo + "/" + f.name) != f.bytes ||
          read_file(xa + "/" + lower(f.name)) != f.bytes) {
        all_good = false;
      }
    }
  }
  remove_tree(root);
  for (double t : {median(arc_pack), median(our_pack), median(arc_unpack), median(our_unpack)}) {
    if (t < 0) {
      std::printf("a program failed (is Debian's arc installed?)\n");
      return 1;
    }
  }
  if (!all_good) {
    std::printf("extracted files differ from the originals\n");
    return 1;
  }
  std::printf("pack:    arc m  %7.2f ms   pkarc m  %7.2f ms   time ratio arc/pkarc  %.2f\n",
              median(arc_pack), median(our_pack), median(arc_pack) / median(our_pack));
  std::printf("unpack:  arc x  %7.2f ms   pkxarc   %7.2f ms   time ratio arc/pkxarc %.2f\n",
              median(arc_unpack), median(our_unpack), median(arc_unpack) / median(our_unpack));
  std::printf("size:    arc %zu bytes   pkarc %zu bytes   size ratio pkarc/arc %.3f\n", arc_size,
              our_size, static_cast<double>(our_size) / static_cast<double>(arc_size));
  return 0;
}
