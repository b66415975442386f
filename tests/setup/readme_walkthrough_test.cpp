// README.md followed step by step by readme_walkthrough.sh from an empty
// directory: "Setting up a board" ends with a local caller at the door's main
// prompt; "Calling the demo board" with callers of scripts/demo --remote on
// telnet and ztelnet, the second downloading; "For callers" with quillmail
// reading that packet and making the reply packet the caller uploads.
#include <gtest/gtest.h>

#include <string>

#include "support/program_run.h"

namespace {

TEST(ReadmeWalkthrough, EveryStepRunsAsPastedFromSetupToAPostedReply) {
  ProgramRun run;
  run.argv = {"/bin/bash", std::string(QUILL_SOURCE) + "/tests/setup/readme_walkthrough.sh",
              std::string(QUILL_SOURCE) + "/README.md", QUILL_BIN};
  run.cwd = "/tmp";
  run.timeout_ms = 270000;
  ASSERT_TRUE(run_program(run)) << "the walkthrough did not end\n" << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const char* step :
       {"a local caller is at the door's main prompt",
        "a telnet caller reached the door's main prompt and said goodbye",
        "a ztelnet caller downloaded SAMPLE.ml", "quillmail read the packet and made SAMPLE.QWK",
        "quillmail made the door's reply packet SAMPLE.REP",
        "the ztelnet caller uploaded SAMPLE.REP and the door posted it"})
    EXPECT_NE(run.out.find(step), std::string::npos) << step << "\n" << run.out << run.err;
}

}  // namespace
