// The whole node chain: quillset writes a node's files, dosbatch runs the door
// file the way the board would, and stand-ins for the door, the archivers and
// the board record what was started, where, with what, and which hand-off
// files they found.
#include <string>
#include <vector>

#include "tests/dosbatch/batch_fixture.h"

namespace {

class NodeChain : public BatchFixture {
 protected:
  // A fresh drive C: with one node set up by quillset.
  void prepare_node() {
    TearDown();
    BatchFixture::SetUp();
    for (const char* tool : {"quillrun", "pkarc", "pkxarc", "board", "eventrun"}) add_tool(tool);
    fs::create_directories(drive_c / "PCB1");
    ProgramRun setup = run("quillset", {}, "",
                           // Neither the driver nor the list is there: kept anyway (y).
                           "MyBoard\n1\nC:\\COMM\\DSZ.COM\ny\nC:\\PCB1\\GEN\\CNFN\ny\nC:\\QUILL\n"
                           "10\n100\nsysop\n500\n"
                           "board up now\n1\nC:\\PCB1\n");
    ASSERT_EQ(setup.exit_code, 0) << setup.err;
    // Left over from an earlier call: flag files and a hand-off file that must not run.
    put("QUILL/up1", "delete me!\r\n");
    put("QUILL/DOWN1", "delete me!\r\n");
    put("QUILL/sub1.bat", "pkarc stale hand-off\r\nquill1\r\n");
  }
};

struct ChainCase {
  const char* name;
  const char* plan;  // what the door does on each of its runs
  bool event_bat;    // the board's event.bat exists
  bool node_batch;   // the node batch file exists
  const char* log;   // what the stand-ins recorded, in order
  const char* out;   // what dosbatch showed
};

const char* const ECHO_OFF = "\r\nC:\\PCB1>echo off\r\n";

TEST_F(NodeChain, DoorFileRunsTheNodeThroughItsHandOffs) {
  const ChainCase cases[] = {
      {"download hand-off", "down\nnone\n", false, true,
       "quillrun [quill1.cnf] [C:\\PCB1] in /QUILL code MYBOARD flags -\n"
       "pkarc [m] [work1\\MYBOARD.ml] [work1\\MYBOARD.*] in /QUILL\n"
       "quillrun [quill1.cnf] [C:\\PCB1] in /QUILL code MYBOARD flags down1\n"
       "board [up] [now] in /PCB1\n",
       ""},
      {"upload then download", "up\ndown\nnone\n", false, true,
       "quillrun [quill1.cnf] [C:\\PCB1] in /QUILL code MYBOARD flags -\n"
       "pkxarc [work1\\MYBOARD.rep] [work1] in /QUILL\n"
       "quillrun [quill1.cnf] [C:\\PCB1] in /QUILL code MYBOARD flags up1\n"
       "pkarc [m] [work1\\MYBOARD.ml] [work1\\MYBOARD.*] in /QUILL\n"
       "quillrun [quill1.cnf] [C:\\PCB1] in /QUILL code MYBOARD flags down1,up1\n"
       "board [up] [now] in /PCB1\n",
       ""},
      {"no hand-off, event pending", "none\n", true, true,
       "quillrun [quill1.cnf] [C:\\PCB1] in /QUILL code MYBOARD flags -\n"
       "eventrun [event] in /PCB1\n",
       ""},
      {"node batch file missing", "", false, false, "board [up] [now] in /PCB1\n",
       "Bad command or file name\r\n"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare_node();  // every case starts from freshly written node files
    put("fake.plan", c.plan);
    if (c.event_bat) put("PCB1/EVENT.BAT", "eventrun %0\r\n");
    if (!c.node_batch) fs::remove(drive_c / "QUILL" / "quill1.bat");

    ProgramRun r = dosbatch({"C:\\PCB1\\quillrun"}, "PCB1");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(ECHO_OFF) + c.out);
    EXPECT_EQ(log_text(), c.log);
    // The stale hand-off file never ran, and after the call no hand-off file is left.
    EXPECT_EQ(log_text().find("stale"), std::string::npos);
    if (c.node_batch) {
      EXPECT_FALSE(fs::exists(drive_c / "QUILL" / "sub1.bat"));
    }
  }
}

}  // namespace
