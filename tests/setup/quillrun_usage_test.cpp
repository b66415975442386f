// quillrun started with too few parameters, from a shell without a screen: the
// usage lines reach standard error at once, and the fatal end follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

TEST(QuillrunUsage, TooFewParametersPutTheUsageOnStandardError) {
  for (const std::vector<std::string>& parameters :
       {std::vector<std::string>{}, std::vector<std::string>{"LOCAL"}}) {
    SCOPED_TRACE(parameters.size());
    char pattern[] = "/tmp/quillrun-usage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ProgramRun run;
    run.argv = {std::string(QUILL_BIN) + "/quillrun"};
    for (const std::string& p : parameters) run.argv.push_back(p);
    run.cwd = pattern;
    // The fatal end's pause for a key runs on a fast clock.
    run.env = {{"QUILL_DRIVE_C", pattern},
               {"QUILL_CLOCK", "1991-06-14T10:00:00"},
               {"QUILL_CLOCK_RATE", "1000"}};
    ASSERT_TRUE(run_program(run));
    EXPECT_EQ(run.exit_code, 99);
    EXPECT_EQ(run.err,
              "Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]\n"
              "Example: lintel lintel.cnf c:\\pcb2 LOCAL\n");
    // The fatal error's own record, where the door runs.
    std::ifstream error_file(fs::path(pattern) / "$door.err");
    std::stringstream text;
    text << error_file.rdbuf();
    EXPECT_NE(text.str().find(" Error:  Invalid command parameters"), std::string::npos)
        << text.str();
    fs::remove_all(pattern);
  }
}

}  // namespace
