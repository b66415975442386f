// Interchange with the judges, Debian's arc and nomarch: archives arc writes
// with each of its methods extract through pkxarc byte for byte, and archives
// pkarc writes list, test and extract byte for byte in arc and in nomarch.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "arc/arc_archive.h"
#include "arc_support.h"

namespace {

// Sends the same byte samples through the project's programs and two outside tools, in both
// directions, and compares what comes back. In one direction arc packs lower-case files, arc_parse
// reads the method bytes out of the archive, and pkxarc extracts it. In the other, pkarc moves the
// files into an archive that arc and nomarch list, test and extract. The comparison is made
// against the samples in memory, and each run works in its own ScratchDir. Every test begins with
// the check for the two tools and is skipped without them.
struct Sample {
  std::string name;  // as DOS shows it
  Bytes bytes;
};

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 7Fh may have.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The contents the packets are made of, and the edge cases of the format.
std::vector<Sample> samples() {
  // 90h is the repeat mark of RLE90, so data made of nothing else tests how the mark itself is
  // coded.
  Bytes runs90(2000, 0x90);
  Bytes mixed90 = bytes_of("A");
  // Runs of 300 are longer than the 255 one count byte can state, so the coder has to split them.
  mixed90.insert(mixed90.end(), 300, 0x90);
  mixed90.insert(mixed90.end(), 300, 'B');
  // The tail puts a short run between marks, then two marks side by side, then an ordinary byte
  // that must not be taken for a count.
  mixed90.insert(mixed90.end(), {0x90, 'C', 'C', 'C', 'C', 'C', 0x90, 0x90, 'D'});
  return {
      {"EMPTY", {}},
      {"ONE.BIN", {'x'}},
      {"ONE90.BIN", {0x90}},
      {"RUN90.BIN", runs90},
      {"MIXED90.BIN", mixed90},
      {"TEXT.TXT", text_bytes(60000, 1)},
      {"RANDOM.BIN", random_bytes(40000, 2)},
      {"CODE.0", packet_bytes(2 * 1024 * 1024, 3)},
  };
}

// Contents for which arc picks each of its methods.
Bytes squeezable(size_t n, unsigned seed) {
  // Draws 64 byte values, 40 to 103, with weights 1, 1/2, 1/3 down to 1/64. The uneven frequencies
  // suit Huffman coding, while independent draws give a string coder little to reuse.
  std::mt19937 rng(seed);
  std::vector<double> weights;
  for (int i = 0; i < 64; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>(40 + pick(rng));
  return b;
}

// The 2000 zeros shrink to a few groups under RLE90, and the random bytes around them give the
// other methods nothing to gain.
Bytes packable() {
  Bytes b = random_bytes(5000, 4);
  b.insert(b.end(), 2000, 0);
  Bytes tail = random_bytes(3000, 5);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would run on.
#define REQUIRE_JUDGES()                                                                     \
  do {                                                                                       \
    if (!have_tool("arc")) GTEST_SKIP() << "Debian's arc is not installed (package arc)";    \
    if (!have_tool("nomarch")) GTEST_SKIP() << "nomarch is not installed (package nomarch)"; \
  } while (0)

// Keys are lower-cased names, so a lookup does not depend on the case the archive holds. If two
// members share a name, the later one's method stays.
std::map<std::string, uint8_t> methods_of(const std::string& archive) {
  Bytes image = file_bytes(archive);
  std::vector<ArcMember> members;
  size_t bad = 0;
  EXPECT_EQ(arc_parse(image.data(), image.size(), members, bad), ARC_OK);
  std::map<std::string, uint8_t> methods;
  for (const ArcMember& m : members) methods[lower(m.header.name)] = m.header.method;
  return methods;
}

// arc a (or aq, which squashes instead of crunching) of the samples, then
// pkxarc; every file must come back byte for byte.
void arc_then_pkxarc(const std::vector<Sample>& files, const char* command,
                     const std::map<std::string, uint8_t>& expected_methods) {
  // A failed ASSERT below returns from this helper only, so a test that calls it twice still makes
  // the second call.
  ScratchDir dir;
  std::string src = dir.sub("src"), out = dir.sub("out");
  // arc runs inside src, which keeps the member names bare, and the archive goes one level up,
  // away from its own sources.
  std::vector<std::string> argv = {"arc", command, "../packet.arc"};
  for (const Sample& s : files) {
    ASSERT_TRUE(write_file(src + "/" + lower(s.name), s.bytes));
    argv.push_back(lower(s.name));
  }
  RunResult r = run_program(argv, src);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::map<std::string, uint8_t> methods = methods_of(dir / "packet.arc");
  for (const auto& [name, method] : expected_methods) {
    // A name the archive lacks is inserted by the lookup with method 0, so it shows up here as a
    // mismatch.
    EXPECT_EQ(int(methods[name]), int(method)) << name << " was not written with the method meant";
  }
  r = run_program({program("pkxarc"), "packet.arc", "out"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const Sample& s : files) {
    std::string got = find_any_case(out, s.name);
    ASSERT_NE(got, "") << s.name;
    EXPECT_EQ(file_bytes(got), s.bytes)
        << s.name << " (method " << int(methods[lower(s.name)]) << ")";
  }
  // Catches extra files, which the loop over the expected names would not notice.
  EXPECT_EQ(dir_names(out).size(), files.size());
}

TEST(ArcInterop, PkxarcExtractsEveryMethodArcWrites) {
  REQUIRE_JUDGES();
  std::vector<Sample> files = {{"STORE.BIN", random_bytes(5000, 6)},
                               {"PACK.BIN", packable()},
                               {"SQUEEZE.BIN", squeezable(30000, 7)},
                               {"CRUNCH.TXT", text_bytes(30000, 8)}};
  arc_then_pkxarc(files, "a",
                  {{"store.bin", ARC_STORED},
                   {"pack.bin", ARC_PACKED},
                   {"squeeze.bin", ARC_SQUEEZED},
                   {"crunch.txt", ARC_CRUNCHED}});
  arc_then_pkxarc({{"SQUASH.TXT", text_bytes(30000, 9)}}, "aq", {{"squash.txt", ARC_SQUASHED}});
}

TEST(ArcInterop, PkxarcExtractsTheSamplesAsArcCrunchesAndSquashesThem) {
  REQUIRE_JUDGES();
  // Methods are stated for the two large compressible samples only; the small ones must come back
  // whole, whichever method arc picks.
  arc_then_pkxarc(samples(), "a", {{"text.txt", ARC_CRUNCHED}, {"code.0", ARC_CRUNCHED}});
  arc_then_pkxarc(samples(), "aq", {{"text.txt", ARC_SQUASHED}, {"code.0", ARC_SQUASHED}});
}

TEST(ArcInterop, ArcAndNomarchListTestAndExtractWhatPkarcWrites) {
  REQUIRE_JUDGES();
  ScratchDir dir;
  std::string work = dir.sub("work1");
  std::vector<Sample> files = samples();
  for (const Sample& s : files) ASSERT_TRUE(write_file(work + "/" + s.name, s.bytes));
  // The m command removes the files it packs, so everything after this compares with the samples
  // in memory.
  RunResult r = run_program({program("pkarc"), "m", "work1\\PACKET.ML", "work1\\*.*"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string archive = work + "/PACKET.ML";

  RunResult list = run_program({"arc", "v", archive}, dir.path);
  ASSERT_EQ(list.exit_code, 0) << list.out << list.err;
  RunResult nlist = run_program({"nomarch", "-lv", archive}, dir.path);
  ASSERT_EQ(nlist.exit_code, 0) << nlist.out << nlist.err;
  for (const Sample& s : files) {
    EXPECT_NE(list.out.find(s.name), std::string::npos) << s.name << "\n" << list.out;
    // Both sides are lower-cased here, so the case in which nomarch prints names does not matter.
    EXPECT_NE(lower(nlist.out).find(lower(s.name)), std::string::npos) << s.name << "\n"
                                                                       << nlist.out;
  }
  RunResult test = run_program({"arc", "t", archive}, dir.path);
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out << test.err;
  RunResult ntest = run_program({"nomarch", "-t", archive}, dir.path);
  EXPECT_EQ(ntest.exit_code, 0) << ntest.out << ntest.err;

  // Separate directories keep a file extracted by one tool from standing in for one the other
  // failed to write.
  std::string by_arc = dir.sub("by_arc"), by_nomarch = dir.sub("by_nomarch");
  r = run_program({"arc", "x", archive}, by_arc);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = run_program({"nomarch", archive}, by_nomarch);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const Sample& s : files) {
    for (const std::string& d : {by_arc, by_nomarch}) {
      std::string got = find_any_case(d, s.name);
      ASSERT_NE(got, "") << s.name << " missing in " << d;
      EXPECT_EQ(file_bytes(got), s.bytes) << s.name << " from " << d;
    }
  }
}

}  // namespace
