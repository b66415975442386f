// The transfer matrix: dsz against the caller's real lrzsz programs over each
// kind of line (a pseudo-terminal pair, a socket, a socket that speaks telnet
// to a client in binary or to one that refused binary),
// for Zmodem, Ymodem, Xmodem and 1K-Xmodem, each way, with a file that holds
// every byte value (0xFF, CAN, XON and XOFF in runs). Each caller transfers the
// file, cancels, hangs up mid-file, or stops answering once it has the file;
// a receiving caller may also drop the line just before acknowledging the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "line_link.h"
#include "outside/dsz_command.h"
#include "same_file.h"
#include "transfer_cases.h"

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

struct Cell {
  LineKind kind;
  const TransferProtocol* protocol;
  bool door_sends;
};

void PrintTo(const Cell& c, std::ostream* os) {
  *os << line_kind_name(c.kind) << " " << c.protocol->name
      << (c.door_sends ? " download" : " upload");
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) {
  return std::string(line_kind_name(info.param.kind)) + "_" + info.param.protocol->name + "_" +
         (info.param.door_sends ? "download" : "upload");
}

class TransferMatrix : public ::testing::TestWithParam<Cell>, protected TransferDirectories {
 protected:
  void SetUp() override {
    static_cast<TransferDirectories&>(*this) = make_transfer_directories("dsz-matrix");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  LinkResult run(CallerAct act) {
    const Cell& c = GetParam();
    const TransferProtocol& p = *c.protocol;
    std::filesystem::remove(door_dir + "/QUILL.REP");
    std::filesystem::remove(caller_dir + "/QUILL.ML");
    LinkSetup s;
    std::string target = door_dir + (c.door_sends ? "/QUILL.ML" : "/QUILL.REP");
    s.dsz_argv = words_of(std::string(QUILL_BIN) + "/dsz " +
                          (c.door_sends ? p.send_words : p.receive_words) + " " + target);
    s.dsz_dir = door_dir;
    s.dsz_errors = (root / "dsz.err").string();
    s.caller_argv = c.door_sends ? p.caller_receive : p.caller_send;
    if (!c.door_sends) s.caller_argv.push_back("mine.rep");
    s.caller_dir = caller_dir;
    s.kind = c.kind;
    s.act = act;
    s.protocol = p.watched;
    s.caller_sends = !c.door_sends;
    return run_link(s);
  }
  std::string errors() { return transfer_read_file((root / "dsz.err").string()); }
};

TEST_P(TransferMatrix, EachCallerGetsTheRightJudgementWithoutAStall) {
  const Cell& c = GetParam();
  const std::string data = every_byte_file();
  std::ofstream(door_dir + "/QUILL.ML", std::ios::binary) << data;
  std::ofstream(caller_dir + "/mine.rep", std::ios::binary) << data;
  const std::string received = c.door_sends ? caller_dir + "/QUILL.ML" : door_dir + "/QUILL.REP";

  struct Case {
    CallerAct act;
    const char* name;
    bool good;
  } cases[] = {
      {CallerAct::transfers, "transfers", true},
      {CallerAct::cancels, "cancels", false},
      {CallerAct::hangs_up, "hangs up", false},
      {CallerAct::stops_answering, "stops answering once acknowledged", true},
      {CallerAct::hangs_up_unacked, "hangs up before acknowledging the end", false},
  };
  for (const Case& k : cases) {
    // The acknowledgement of an upload is the door's own.
    if (!c.door_sends && k.act == CallerAct::hangs_up_unacked) continue;
    SCOPED_TRACE(k.name);
    LinkResult r = run(k.act);
    if (k.good) {
      EXPECT_EQ(r.dsz_exit, DSZ_GOOD) << errors();
      EXPECT_TRUE(r.acknowledged);
      expect_same_file(transfer_read_file(received), data, c.protocol->exact);
      // No wait for a goodbye that does not come (bounded at 1.5 s after the
      // acknowledgement; the rest is room for a loaded machine).
      EXPECT_LT(r.after_ack_ms, 5000);
    } else {
      EXPECT_EQ(r.dsz_exit, DSZ_FAILED) << errors();
      EXPECT_LT(r.dsz_ms, 25000) << "dsz notices at once, not after a long wait";
      if (!c.door_sends) {
        EXPECT_FALSE(exists(received)) << "no partial file under the name given";
      }
    }
  }
}

std::vector<Cell> all_cells() {
  std::vector<Cell> cells;
  for (LineKind kind : {LineKind::pty, LineKind::socket, LineKind::telnet, LineKind::telnet_text})
    for (const TransferProtocol& p : TRANSFER_PROTOCOLS)
      for (bool door_sends : {true, false}) cells.push_back({kind, &p, door_sends});
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Lines, TransferMatrix, ::testing::ValuesIn(all_cells()), cell_name);

}  // namespace
