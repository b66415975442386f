// quillmail is bounded by what it reads, not by what an archive claims: under an
// address-space limit far below the claims, each bomb is one line on standard
// error and exit code 1, never an abort, and leaves no output file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "arc/arc_archive.h"
#include "arc/arc_codec.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/zip_image.h"

namespace {

// Builds archives in memory whose headers state far more data than they carry, or whose data
// inflates far beyond what is stated, and runs quillmail on each as a separate process. The test
// writes them to a fresh directory, names them in a table of command lines, and checks exit code,
// standard error and the absence of output. This limit of 1 GiB applies to the child only, so
// memory reserved according to the larger claims could not be had.
constexpr rlim_t ADDRESS_SPACE = rlim_t{1} << 30;

// A stored member of a ZIP64 archive whose sizes (in its ZIP64 extra field) say
// 1 TiB.
std::string zip64_claim() {
  const uint64_t tib = uint64_t{1} << 40;
  // The extra field is a 4-byte head and 24 bytes of data: three 64-bit values, the two sizes and
  // the offset of the local header.
  std::string extra;
  zip_put_le(extra, 1, 2);
  zip_put_le(extra, 24, 2);
  for (uint64_t v : {tib, tib, uint64_t{0}}) {
    // zip_put_le is given at most 32 bits at a time, so the low half goes first. For 1 TiB that is
    // 0, then 256.
    zip_put_le(extra, uint32_t(v), 4);
    zip_put_le(extra, uint32_t(v >> 32), 4);
  }
  const std::string name = "SAMPLE.MSG";
  // The local and the central header share these fields, so writing them in one place keeps the
  // two from disagreeing.
  auto common = [&](std::string& h) {
    zip_put_le(h, 45, 2);
    zip_put_le(h, 0, 2);
    zip_put_le(h, 0, 2);
    zip_put_le(h, 0, 4);
    zip_put_le(h, 0, 4);
    // All ones in a 32-bit size field send the reader to the ZIP64 extra field for the real value.
    zip_put_le(h, 0xFFFFFFFF, 4);
    zip_put_le(h, 0xFFFFFFFF, 4);
    zip_put_le(h, uint32_t(name.size()), 2);
    zip_put_le(h, uint32_t(extra.size()), 2);
  };
  std::string out;
  zip_put_le(out, 0x04034b50, 4);
  common(out);
  // Six bytes of data stand behind the claim of 1 TiB.
  out += name + extra + "SAMPLE";
  // Taken before the central directory is appended, since the end record has to give the offset
  // where that directory starts.
  const uint32_t at = uint32_t(out.size());
  std::string central;
  zip_put_le(central, 0x02014b50, 4);
  zip_put_le(central, 45, 2);
  common(central);
  for (int i = 0; i < 3; ++i) zip_put_le(central, 0, 2);
  zip_put_le(central, 0, 4);
  // The header offset is deferred in the same way; the third value of the extra field, 0, supplies
  // it.
  zip_put_le(central, 0xFFFFFFFF, 4);
  central += name + extra;
  out += central;
  zip_put_le(out, 0x06054b50, 4);
  zip_put_le(out, 0, 4);
  zip_put_le(out, 1, 2);
  zip_put_le(out, 1, 2);
  zip_put_le(out, uint32_t(central.size()), 4);
  zip_put_le(out, at, 4);
  zip_put_le(out, 0, 2);
  return out;
}

// About 1 MB of deflate data that inflates to 1 GiB of blanks.
std::string deflate_bomb() {
  z_stream z{};
  // The negative window size makes raw deflate data without the zlib header and trailer, the form
  // a ZIP member holds.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::string piece(1 << 20, ' ');
  std::string out;
  std::vector<unsigned char> buffer(1 << 16);
  // The same 1 MiB piece is fed 1024 times, so the full 1 GiB never exists in memory here.
  for (int k = 0; k < 1024; ++k) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = uInt(piece.size());
    // Only the last piece finishes the stream; ending it earlier would leave the remaining pieces
    // out.
    const int flush = k == 1023 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean that more output is waiting, so deflate is called again
    // until it leaves room.
    do {
      z.next_out = buffer.data();
      z.avail_out = uInt(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// A ZIP whose one member is the given deflate data, stating size bytes.
std::string zip_of_deflated(const std::string& data, uint32_t size) {
  std::string out;
  auto common = [&](std::string& h) {
    zip_put_le(h, 20, 2);
    zip_put_le(h, 0, 2);
    zip_put_le(h, 8, 2);
    zip_put_le(h, 0, 4);
    zip_put_le(h, 0, 4);  // the CRC does not matter: the bound comes first
    // The compressed size is true and only the inflated size is the caller's claim, so the reader
    // finds the member's data and meets the false number alone.
    zip_put_le(h, uint32_t(data.size()), 4);
    zip_put_le(h, size, 4);
    // The length of SAMPLE.MSG, which is written out as a literal in both places below; a new name
    // needs a new number here.
    zip_put_le(h, 10, 2);
    zip_put_le(h, 0, 2);
  };
  zip_put_le(out, 0x04034b50, 4);
  common(out);
  out += "SAMPLE.MSG" + data;
  const uint32_t at = uint32_t(out.size());
  std::string central;
  zip_put_le(central, 0x02014b50, 4);
  zip_put_le(central, 20, 2);
  common(central);
  for (int i = 0; i < 3; ++i) zip_put_le(central, 0, 2);
  zip_put_le(central, 0, 4);
  zip_put_le(central, 0, 4);
  central += "SAMPLE.MSG";
  out += central;
  zip_put_le(out, 0x06054b50, 4);
  zip_put_le(out, 0, 4);
  zip_put_le(out, 1, 2);
  zip_put_le(out, 1, 2);
  zip_put_le(out, uint32_t(central.size()), 4);
  zip_put_le(out, at, 4);
  zip_put_le(out, 0, 2);
  return out;
}

// The door's reply packet of 16 crunched members, each stating 256 MiB.
std::string crunched_claims() {
  std::vector<uint8_t> image;
  const std::vector<uint8_t> zeros(1 << 16, 0);
  std::vector<uint8_t> packed, data;
  // Crunched data is run-length packed first and LZW coded after, so the order of these two calls
  // matters.
  arc_rle90_encode(zeros.data(), zeros.size(), packed);
  arc_lzw_encode(packed.data(), packed.size(), 12, data);
  for (int c = 0; c < 16; ++c) {
    ArcHeader h;
    h.method = ARC_CRUNCHED;
    const std::string name = "SAMPLE." + std::to_string(c);
    std::memset(h.name, 0, sizeof h.name);
    // The copy stops one byte short of the field, which was zeroed just before, so the name always
    // ends in a NUL.
    name.copy(h.name, sizeof h.name - 1);
    h.compressed_size = uint32_t(data.size());
    // Each member really unpacks to 64 KiB. The 16 claims together make 4 GiB, one more than a
    // 32-bit total can hold.
    h.original_size = 256u << 20;
    arc_append_member(image, h, data.data(), data.size());
  }
  arc_append_end(image);
  return std::string(image.begin(), image.end());
}

class QuillmailBounds : public HostDirTest {
 public:
  QuillmailBounds() : HostDirTest("quillmail-bounds") {}
};

TEST_F(QuillmailBounds, EachBombIsOneLineAndExitOneUnderAnAddressSpaceLimit) {
  // Returns the host path so that the table can create its files in place; all of them exist
  // before the first run.
  auto write = [&](const std::string& name, const std::string& bytes) {
    make_file(name, bytes);
    return host(name);
  };
  const std::string zip64 = zip64_claim();
  const std::string bomb = deflate_bomb();
  // Keeps the bomb small beside the 1 GiB it inflates to, so the size of the input file gives no
  // warning.
  EXPECT_LT(bomb.size(), 2u << 20);
  // The says text need only occur somewhere in the error line. The cases cover both checks: the
  // stated size against the bound, 64 MiB unless --max-output changes it, and the inflated size
  // against the stated one. With the bound at 2G the 1 GiB bomb fits, so only the second check can
  // stop it.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"a ZIP claiming a 1 TiB member", {"from-qwk", write("TIB.REP", zip64), "OUT"}, "ZIP64"},
      {"a ZIP claiming a 3.75 GiB member",
       {"from-qwk", write("BIG.REP", zip_of_deflated("\x03\x00", 0xF0000000u)), "OUT"},
       "states 4026531840 bytes, more than the bound of 67108864"},
      {"a deflate bomb stating its 1 GiB",
       {"from-qwk", write("BOMB.REP", zip_of_deflated(bomb, 1u << 30)), "OUT"},
       "more than the bound of 67108864"},
      {"a deflate bomb stating 128 bytes",
       {"from-qwk", write("LIAR.REP", zip_of_deflated(bomb, 128)), "OUT"},
       "inflates to more than its stated 128 bytes"},
      {"a deflate bomb within a bound set higher, stating 1 KiB",
       {"--max-output", "2G", "from-qwk", write("LIAR2.REP", zip_of_deflated(bomb, 1024)), "OUT"},
       "inflates to more than its stated 1024 bytes"},
      {"an ARC packet of crunched 256 MiB members: list",
       {"list", write("ARC.REP", crunched_claims())},
       "member SAMPLE.0 states 268435456 bytes, more than the bound of 67108864"},
      {"an ARC packet of crunched 256 MiB members: kill",
       {"kill", write("ARC2.REP", crunched_claims()), "0", "5"},
       "more than the bound of 67108864"},
      {"the bound set lower than a good packet",
       {"--max-output", "1K", "from-qwk",
        write("SMALL.REP",
              zip_image({{"SAMPLE.MSG", std::string(128, ' ') + std::string(2048, 'x')}})),
        "OUT"},
       "more than the bound of 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    run.argv = {std::string(QUILL_BIN) + "/quillmail"};
    // OUT in the table is a placeholder, replaced here by the path whose absence is checked at the
    // end.
    for (const std::string& a : c.args) run.argv.push_back(a == "OUT" ? host("out") : a);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer needs more address space than the limit leaves; its
    // allocator ends the program on an allocation this size all the same.
    run.limits = {{RLIMIT_AS, ADDRESS_SPACE}};
#endif
    run.timeout_ms = 60000;
    ASSERT_TRUE(run_program(run));
    EXPECT_EQ(1, run.exit_code) << run.err;
    // An abort would show as a signal, so this tells an orderly refusal from a crash.
    EXPECT_EQ(0, run.signal);
    EXPECT_EQ(0, std::count(run.err.begin(), run.err.end(), '\n') - 1) << run.err;
    // Position 0 means that the line begins with the program's name and nothing was printed before
    // it.
    EXPECT_EQ(0u, run.err.find("quillmail: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    // All cases name the same output path, so something left by one would make the later ones fail
    // too.
    EXPECT_FALSE(std::filesystem::exists(host("out")));
  }
}

}  // namespace
