// uses: quillmail pkarc pkxarc
// quillmail to-qwk on a mail packet of about 20 MB against what a caller would
// do without it: unpack the packet with pkxarc and zip the same files with
// Debian's zip. Both run as programs on the same packet in one run; prints the
// best of five of each and the time ratio (to-qwk / baseline: at most 1 is the
// goal).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* CODENAME = "BENCH";
constexpr size_t PACKET_TARGET = 20u << 20;

// A conference file as the door writes one: a filler block, then messages of a
// header block and text blocks padded with blanks, lines ending in E3h.
std::string conference_file(size_t size, unsigned seed) {
  // A vocabulary of made-up words, the common ones chosen more often, so that the
  // text packs about as well as real mail.
  static const std::vector<std::string> vocabulary = [] {
    std::mt19937 letters(1);
    std::vector<std::string> v;
    for (int i = 0; i < 4000; ++i) {
      std::string w;
      const unsigned length = 2 + letters() % 9;
      for (unsigned k = 0; k < length; ++k) w += char('a' + letters() % 26);
      v.push_back(w);
    }
    return v;
  }();
  auto word = [&](std::mt19937& r) -> const std::string& {
    return vocabulary[std::min(r() % vocabulary.size(), r() % vocabulary.size())];
  };
  std::mt19937 rng(seed);
  std::string out(128, '\0');
  unsigned number = 1000;
  while (out.size() < size) {
    std::string text;
    const unsigned lines = 3 + rng() % 20;
    for (unsigned l = 0; l < lines; ++l) {
      std::string line;
      while (line.size() < 40 + rng() % 30) line += word(rng) + " ";
      if (rng() % 5 == 0) line += std::to_string(rng() % 100000);
      text += line + "\xE3";
    }
    text.resize((text.size() + 127) / 128 * 128, ' ');
    ++number;
    const unsigned blocks = unsigned(1 + text.size() / 128);
    const std::string from = word(rng), subject = word(rng);
    char header[256];
    std::snprintf(header, sizeof header, " %-7u%-8s%-5s%-25s%-25s%-25s%-12s%-8u%-6u%c%c    ",
                  number, "01-02-93", "12:34", "ALL", from.c_str(), subject.c_str(), "", number - 7,
                  blocks, 225, 225);
    out.append(header, 128);
    out += text;
  }
  return out;
}

double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_to_qwk: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quill-bench-qwk-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::string bin = QUILL_BIN;
  // The packet: conferences of falling sizes until pkarc's archive is about 20 MB.
  const std::string stage = dir + "/stage";
  std::filesystem::create_directories(stage);
  const unsigned conferences[] = {0, 1, 3, 4, 12, 27, 40, 101};
  const double shares[] = {0.30, 0.20, 0.15, 0.12, 0.09, 0.07, 0.05, 0.02};
  std::string list;
  const size_t content = PACKET_TARGET * 7 / 4;  // the text packs to about 4/7
  for (int i = 0; i < 8; ++i) {
    std::ofstream(stage + "/" + CODENAME + "." + std::to_string(conferences[i]), std::ios::binary)
        << conference_file(size_t(double(content) * shares[i]), 7u + unsigned(i));
    std::string record(17, '\0');
    record[0] = 'N';
    record[1] = 'A';
    record[2] = char(conferences[i] & 0xFF);
    record[3] = char(conferences[i] >> 8);
    record[4] = 1;
    list += record;
  }
  std::ofstream(stage + "/" + CODENAME + ".LST", std::ios::binary) << list;
  const std::string packet = dir + "/" + CODENAME + ".ML";
  seconds_of("cd '" + stage + "' && '" + bin + "/pkarc' m '" + packet + "' '" + CODENAME +
             ".*' >/dev/null");
  const auto packet_size = std::filesystem::file_size(packet);

  const std::string ours =
      "'" + bin + "/quillmail' to-qwk '" + packet + "' '" + dir + "/OURS.QWK' --caller 'JOHN DOE'";
  const std::string base = "rm -rf '" + dir + "/x' '" + dir + "/BASE.ZIP' && mkdir '" + dir +
                           "/x' && '" + bin + "/pkxarc' '" + packet + "' '" + dir +
                           "/x' >/dev/null && cd '" + dir + "/x' && zip -q '" + dir +
                           "/BASE.ZIP' *";
  double best_ours = 1e9, best_base = 1e9;
  for (int round = 0; round < 5; ++round) {
    best_base = std::min(best_base, seconds_of(base));
    std::filesystem::remove(dir + "/OURS.QWK");
    best_ours = std::min(best_ours, seconds_of(ours));
  }
  std::printf("packet: %.1f MB (%s.ML), QWK %.1f MB, pkxarc+zip archive %.1f MB\n",
              double(packet_size) / 1048576.0, CODENAME,
              double(std::filesystem::file_size(dir + "/OURS.QWK")) / 1048576.0,
              double(std::filesystem::file_size(dir + "/BASE.ZIP")) / 1048576.0);
  std::printf("to-qwk %.3f s, pkxarc + zip %.3f s (best of 5)\n", best_ours, best_base);
  std::printf("ratio to-qwk / (pkxarc + zip): %.2f (goal: at most 1.0)\n", best_ours / best_base);
  std::filesystem::remove_all(dir);
  return 0;
}
