// Every program asked for its usage (--help; -h and /? too) prints it on standard
// output and ends at once with exit code 0, before any of its work; wrong
// parameters keep their failure and their message on standard error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ProgramHelp, EveryProgramAnswersHelpAndWrongParametersStillFail) {
  struct Case {
    const char* program;
    std::vector<std::string> parameters;
    int exit_code;
    const char* out_first_line;  // "" for nothing on standard output
    const char* err_first_line;  // "" for nothing on standard error
  } cases[] = {
      {"quillrun",
       {"--help"},
       0,
       "Usage: quillrun CONFIG_FILE SYSTEM_DIR [START_CODE] [LOCAL]",
       ""},
      {"quillrun", {"-h"}, 0, "Usage: quillrun CONFIG_FILE SYSTEM_DIR [START_CODE] [LOCAL]", ""},
      {"quillrun", {"/?"}, 0, "Usage: quillrun CONFIG_FILE SYSTEM_DIR [START_CODE] [LOCAL]", ""},
      {"quillrun", {}, 99, "", "Usage:   PROGRAM CONFIG_FILE SYSTEM_DIR [LOCAL]"},
      {"quillset", {"--help"}, 0, "Usage: quillset", ""},
      {"quillset", {"--hlep"}, 3, "", "QUILLSET: unknown parameter --hlep"},
      {"pkarc", {"--help"}, 0, "Usage: pkarc m ARCHIVE PATTERN | pkarc v ARCHIVE", ""},
      {"pkarc", {"x", "A.ARC"}, 1, "", "pkarc: usage: pkarc m ARCHIVE PATTERN | pkarc v ARCHIVE"},
      {"pkxarc",
       {"--help"},
       0,
       "Usage: pkxarc [-bBYTES] [-nCOUNT] ARCHIVE [DIRECTORY] | pkxarc v ARCHIVE",
       ""},
      {"pkxarc", {}, 1, "", "pkxarc: usage: pkxarc [-bBYTES] [-nCOUNT] ARCHIVE [DIRECTORY]"},
      {"dsz", {"--help"}, 0, "usage: dsz [DSZ] port N handshake both COMMAND FILE", ""},
      {"dsz", {}, 2, "", "dsz: "},
      {"dosbatch", {"--help"}, 0, "Usage: dosbatch FILE [ARGS]", ""},
      {"dosbatch", {}, 2, "", "Usage: dosbatch FILE [ARGS]"},
      {"makeboard", {"--help"}, 0, "Usage: makeboard [options] DIRECTORY", ""},
      {"makeboard", {}, 2, "", "makeboard: no directory given (see makeboard --help)"},
      {"quillmail", {"--help"}, 0, "usage: quillmail list PACKET", ""},
      {"quillmail", {}, 2, "", "quillmail: no command given"},
  };
  for (const Case& c : cases) {
    std::string call = c.program;
    for (const std::string& p : c.parameters) call += " " + p;
    SCOPED_TRACE(call);
    char pattern[] = "/tmp/program-help-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ProgramRun run;
    run.argv = {std::string(QUILL_BIN) + "/" + c.program};
    run.argv.insert(run.argv.end(), c.parameters.begin(), c.parameters.end());
    run.cwd = pattern;
    // quillrun's fatal end waits for a key on a fast clock.
    run.env = {{"QUILL_DRIVE_C", pattern},
               {"QUILL_CLOCK", "1991-06-14T10:00:00"},
               {"QUILL_CLOCK_RATE", "1000"}};
    ASSERT_TRUE(run_program(run));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(first_line(run.out), c.out_first_line);
    EXPECT_EQ(first_line(run.err).substr(0, std::string(c.err_first_line).size()),
              c.err_first_line);
    if (*c.err_first_line == '\0') {
      EXPECT_EQ(run.err, "");
    }
    // Help does nothing else: no file is made where it runs.
    if (c.exit_code == 0) {
      EXPECT_TRUE(fs::is_empty(pattern));
    }
    fs::remove_all(pattern);
  }
}

}  // namespace
