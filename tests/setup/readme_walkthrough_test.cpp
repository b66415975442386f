// README.md's "Setting up a board", followed step by step by
// readme_walkthrough.sh from an empty directory: it ends with a local caller at
// the door's main prompt.
#include <gtest/gtest.h>

#include <string>

#include "support/program_run.h"

namespace {

TEST(ReadmeWalkthrough, EndsWithALocalCallerAtTheDoorsMainPrompt) {
  ProgramRun run;
  run.argv = {"/bin/bash", std::string(QUILL_SOURCE) + "/tests/setup/readme_walkthrough.sh",
              std::string(QUILL_SOURCE) + "/README.md", QUILL_BIN};
  run.cwd = "/tmp";
  run.timeout_ms = 150000;
  ASSERT_TRUE(run_program(run)) << "the walkthrough did not end\n" << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("a local caller is at the door's main prompt"), std::string::npos)
      << run.out << run.err;
}

}  // namespace
