// pkarc and pkxarc as the hand-off batch file runs them: moving packet files
// into an archive by a DOS pattern, extracting a reply packet into a directory,
// the list form, and every refusal of a damaged or hostile archive, which must
// leave nothing behind in the target directory and nothing outside it.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>

#include "arc/arc_archive.h"
#include "arc/arc_codec.h"
#include "arc_support.h"

namespace {

// Runs the built pkarc and pkxarc as child processes in scratch directories and judges them by
// exit code, error line and the files left on disk. Archives come from pkarc itself or are put
// together in memory with the arc_ functions, which also allow headers that misstate a size, CRC,
// method or name. Results are read back with arc_parse and arc_check_member or compared with the
// source bytes. Tests share no files, but order matters inside a test: pkarc's m command removes
// what it packs, and loops that reuse a work directory have to empty it between cases.
RunResult pkarc(const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> argv = {program("pkarc")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, env);
}

// args holds what follows the program name and may be empty, which is how the usage line is
// provoked.
RunResult pkxarc(const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> argv = {program("pkxarc")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, env);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller still gets whatever was filled in, so check the count before indexing.
std::vector<ArcMember> members_of(const Bytes& image) {
  std::vector<ArcMember> members;
  size_t bad = 0;
  EXPECT_EQ(arc_parse(image.data(), image.size(), members, bad), ARC_OK);
  return members;
}

// m must come from parsing this same image, since the check is given the start of the image and
// finds the member's data from there. The returned bytes are the unpacked contents.
Bytes member_bytes(const Bytes& image, const ArcMember& m) {
  Bytes out;
  EXPECT_EQ(arc_check_member(image.data(), m, out), ARC_OK) << m.header.name;
  return out;
}

// Builds a host time from local calendar fields, because DOS stamps carry local time without a
// zone. tm counts years from 1900 and months from 0, so February 1993 becomes 93 and 1.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Minus one lets mktime work out whether daylight saving applies on that date; a fixed 0 would
  // shift summer stamps by an hour.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

void set_mtime(const std::string& path, time_t t) {
  // The first entry is the access time, the second the modification time.
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

// Counts line feeds, not pieces of text: a message without its final line feed counts as 0, so a
// test for one line also demands the line end.
int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Fills a header from the values as given, without comparing them with any data, so a caller can
// state sizes or a CRC that do not match.
ArcHeader header(uint8_t method, const char* name, size_t compressed, size_t original,
                 uint16_t crc) {
  ArcHeader h;
  h.method = method;
  // Copies at most 12 characters, the length of a full 8.3 name (8 + 1 + 3). A longer name would
  // be cut here, so the 13-character case writes its name into the finished image instead.
  std::memcpy(h.name, name, std::min<size_t>(std::strlen(name), 12));
  h.compressed_size = static_cast<uint32_t>(compressed);
  h.original_size = static_cast<uint32_t>(original);
  // The DOS date 2 February 1993: 1A42h is 6722 = 13 * 512 + 2 * 32 + 2, that is year 1980 + 13,
  // month 2, day 2.
  h.date = 0x1A42;
  h.crc = crc;
  return h;
}

// crc_change is XORed into the true CRC: 0 leaves the member correct, and any other value spoils
// the CRC while sizes and data still agree.
void add_stored(Bytes& image, const char* name, const Bytes& data, int crc_change = 0) {
  uint16_t crc = static_cast<uint16_t>(arc_crc_update(0, data.data(), data.size()) ^ crc_change);
  arc_append_member(image, header(ARC_STORED, name, data.size(), data.size(), crc), data.data(),
                    data.size());
}

TEST(Pkarc, MovesMatchingFilesIntoANewArchive) {
  ScratchDir dir;
  std::string work = dir.sub("work1");
  Bytes list = bytes_of("list records......"), conf0 = packet_bytes(60000, 1);
  Bytes conf12 = random_bytes(3000, 2), other = bytes_of("not part of the packet");
  ASSERT_TRUE(write_file(work + "/CODE.LST", list));
  ASSERT_TRUE(write_file(work + "/code.0", conf0));  // any case on the host
  ASSERT_TRUE(write_file(work + "/CODE.12", conf12));
  ASSERT_TRUE(write_file(work + "/OTHER.TXT", other));
  // The odd-looking 56 seconds are even on purpose of the format: DOS keeps seconds in steps of
  // two, so this time survives the trip exactly.
  time_t stamp = local_time(1993, 2, 2, 12, 34, 56);
  set_mtime(work + "/code.0", stamp);

  // The pattern matches code.0 in spite of its case and leaves OTHER.TXT alone. The archive lies
  // in the directory being packed.
  RunResult r = pkarc({"m", "work1\\CODE.ml", "work1\\CODE.*"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The originals are gone; nothing else is left behind.
  EXPECT_EQ(dir_names(work), (std::vector<std::string>{"CODE.ml", "OTHER.TXT"}));
  Bytes image = file_bytes(work + "/CODE.ml");
  std::vector<ArcMember> m = members_of(image);
  // An ASSERT, because the lines below index three members. They are expected in name order,
  // although CODE.LST was written first.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_STREQ(m[0].header.name, "CODE.0");  // upper case, as DOS shows it
  EXPECT_STREQ(m[1].header.name, "CODE.12");
  EXPECT_STREQ(m[2].header.name, "CODE.LST");
  EXPECT_EQ(member_bytes(image, m[0]), conf0);
  EXPECT_EQ(member_bytes(image, m[1]), conf12);
  EXPECT_EQ(member_bytes(image, m[2]), list);
  EXPECT_EQ(m[0].header.method, ARC_CRUNCHED);
  // Random bytes do not shrink, so they are stored.
  EXPECT_EQ(m[1].header.method, ARC_STORED);
  // The year counts from 1980, so 1993 is 13.
  EXPECT_EQ(m[0].header.date, (13 << 9) | (2 << 5) | 2);
  // Seconds are held in halves: 56 becomes 28.
  EXPECT_EQ(m[0].header.time, (12 << 11) | (34 << 5) | 28);
}

TEST(Pkarc, WritesTheSameArchiveForTheSameFiles) {
  // The coder may change inside; its output may not: these are the archives
  // pkarc has always written for these files, whether helper threads code the
  // segments or the program codes them alone.
  ScratchDir dir;
  // 5000 random bytes followed by 2000 zeros: only the run can shrink, which leads to the packed
  // method.
  Bytes packable = random_bytes(5000, 4);
  packable.insert(packable.end(), 2000, 0);
  Bytes marks = text_bytes(100000, 9);
  // Puts the repeat mark at offsets 0, 97, 194 and so on, so that the RLE90 stage must escape it
  // again and again within text.
  for (size_t i = 0; i < marks.size(); i += 97) marks[i] = 0x90;
  Bytes runs(3u << 20, 'z');
  // Breaks the run at every 1000th byte with the low eight bits of i / 1024: 0 at 1000, 1 at 2000,
  // 2 at 3000. At 125000 the value is 122, which is 'z' itself, so there two runs join into a
  // longer one.
  for (size_t i = 0; i < runs.size(); i += 1000) runs[i] = static_cast<uint8_t>(i >> 10);
  struct File {
    const char* name;
    Bytes bytes;
  };
  // Listed in name order, the order pkarc gives its members, so that files[i] and m[i] below are
  // the same file.
  const File files[] = {
      {"CODE.0", packet_bytes(3u << 20, 1)},  // many segments, crunched
      {"CODE.1", random_bytes(70000, 2)},     // stored
      {"CODE.2", packable},                   // packed
      {"CODE.3", {}},                         // empty
      {"CODE.4", marks},                      // 90h bytes among text
      {"CODE.5", runs},                       // long runs across segment ends
      {"CODE.LST", bytes_of("list")},
  };
  struct Run {
    const char* what;
    std::vector<ResourceLimit> limits;
  };
  std::vector<Run> runs_of_pkarc = {{"with helpers", {}}};
#if !defined(__SANITIZE_ADDRESS__)
  // As in the thread test of pkxarc: no thread can start under these limits
  // (the address sanitizer needs more address space than they leave).
  runs_of_pkarc.push_back(
      {"alone", {{RLIMIT_STACK, rlim_t{1} << 30}, {RLIMIT_AS, rlim_t{512} << 20}}});
#endif
  // The stamp goes into each header and so into the fingerprint. Without a fixed one the archive
  // would differ from run to run.
  time_t stamp = local_time(1994, 3, 4, 5, 6, 8);
  for (const Run& run : runs_of_pkarc) {
    // On the second pass the directory already exists and mkdir's failure is ignored. It is empty
    // by then, because pkarc removed the sources and the loop's last line removes the archive.
    std::string work = dir.sub("work1");
    for (const File& f : files) {
      // The files have to be written again for each pass, since the m command of the pass before
      // deleted them.
      ASSERT_TRUE(write_file(work + "/" + f.name, f.bytes));
      set_mtime(work + "/" + f.name, stamp);
    }
    RunResult r = run_program({program("pkarc"), "m", "work1\\CODE.ml", "work1\\CODE.*"}, dir.path,
                              {}, 60, run.limits);
    ASSERT_EQ(r.exit_code, 0) << run.what << ": " << r.err;
    Bytes image = file_bytes(work + "/CODE.ml");
    std::vector<ArcMember> m = members_of(image);
    ASSERT_EQ(m.size(), 7u) << run.what;
    // One method for each entry of files, in the same order; the empty file counts as stored.
    const uint8_t methods[] = {ARC_CRUNCHED, ARC_STORED,   ARC_PACKED, ARC_STORED,
                               ARC_CRUNCHED, ARC_CRUNCHED, ARC_STORED};
    for (size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(m[i].header.method, methods[i]) << run.what << ": " << files[i].name;
      EXPECT_EQ(member_bytes(image, m[i]), files[i].bytes) << run.what << ": " << files[i].name;
    }
    // Size and fingerprint pin every byte of the archive. They depend on the sample generators
    // too: a change to text_bytes, packet_bytes or random_bytes alters both numbers although pkarc
    // is unchanged.
    EXPECT_EQ(image.size(), 721787u) << run.what;
    EXPECT_EQ(fingerprint(image), 2242592782139382684ull) << run.what;
    // Without this the next pass would update the existing archive instead of making a new one.
    std::remove((work + "/CODE.ml").c_str());
  }
}

TEST(Pkarc, ReplacesMembersOfTheSameNameAndNeverTakesInTheArchive) {
  ScratchDir dir;
  std::string work = dir.sub("work1");
  ASSERT_TRUE(write_file(work + "/CODE.LST", bytes_of("first list")));
  ASSERT_TRUE(write_file(work + "/CODE.0", text_bytes(5000, 1)));
  ASSERT_EQ(pkarc({"m", "work1\\CODE.ml", "work1\\CODE.*"}, dir.path).exit_code, 0);
  // The archive now matches CODE.* itself; a second run adds and replaces.
  Bytes new_conf0 = text_bytes(7000, 2), conf5 = text_bytes(900, 3);
  // Lower case here, while the archive holds CODE.0: the member must be found and replaced without
  // regard to case.
  ASSERT_TRUE(write_file(work + "/code.0", new_conf0));
  ASSERT_TRUE(write_file(work + "/CODE.5", conf5));
  RunResult r = pkarc({"m", "work1\\CODE.ML", "work1\\CODE.*"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The archive was typed as CODE.ML this time, yet the file keeps its name CODE.ml and no second
  // one appears.
  EXPECT_EQ(dir_names(work), (std::vector<std::string>{"CODE.ml"}));
  Bytes image = file_bytes(work + "/CODE.ml");
  std::vector<ArcMember> m = members_of(image);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_STREQ(m[0].header.name, "CODE.0");
  EXPECT_EQ(member_bytes(image, m[0]), new_conf0);
  EXPECT_STREQ(m[1].header.name, "CODE.LST");
  // CODE.LST was no longer on disk for the second run, so its member had to be carried over from
  // the old archive.
  EXPECT_EQ(member_bytes(image, m[1]), bytes_of("first list"));
  // A replaced member keeps its place and a new one goes to the end, so CODE.5 follows CODE.LST
  // instead of being sorted in before it.
  EXPECT_STREQ(m[2].header.name, "CODE.5");
  EXPECT_EQ(member_bytes(image, m[2]), conf5);
}

TEST(Pkarc, WorksOnMappedDrives) {
  ScratchDir dir;
  std::string work = dir.sub("work2");
  Bytes conf = packet_bytes(20000, 5);
  ASSERT_TRUE(write_file(work + "/QP.3", conf));
  // Drive D: stands for the scratch directory. Both programs run in the host's root, so the files
  // can be reached only through this mapping.
  std::vector<std::pair<std::string, std::string>> env = {{"QUILL_DRIVE_D", dir.path}};
  RunResult r = pkarc({"m", "D:\\WORK2\\QP.ML", "D:\\WORK2\\QP.*"}, "/", env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The directory on disk is work2 and the command said WORK2. The case of the new archive's name
  // is left open here, hence the search.
  std::string archive = find_any_case(work, "QP.ML");
  ASSERT_NE(archive, "");
  std::string out = dir.sub("out");
  r = pkxarc({"D:\\WORK2\\QP.ML", "D:\\OUT"}, "/", env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(file_bytes(out + "/QP.3"), conf);
}

TEST(Pkxarc, ADriveAloneMeansItsCurrentDirectory) {
  ScratchDir dir;
  std::string work = dir.sub("work1");
  Bytes image;
  Bytes data = bytes_of("reply");
  arc_add_file(image, "QXJ.1", 0, 0, data.data(), data.size());
  arc_append_end(image);
  ASSERT_TRUE(write_file(work + "/QXJ.REP", image));
  // C: is the current drive; its current directory is where the program runs.
  RunResult r = pkxarc({"QXJ.REP", "C:"}, work);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(file_bytes(work + "/QXJ.1"), data);
  // Guards against C: being taken for the root directory of the drive.
  EXPECT_FALSE(exists("/QXJ.1"));
}

TEST(Pkarc, FailsWithOneLineAndTouchesNothing) {
  ScratchDir dir;
  std::string work = dir.sub("work1");
  ASSERT_TRUE(write_file(work + "/CODE.0", bytes_of("message text")));
  Bytes damaged = {0x1A, 0x02, 'X', 0};  // an archive cut inside its first header
  ASSERT_TRUE(write_file(work + "/OLD.ML", damaged));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  };
  // Each reason is a piece of text that must occur in the error line. The cases share one
  // directory, which works because none of them may change it.
  const Case cases[] = {
      {"no file matches", {"m", "work1\\NEW.ml", "work1\\NONE.*"}, "no files found"},
      {"directory of the archive missing",
       {"m", "nowhere\\CODE.ml", "work1\\CODE.*"},
       "path not found"},
      {"damaged archive", {"m", "work1\\OLD.ML", "work1\\CODE.*"}, "short header"},
      {"no command", {"x", "work1\\CODE.ml"}, "usage"},
  };
  for (const Case& c : cases) {
    RunResult r = pkarc(c.args, dir.path);
    EXPECT_NE(r.exit_code, 0) << c.what;
    EXPECT_EQ(count_lines(r.err), 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    // CODE.0 must still be there: a run that fails may not have removed the files it was told to
    // move.
    EXPECT_EQ(dir_names(work), (std::vector<std::string>{"CODE.0", "OLD.ML"})) << c.what;
    EXPECT_EQ(file_bytes(work + "/OLD.ML"), damaged) << c.what;
  }
}

TEST(Pkxarc, ExtractsEveryMemberUnderItsOwnName) {
  ScratchDir dir;
  std::string work = dir.sub("work1");
  Bytes image;
  // The empty vector gives a member of length 0, which must still produce a file.
  Bytes reply = packet_bytes(30000, 7), kills = {1, 0, 5, 0}, empty;
  arc_add_file(image, "CODE.5", 0x1A42, 0x6000, reply.data(), reply.size());
  arc_add_file(image, "CODE.KIL", 0x1A42, 0x6000, kills.data(), kills.size());
  arc_add_file(image, "EMPTY", 0x1A42, 0x6000, empty.data(), 0);
  Bytes old_style = bytes_of("stored with the old short header");
  // Appended with a header made by hand, because arc_add_file takes no method and this member
  // needs the old stored one.
  arc_append_member(image,
                    header(ARC_STORED_OLD, "OLD.TXT", old_style.size(), old_style.size(),
                           arc_crc_update(0, old_style.data(), old_style.size())),
                    old_style.data(), old_style.size());
  arc_append_end(image);
  ASSERT_TRUE(write_file(work + "/CODE.REP", image));
  ASSERT_TRUE(write_file(work + "/code.kil", bytes_of("an older kill file")));
  RunResult r = pkxarc({"work1\\CODE.rep", "work1"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The older file of the same name in another case is replaced, as on DOS.
  EXPECT_EQ(dir_names(work),
            (std::vector<std::string>{"CODE.5", "CODE.REP", "EMPTY", "OLD.TXT", "code.kil"}));
  EXPECT_EQ(file_bytes(work + "/CODE.5"), reply);
  EXPECT_EQ(file_bytes(work + "/OLD.TXT"), old_style);
  // The new contents arrive under the existing spelling code.kil; the member's own spelling
  // CODE.KIL does not appear as a second file.
  EXPECT_EQ(file_bytes(work + "/code.kil"), kills);
  EXPECT_EQ(file_bytes(work + "/EMPTY"), empty);
  struct stat st;
  ASSERT_EQ(stat((work + "/CODE.5").c_str(), &st), 0);
  // The member's stamp becomes the file's modification time: 6000h is 12 * 2048, which is
  // 12:00:00, and 1A42h is 2 February 1993.
  EXPECT_EQ(st.st_mtime, local_time(1993, 2, 2, 12, 0, 0));
}

TEST(Pkxarc, ExtractsMoreMembersThanAProgramMayHaveFilesOpen) {
  ScratchDir dir;
  std::string work = dir.sub("work1");
  Bytes image;
  const int count = 400;
  for (int i = 0; i < count; ++i) {
    std::string name = "R";
    name += std::to_string(i) + ".TXT";
    // Lengths run from 50 to 56 bytes and the seed is the index, so each member's contents can be
    // made again for the comparison.
    Bytes data = text_bytes(50 + static_cast<size_t>(i % 7), static_cast<unsigned>(i));
    arc_add_file(image, name.c_str(), 0, 0, data.data(), data.size());
  }
  arc_append_end(image);
  ASSERT_TRUE(write_file(dir / "MANY.REP", image));
  // With at most 64 descriptors, a program that kept one open for each of the 400 members until
  // the end would fail.
  RunResult r = run_program({program("pkxarc"), "MANY.REP", "work1"}, dir.path, {}, 60,
                            {{RLIMIT_NOFILE, 64}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir_names(work).size(), static_cast<size_t>(count));
  // The last member: 399 is 57 * 7, so its remainder is 0 and its length 50.
  EXPECT_EQ(file_bytes(work + "/R399.TXT"), text_bytes(50 + 399 % 7, 399));
}

// A reply archive whose second member is bad in one way; the first is good.
struct Hostile {
  const char* what;
  Bytes image;
  // A part of the expected error line, looked for as a substring.
  const char* reason;
};

std::vector<Hostile> hostile_archives() {
  Bytes good_data = bytes_of("a good reply");
  Bytes good;
  add_stored(good, "GOOD.1", good_data);
  // Works on a copy of the good archive, so no case sees what another one added. The result has no
  // end mark yet, which the cut-off cases rely on.
  auto with = [&](auto add_second) {
    Bytes image = good;
    add_second(image);
    return image;
  };
  auto ended = [](Bytes image) {
    arc_append_end(image);
    return image;
  };
  // Data, sizes and CRC of the second member are correct here, so its name alone must cause the
  // refusal.
  auto named = [&](const char* name) {
    return ended(with([&](Bytes& i) { add_stored(i, name, bytes_of("evil")); }));
  };
  // One MiB of a single letter, run-length coded and then crunched with codes of up to 12 bits:
  // very little input that unpacks to 1048576 bytes.
  Bytes big(1 << 20, 'z'), big_packed, big_crunched;
  arc_rle90_encode(big.data(), big.size(), big_packed);
  arc_lzw_encode(big_packed.data(), big_packed.size(), 12, big_crunched);
  // The codes are packed low bits first, so the bytes 2C 01 read as 012Ch, which is 300. The first
  // code has to stand for a plain byte, 0 to 255.
  Bytes bad_codes = {0x2C, 0x01, 0, 0};  // one 9-bit code 300 first: no byte
  Bytes long_name = named("ABCDEFGH.TXT");
  // The good part has no end mark, so its size is where the second member starts. Two more bytes
  // skip the 1Ah mark and the method, and 13 letters then fill the whole name field.
  std::memset(long_name.data() + good.size() + 2, 'N', 13);  // no NUL in the name field
  std::vector<Hostile> cases = {
      {"short header", with([](Bytes& i) {
         // Only the mark, the method and two letters of the name: the archive stops inside the
         // header.
         i.insert(i.end(), {0x1A, 0x02, 'S', 'H'});
       }),
       "short header"},
      {"truncated data", with([](Bytes& i) {
         Bytes d = bytes_of("0123456789");
         // The header states 500 bytes, but 10 follow and then the file ends.
         arc_append_member(i, header(ARC_STORED, "CUT.2", 500, 500, 0), d.data(), d.size());
       }),
       "truncated data"},
      {"bad CRC", ended(with([](Bytes& i) { add_stored(i, "BAD.2", bytes_of("changed"), 1); })),
       "bad CRC"},
      {"unknown method", ended(with([](Bytes& i) {
         Bytes d = bytes_of("crushed?");
         // The size is right and the CRC is a plain 0, not computed: the member is expected to be
         // refused for its method.
         arc_append_member(i, header(10, "NEW.2", d.size(), 8, 0), d.data(), d.size());
       })),
       "unknown method"},
      {"old crunching", ended(with([](Bytes& i) {
         Bytes d = bytes_of("abc");
         // A method the format knows but pkxarc does not extract; it gets the same reason as a
         // number it has never heard of.
         arc_append_member(i, header(ARC_CRUNCHED_OLD6, "OLD.2", d.size(), 3, 0), d.data(),
                           d.size());
       })),
       "unknown method"},
      {"code stream that does not decode", ended(with([&](Bytes& i) {
         arc_append_member(i, header(ARC_SQUASHED, "CODES.2", bad_codes.size(), 10, 0),
                           bad_codes.data(), bad_codes.size());
       })),
       "does not decode"},
      {"larger than its header claims", ended(with([&](Bytes& i) {
         // The header claims 1000 bytes while the codes unpack to 1048576, so the stated size has
         // to be enforced during decoding.
         arc_append_member(i, header(ARC_CRUNCHED, "BOMB.2", big_crunched.size(), 1000, 0),
                           big_crunched.data(), big_crunched.size());
       })),
       "larger than its header claims"},
      {"parent directory", named("../EVIL.TXT"), "unsafe member name"},
      {"DOS parent directory", named("..\\EVIL.TXT"), "unsafe member name"},
      {"two dots", named(".."), "unsafe member name"},
      {"absolute path", named("/tmp/EVIL"), "unsafe member name"},
      {"drive", named("C:EVIL.TXT"), "unsafe member name"},
      {"subdirectory", named("SUB\\EVIL"), "unsafe member name"},
      {"control characters", named("\x1b]0;X\x07"), "unsafe member name"},
      {"name of 13 characters", long_name, "unsafe member name"},
      // Names DOS could not keep, or would take for a device, refuse the whole archive.
      {"device CON", named("CON"), "device name"},
      {"device nul in lower case", named("nul"), "device name"},
      {"device PRN", named("PRN"), "device name"},
      {"device AUX", named("AUX"), "device name"},
      {"device COM1", named("COM1"), "device name"},
      {"device LPT9", named("Lpt9"), "device name"},
      {"device CLOCK$", named("CLOCK$"), "device name"},
      {"device with an extension", named("NUL.0"), "device name"},
      {"device with a long extension", named("CON.TXT"), "device name"},
      {"wildcards", named("*.*"), "wildcard"},
      {"question mark", named("?"), "wildcard"},
      {"base longer than eight", named("ABCDEFGHIJKL"), "longer than 8.3"},
      {"extension longer than three", named("SAMPLE.65536"), "longer than 8.3"},
      {"leading dot", named(".HIDDEN"), "starts with a dot"},
      {"trailing dot", named("NAME."), "ends with a dot"},
      {"two dots apart", named("A.B.C"), "more than one dot"},
      {"empty name", named(""), "empty name"},
      {"blank", named("A B"), "cannot hold"},
      {"plus", named("A+B.TXT"), "cannot hold"},
      {"the same name twice", named("good.1"), "the same name twice"},
      // A target that is a directory: nothing is renamed, the earlier member neither.
      {"directory of the member's name", named("SUB"), "taken by a directory"},
  };
  return cases;
}

TEST(Pkxarc, RefusesDamagedAndHostileArchivesLeavingNothingBehind) {
  // Every case gets its own scratch directory, so a file left by one cannot hide or cause a
  // failure in the next.
  for (const Hostile& c : hostile_archives()) {
    ScratchDir dir;
    std::string in = dir.sub("in"), work = dir.sub("work1");
    // Needed by two cases: SUB\EVIL would have a real directory to land in, and the member named
    // SUB meets a directory in its place.
    dir.sub("work1/SUB");
    ASSERT_TRUE(write_file(in + "/CODE.REP", c.image)) << c.what;
    ASSERT_TRUE(write_file(work + "/KEEP.TXT", bytes_of("kept"))) << c.what;
    // An older file under the good member's name. If members were put in place one by one, it
    // would be overwritten before the bad one was reached.
    ASSERT_TRUE(write_file(work + "/GOOD.1", bytes_of("an older reply"))) << c.what;
    RunResult r = pkxarc({"in\\CODE.REP", "work1"}, dir.path);
    EXPECT_NE(r.exit_code, 0) << c.what;
    EXPECT_EQ(count_lines(r.err), 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    // The good first member was not written either, and nothing else was made.
    EXPECT_EQ(dir_names(work), (std::vector<std::string>{"GOOD.1", "KEEP.TXT", "SUB"})) << c.what;
    EXPECT_EQ(file_bytes(work + "/GOOD.1"), bytes_of("an older reply")) << c.what;
    EXPECT_EQ(dir_names(work + "/SUB"), std::vector<std::string>{}) << c.what;
    // The parent of the target directory is checked too; a name with .. in it would leave its file
    // here.
    EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"in", "work1"})) << c.what;
    EXPECT_EQ(dir_names(in), (std::vector<std::string>{"CODE.REP"})) << c.what;
    EXPECT_EQ(file_bytes(work + "/KEEP.TXT"), bytes_of("kept")) << c.what;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.what;  // names are shown harmlessly
  }
}

TEST(Pkxarc, WritesThroughNoLinkInTheTargetDirectory) {
  ScratchDir dir;
  std::string work = dir.sub("work1");
  ASSERT_TRUE(write_file(dir / "outside.txt", bytes_of("must not change")));
  // The link's text is resolved from work1, so it points to outside.txt one level above.
  ASSERT_EQ(symlink("../outside.txt", (work + "/LINK.TXT").c_str()), 0);
  Bytes image;
  add_stored(image, "LINK.TXT", bytes_of("member text"));
  arc_append_end(image);
  ASSERT_TRUE(write_file(dir / "in.arc", image));
  RunResult r = pkxarc({"in.arc", "work1"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(file_bytes(dir / "outside.txt"), bytes_of("must not change"));
  struct stat st;
  // lstat looks at the entry itself. stat would follow a link and report a regular file even if
  // the link were still there.
  ASSERT_EQ(lstat((work + "/LINK.TXT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The member took the link's place as a file of its own, and the link's target kept its text.
  EXPECT_EQ(file_bytes(work + "/LINK.TXT"), bytes_of("member text"));
}

TEST(Pkxarc, FailsOnAMissingArchiveOrDirectory) {
  ScratchDir dir;
  Bytes image;
  add_stored(image, "A.1", bytes_of("x"));
  arc_append_end(image);
  ASSERT_TRUE(write_file(dir / "in.arc", image));
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"none.arc", "."}, "cannot read archive"},
      {{"in.arc", "nowhere"}, "directory not found"},
      {{"in.arc", "in.arc"}, "directory not found"},
      {{}, "usage"},
  };
  for (const Case& c : cases) {
    RunResult r = pkxarc(c.args, dir.path);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // The archive itself is good, so this shows that no case wrote a member anywhere in the scratch
  // directory.
  EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"in.arc"}));
}

// Temporary files of pkxarc in a directory (none may survive any exit).
std::vector<std::string> temporaries(const std::string& dir) {
  // Any name containing ".tmp" counts, wherever the text stands in it. The signal test uses this
  // to see that writing has begun.
  std::vector<std::string> found;
  for (const std::string& n : dir_names(dir))
    if (n.find(".tmp") != std::string::npos) found.push_back(n);
  return found;
}

// An archive of count members, each a run of 'z' of the given size packed with
// RLE90 ("z" then 90 FF, 254 more each time): about 1/127 of its size.
Bytes bomb(size_t count, size_t each) {
  // The first byte is literal and the groups after it repeat it. For 3000 bytes 2999 are left: 11
  // groups of 254 and one of 205, together 1 + 12 * 2 = 25 bytes. each must be at least 1, since
  // each - 1 is unsigned.
  Bytes packed = {'z'};
  for (size_t left = each - 1; left > 0;) {
    size_t n = std::min<size_t>(left, 254);
    packed.push_back(0x90);
    // The count includes the byte already written, so 254 more is stated as 255, the largest value
    // the byte can hold.
    packed.push_back(static_cast<uint8_t>(n + 1));
    left -= n;
  }
  Bytes run(1 << 20, 'z');
  // The CRC covers the unpacked bytes. It is taken over pieces of 1 MiB, the last one shorter, and
  // all members share it because their contents are equal.
  uint16_t crc = 0;
  for (size_t done = 0; done < each; done += run.size())
    crc = arc_crc_update(crc, run.data(), std::min(run.size(), each - done));
  Bytes image;
  for (size_t i = 0; i < count; ++i) {
    // Names need their own number, because an archive that holds the same name twice is refused
    // for that reason.
    std::string name = "B";
    name += std::to_string(i) + ".TXT";
    arc_append_member(image, header(ARC_PACKED, name.c_str(), packed.size(), each, crc),
                      packed.data(), packed.size());
  }
  arc_append_end(image);
  return image;
}

// pkxarc refused the archive: exit 1, one line naming the reason, nothing written.
void expect_refused(const RunResult& r, const char* reason, const std::string& work,
                    const std::string& what) {
  // work must have been empty before the run, since the last check accepts no entry at all.
  EXPECT_EQ(r.exit_code, 1) << what;
  EXPECT_EQ(count_lines(r.err), 1) << what << ": " << r.err;
  EXPECT_NE(r.err.find(reason), std::string::npos) << what << ": " << r.err;
  EXPECT_EQ(dir_names(work), std::vector<std::string>{}) << what;
}

TEST(Pkxarc, BoundsTheOutputAndTheMemberCount) {
  ScratchDir dir;
  ASSERT_TRUE(write_file(dir / "BIG.REP", bomb(1, 65u << 20)));   // 65 MiB in one member
  ASSERT_TRUE(write_file(dir / "WIDE.REP", bomb(80, 1u << 20)));  // 80 members of 1 MiB
  ASSERT_TRUE(write_file(dir / "SMALL.REP", bomb(3, 3000)));      // 9000 bytes in 3
  // One byte per member keeps the total far below the output bound, so only the count of 4001 can
  // be the reason.
  ASSERT_TRUE(write_file(dir / "MANY.REP", bomb(ARC_MEMBER_BOUND + 1, 1)));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;  // null: extracts
  };
  // SMALL.REP unpacks to 3 * 3000 = 9000 bytes. A bound of 8999 refuses it and 9000 lets it
  // through, so a bound may be reached but not passed; 8K is 8 * 1024 = 8192. The default bound is
  // 64 * 1048576 = 67108864.
  const Case cases[] = {
      {"one member past 64 MiB", {"BIG.REP", "work"}, "more than 67108864 bytes"},
      {"members together past 64 MiB", {"WIDE.REP", "work"}, "more than 67108864 bytes"},
      {"more members than the bound", {"MANY.REP", "work"}, "more than the bound of 4000"},
      {"a lower output bound", {"-b8999", "SMALL.REP", "work"}, "more than 8999 bytes"},
      {"a bound in kilobytes", {"-b8K", "SMALL.REP", "work"}, "more than 8192 bytes"},
      {"the output bound reached exactly", {"-b9000", "SMALL.REP", "work"}, nullptr},
      {"a higher output bound", {"-b65M", "BIG.REP", "work"}, nullptr},
      {"a lower member bound", {"-n2", "SMALL.REP", "work"}, "3 members, more than the bound of 2"},
      {"a member bound reached exactly", {"-n3", "SMALL.REP", "work"}, nullptr},
      {"a bad option", {"-bx", "SMALL.REP", "work"}, "usage: pkxarc [-bBYTES] [-nCOUNT]"},
      {"an unknown option", {"-q1", "SMALL.REP", "work"}, "usage"},
  };
  for (const Case& c : cases) {
    std::string work = dir.sub("work");
    RunResult r = pkxarc(c.args, dir.path);
    if (c.reason == nullptr) {
      EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
      // These cases test the bounds, so it is enough that something was extracted; the contents
      // are checked in other tests.
      EXPECT_FALSE(dir_names(work).empty()) << c.what;
    } else {
      expect_refused(r, c.reason, work, c.what);
    }
    // Removes the directory with its contents. The next pass makes it anew, and expect_refused
    // relies on finding it empty.
    nftw(work.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

// A member of an archive written to disk: its header, then its bytes, then
// hole bytes of zeros left as a hole in the file (a large archive that takes
// no room on disk).
struct SparseMember {
  ArcHeader header;
  Bytes data;
  // Counts as part of the member's data after the bytes above, so a truthful header states
  // data.size() + hole as its compressed size.
  uint64_t hole = 0;
};

// Writes the members and the end mark, or, when cut is not 0, only the first
// cut bytes of that archive.
bool write_sparse_archive(const std::string& path, const std::vector<SparseMember>& members,
                          uint64_t cut = 0) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The position in the file is kept by hand, because pwrite does not move the descriptor's own
  // offset.
  uint64_t at = 0;
  bool ok = true;
  auto put = [&](const uint8_t* bytes, size_t n) {
    // After a first failed or short write nothing more is written, and ok stays false until the
    // end.
    ok = ok && pwrite(fd, bytes, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    at += n;
  };
  for (const SparseMember& m : members) {
    uint8_t head[ARC_HEADER_SIZE];
    // head is filled while the arguments are evaluated, so put receives the finished header
    // together with its length.
    put(head, arc_header_write(m.header, head));
    put(m.data.data(), m.data.size());
    // Only the position moves. The skipped range reads back as zeros and takes no room on a file
    // system that supports holes.
    at += m.hole;
  }
  uint8_t end[ARC_END_SIZE];
  arc_end_write(end);
  put(end, ARC_END_SIZE);
  // Sets the final length. A cut of 100 MiB drops everything behind it, the end mark included; a
  // cut of 0 means the whole archive and leaves the length as written.
  ok = ok && ftruncate(fd, static_cast<off_t>(cut != 0 ? cut : at)) == 0;
  // close comes first in the expression, so the descriptor is released even after a failed write.
  return close(fd) == 0 && ok;
}

// The CRC of n zero bytes.
uint16_t zeros_crc(uint64_t n) {
  // Works through one buffer of 1 MiB again and again, so the CRC of 48 MiB does not need 48 MiB
  // of memory. For n = 0 the result is 0.
  Bytes zeros(1 << 20, 0);
  uint16_t crc = 0;
  for (uint64_t done = 0; done < n; done += zeros.size())
    crc = arc_crc_update(crc, zeros.data(),
                         static_cast<size_t>(std::min<uint64_t>(zeros.size(), n - done)));
  return crc;
}

// True when the file holds exactly n zero bytes (read in pieces).
bool holds_zeros(const std::string& path, uint64_t n) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  Bytes piece(1 << 20);
  uint64_t total = 0;
  bool zero = true;
  size_t got;
  // Stops at the first piece that holds another byte. A file of zeros with the wrong length is
  // caught by comparing the total afterwards.
  while (zero && (got = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
    zero = std::all_of(piece.begin(), piece.begin() + static_cast<long>(got),
                       [](uint8_t c) { return c == 0; });
    total += got;
  }
  std::fclose(f);
  return zero && total == n;
}

// pkxarc run through peak_memory: its result, and its peak resident memory in KiB.
RunResult pkxarc_measured(const std::vector<std::string>& args, const ScratchDir& dir,
                          long& peak_kib) {
  // peak_memory takes the file for its figure first, then the program to run. It passes that
  // program's exit code on, so the result reads as if pkxarc had been run directly.
  std::vector<std::string> argv = {program("peak_memory"), dir / "peak", program("pkxarc")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run_program(argv, dir.path);
  Bytes peak;
  // Minus one stands for a figure that could not be read. The tests require more than 0, so a
  // missing measurement cannot pass as a small one.
  peak_kib =
      read_file(dir / "peak", peak) ? std::atol(std::string(peak.begin(), peak.end()).c_str()) : -1;
  return r;
}

TEST(Pkxarc, KeepsItsMemoryBoundedWhateverTheArchiveSize) {
  ScratchDir dir;
  constexpr uint64_t MIB = 1 << 20;
  Bytes text = packet_bytes(300000, 5), crunched;
  // The header below states the crunched method, so the packer must really have chosen it for this
  // text.
  ASSERT_EQ(arc_pack_member(text.data(), text.size(), crunched), ARC_CRUNCHED);
  const SparseMember text_member{header(ARC_CRUNCHED, "TEXT.1", crunched.size(), text.size(),
                                        arc_crc_update(0, text.data(), text.size())),
                                 crunched};
  // The stored size is made up wholly of a hole, and the original size may differ from it to
  // misstate the member. The CRC belongs to the original size.
  auto zeros = [](const char* name, uint64_t stored, uint64_t original) {
    return SparseMember{
        header(ARC_STORED, name, stored, original, zeros_crc(original)), {}, stored};
  };
  // What a small archive takes: the program itself (under the address
  // sanitizer, its shadow memory too).
  ASSERT_TRUE(write_sparse_archive(dir / "SMALL.REP", {text_member}));
  long small_kib = 0;
  dir.sub("small");
  ASSERT_EQ(pkxarc_measured({"SMALL.REP", "small"}, dir, small_kib).exit_code, 0);
  ASSERT_GT(small_kib, 0);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own memory is part of the measurement, so the allowance of 16 MiB is added to
  // what a small archive needed.
  const long bound_kib = small_kib + 16 * 1024;
#else
  // 16 MiB in KiB, a third of one 48 MiB member: a program that held such a member in memory would
  // go past it.
  const long bound_kib = 16 * 1024;
#endif
  struct Case {
    const char* what;
    std::vector<SparseMember> members;
    uint64_t cut;
    std::vector<std::string> options;
    const char* reason;  // null: extracts
  };
  // The first case unpacks to a little over 96 MiB and therefore raises the output bound to 100M.
  // The cases that state 1 MiB stay under the default bound, so the data behind the header has to
  // be what is refused.
  const Case cases[] = {
      {"two members of 48 MiB and a crunched one",
       {text_member, zeros("ZERO.2", 48 * MIB, 48 * MIB), zeros("ZERO.3", 48 * MIB, 48 * MIB)},
       0,
       {"-b100M"},
       nullptr},
      {"200 MiB stated, more than the output bound",
       {text_member, zeros("BIG.2", 200 * MIB, 200 * MIB)},
       0,
       {},
       "more than 67108864 bytes"},
      {"200 MiB of data for a member of 1 MiB",
       {text_member, zeros("BIG.2", 200 * MIB, 1 * MIB)},
       0,
       {},
       "larger than its header claims"},
      {"200 MiB of data cut short at 100 MiB",
       {text_member, zeros("BIG.2", 200 * MIB, 1 * MIB)},
       100 * MIB,
       {},
       "truncated data"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_sparse_archive(dir / "BIG.REP", c.members, c.cut)) << c.what;
    std::string work = dir.sub("work");
    std::vector<std::string> args = c.options;
    // Options must come before the archive and the directory on the command line.
    args.insert(args.end(), {"BIG.REP", "work"});
    long peak_kib = 0;
    RunResult r = pkxarc_measured(args, dir, peak_kib);
    EXPECT_GT(peak_kib, 0) << c.what;
    // Checked for refused archives as well: a refusal that came only after loading the data would
    // show here.
    EXPECT_LE(peak_kib, bound_kib) << c.what;
    if (c.reason == nullptr) {
      EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
      EXPECT_EQ(dir_names(work), (std::vector<std::string>{"TEXT.1", "ZERO.2", "ZERO.3"}))
          << c.what;
      EXPECT_EQ(file_bytes(work + "/TEXT.1"), text) << c.what;
      EXPECT_TRUE(holds_zeros(work + "/ZERO.2", 48 * MIB)) << c.what;
      EXPECT_TRUE(holds_zeros(work + "/ZERO.3", 48 * MIB)) << c.what;
    } else {
      expect_refused(r, c.reason, work, c.what);
    }
    nftw(work.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  // The listing reads the headers only.
  ASSERT_TRUE(write_sparse_archive(dir / "BIG.REP", cases[1].members));
  long peak_kib = 0;
  RunResult r = pkxarc_measured({"v", "BIG.REP"}, dir, peak_kib);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // 200 * 1048576 is 209715200. The text is matched with its blanks, so a change to the column
  // widths of the listing breaks this line.
  EXPECT_NE(r.out.find("BIG.2         209715200  Stored    209715200"), std::string::npos) << r.out;
  EXPECT_GT(peak_kib, 0);
  EXPECT_LE(peak_kib, bound_kib);
  // Members past the bound are counted, not kept: a million empty ones.
  {
    Bytes heads;
    // All members have the same name, yet the reason expected below is their number, so the count
    // is reported first.
    for (int i = 0; i < 1000000; ++i) add_stored(heads, "E.1", {});
    arc_append_end(heads);
    ASSERT_TRUE(write_file(dir / "HEADS.REP", heads));
  }
  // The loop removed this directory at its end, so it has to be made again.
  std::string work = dir.sub("work");
  r = pkxarc_measured({"HEADS.REP", "work"}, dir, peak_kib);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("1000000 members, more than the bound of 4000"), std::string::npos) << r.err;
  EXPECT_GT(peak_kib, 0);
  // At the format's 29 bytes a header, a million of them come to about 29 million bytes, more than
  // 16 MiB even before anything else is kept.
  EXPECT_LE(peak_kib, bound_kib);
  EXPECT_EQ(dir_names(work), std::vector<std::string>{});
}

TEST(Pkxarc, ADirectoryNamedLikeALaterMemberLeavesEverythingAsItWas) {
  ScratchDir dir;
  std::string work = dir.sub("work1");
  ASSERT_TRUE(write_file(work + "/CODE.1", bytes_of("an older reply")));
  // A directory in the place of the third of four members: two members come before the obstacle
  // and one after it.
  dir.sub("work1/CODE.3");
  Bytes image;
  for (const char* name : {"CODE.1", "CODE.2", "CODE.3", "CODE.4"}) {
    // name[5] is the digit after the dot; its character code is the seed, 49 for '1', so the four
    // contents differ.
    Bytes data = text_bytes(20000, static_cast<unsigned>(name[5]));
    arc_add_file(image, name, 0, 0, data.data(), data.size());
  }
  arc_append_end(image);
  ASSERT_TRUE(write_file(dir / "CODE.REP", image));
  RunResult r = pkxarc({"CODE.REP", "work1"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("CODE.3: cannot create file: the name is taken by a directory"),
            std::string::npos)
      << r.err;
  // CODE.2 had a free name and came before the obstacle, but is missing too: extraction puts all
  // members in place or none. An exact list also rules out temporary files.
  EXPECT_EQ(dir_names(work), (std::vector<std::string>{"CODE.1", "CODE.3"}));
  EXPECT_EQ(file_bytes(work + "/CODE.1"), bytes_of("an older reply"));
}

TEST(Pkxarc, ExtractsOnTheCallingThreadWhenNoThreadCanStart) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
  // Each thread's stack is as large as the stack limit; the address space
  // leaves room for the program but for no such stack.
  const std::vector<ResourceLimit> limits = {{RLIMIT_STACK, rlim_t{1} << 30},
                                             {RLIMIT_AS, rlim_t{512} << 20}};
  // The probe must confirm that threads cannot start under these limits. Otherwise the extraction
  // below could pass with helper threads and prove nothing.
  ASSERT_EQ(run_program({program("thread_probe")}, "", {}, 60, limits).exit_code, 0)
      << "a thread still starts under these limits";
  ScratchDir dir;
  std::string work = dir.sub("work1");
  Bytes image;
  std::vector<Bytes> contents;
  for (int i = 0; i < 6; ++i) {
    // The contents are kept because the comparison after the run needs them; the archive holds
    // them only in packed form.
    contents.push_back(packet_bytes(40000, static_cast<unsigned>(i)));
    std::string name = "CODE." + std::to_string(i);
    arc_add_file(image, name.c_str(), 0, 0, contents.back().data(), contents.back().size());
  }
  arc_append_end(image);
  ASSERT_TRUE(write_file(dir / "CODE.REP", image));
  RunResult r = run_program({program("pkxarc"), "CODE.REP", "work1"}, dir.path, {}, 60, limits);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(file_bytes(work + "/CODE." + std::to_string(i)), contents[static_cast<size_t>(i)]);
  // Extraction without helpers must clean up its temporary files as well.
  EXPECT_EQ(temporaries(work), std::vector<std::string>{});
#endif
}

TEST(Pkxarc, ATerminationSignalLeavesNoTemporaryFile) {
  ScratchDir dir;
  // Large enough that the signal comes while the member is being written.
  ASSERT_TRUE(write_file(dir / "BIG.REP", bomb(2, 400u << 20)));
  // Two members of 400 MiB make 800 MiB, which fits under the -b1000M given below, so the bound
  // does not end the run before the signal does.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    std::string work = dir.sub("work");
    ProgramRun run;
    run.argv = {program("pkxarc"), "-b1000M", "BIG.REP", "work"};
    run.cwd = dir.path;
    run.timeout_ms = 60000;
    // Starts the program without waiting for it, so the test can watch the directory while it
    // works.
    ASSERT_TRUE(start_program(run));
    // Wait until a temporary file shows, or the program has ended.
    bool ended = false;
    while (temporaries(work).empty()) {
      // Without this check a program that failed early would leave the loop waiting for a file
      // that is not coming.
      if (program_ended(run)) {
        ended = true;
        break;
      }
      // A pause of 200 microseconds keeps the polling from using a whole processor and is still
      // short beside the time the writing takes.
      usleep(200);
    }
    ASSERT_FALSE(ended) << "pkxarc ended before it wrote anything";
    kill(run.pid, signal_number);
    wait_program(run, run.timeout_ms);
    // The program has to end by the signal itself; a normal exit with an error code after cleaning
    // up would not satisfy this.
    EXPECT_TRUE(run.signal == signal_number) << signal_number;
    // Stricter than looking for temporary names: no finished member may be left either.
    EXPECT_EQ(dir_names(work), std::vector<std::string>{}) << signal_number;
    nftw(work.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

TEST(ArcListing, BothProgramsListNameSizesMethodDateAndCrc) {
  ScratchDir dir;
  Bytes text = text_bytes(4000, 1), noise = random_bytes(300, 2);
  Bytes image;
  arc_add_file(image, "CODE.0", (13 << 9) | (2 << 5) | 2, (12 << 11) | (34 << 5), text.data(),
               text.size());
  arc_add_file(image, "CODE.LST", (13 << 9) | (2 << 5) | 2, 0, noise.data(), noise.size());
  arc_append_end(image);
  ASSERT_TRUE(write_file(dir / "CODE.ML", image));
  std::vector<ArcMember> m = members_of(image);
  // Four hexadecimal digits and the closing NUL fit easily; the width of 04 keeps leading zeros,
  // as the listing is expected to show them.
  char crc0[8], crc1[8];
  std::snprintf(crc0, sizeof crc0, "%04X", m[0].header.crc);
  std::snprintf(crc1, sizeof crc1, "%04X", m[1].header.crc);
  for (const char* prog : {"pkarc", "pkxarc"}) {
    RunResult r = run_program({program(prog), "v", "CODE.ML"}, dir.path);
    ASSERT_EQ(r.exit_code, 0) << prog << r.err;
    // Each value is searched for on its own, so this test fixes what is listed but not the order
    // or width of the columns.
    for (const std::string& want :
         {std::string("CODE.0"), std::string("4000"), std::to_string(m[0].header.compressed_size),
          std::string("Crunched"), std::string("02 Feb 93"), std::string("12:34"),
          std::string(crc0), std::string("CODE.LST"), std::string("Stored"), std::string(crc1)}) {
      EXPECT_NE(r.out.find(want), std::string::npos) << prog << " lacks " << want << "\n" << r.out;
    }
  }
  // A damaged archive is listed as far as it goes, with the reason.
  image.resize(image.size() - 1);
  ASSERT_TRUE(write_file(dir / "CUT.ML", image));
  RunResult r = run_program({program("pkxarc"), "v", "CUT.ML"}, dir.path);
  EXPECT_NE(r.exit_code, 0);
  // The members read before the damage still go to standard output, while the reason goes to
  // standard error and the exit code reports the failure.
  EXPECT_NE(r.out.find("CODE.LST"), std::string::npos);
  EXPECT_NE(r.err.find("short header"), std::string::npos) << r.err;
}

}  // namespace
