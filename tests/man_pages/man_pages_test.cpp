// The manual pages as a sysop gets them: `cmake --install` puts one page per
// program into share/man/man1 and the pages of the files a sysop edits into
// share/man/man5, and each renders with man-db without a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

class ManPages : public HostDirTest {
 public:
  ManPages() : HostDirTest("man-pages") {}
};

TEST_F(ManPages, EveryProgramAndEditedFileHasAPageThatRendersWithoutWarnings) {
  // The build directory is the one above its bin/.
  ProgramRun install;
  install.argv = {"cmake",    "--install",    std::string(QUILL_BIN) + "/..",
                  "--prefix", host("prefix"), "--component",
                  "manual"};
  install.search_path = true;
  install.timeout_ms = 60000;
  ASSERT_TRUE(run_program(install));
  ASSERT_EQ(0, install.exit_code) << install.out << install.err;

  struct Page {
    const char* file;  // below share/man
    const char* title;
  };
  const Page pages[] = {
      {"man1/quillrun.1", "QUILLRUN(1)"},
      {"man1/quillset.1", "QUILLSET(1)"},
      {"man1/pkarc.1", "PKARC(1)"},
      {"man1/pkxarc.1", "PKXARC(1)"},
      {"man1/dsz.1", "DSZ(1)"},
      {"man1/dosbatch.1", "DOSBATCH(1)"},
      {"man1/makeboard.1", "MAKEBOARD(1)"},
      {"man1/quillmail.1", "QUILLMAIL(1)"},
      {"man5/conf.qul.5", "CONF.QUL(5)"},
      {"man5/quill.cnf.5", "QUILL.CNF(5)"},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.file);
    const std::string path = host("prefix/share/man/") + page.file;
    ASSERT_TRUE(std::filesystem::is_regular_file(path));
    ProgramRun man;
    man.argv = {"man", "--warnings", "-l", path};
    man.search_path = true;
    man.env = {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C.UTF-8"}};
    man.timeout_ms = 60000;
    ASSERT_TRUE(run_program(man));
    EXPECT_EQ(0, man.exit_code) << man.err;
    EXPECT_EQ("", man.err) << "warnings while rendering";
    EXPECT_EQ(0u, man.out.find(page.title)) << man.out.substr(0, 200);
    for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nEXAMPLES\n"})
      EXPECT_NE(std::string::npos, man.out.find(section)) << section;
  }
}

}  // namespace
