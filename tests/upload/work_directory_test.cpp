// Emptying the node's work directory: whatever names a reply packet left there
// (device names, wildcards, names DOS cannot spell, hidden, read-only, links) are
// removed by the host without being opened; subdirectories stay.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pc/host_files.h"
#include "upload_fixture.h"

class WorkDirectory : public UploadTest {};

TEST_F(WorkDirectory, EveryNameGoesWithoutBeingOpenedAndSubdirectoriesStay) {
  const char* const names[] = {"CON",     "NUL",          "AUX",          "COM1",      "PRN",
                               "LPT1",    "NUL.0",        "CON.TXT",      "*.*",       "?",
                               ".HIDDEN", "ABCDEFGHIJKL", "SAMPLE.65536", "lower.txt", "MYBBS.0"};
  for (const char* name : names) write_file(std::string("work1/") + name, "x");
  // A fifo would hang whoever opens it; a link must go, not what it points at.
  ASSERT_EQ(0, mkfifo(path("work1/FIFO").c_str(), 0644));
  write_file("KEEP.TXT", "kept");
  ASSERT_EQ(0, symlink(path("KEEP.TXT").c_str(), path("work1/LINK").c_str()));
  write_file("work1/RO.TXT", "read-only");
  chmod(path("work1/RO.TXT").c_str(), 0444);
  mkdir(path("work1/SUB").c_str(), 0755);
  write_file("work1/SUB/INSIDE", "stays");

  empty_work_directory();

  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(path("work1")))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"SUB"}, left);
  EXPECT_TRUE(exists("work1/SUB/INSIDE"));
  EXPECT_EQ("kept", read_file("KEEP.TXT"));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(WorkDirectory, AMissingWorkDirectoryIsNothingToEmpty) {
  rmdir(path("work1").c_str());
  empty_work_directory();
  EXPECT_FALSE(exists("CALLER.LOG"));
}

TEST(HostFiles, ListingAndRemovalStayInsideTheDirectory) {
  char pattern[] = "/tmp/host_files_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern;
  std::vector<HostEntry> entries;
  EXPECT_EQ(DOS_PATH_NOT_FOUND, dos_host_list((dir + "/NONE").c_str(), entries));
  for (const char* bad : {"", ".", "..", "../x", "a/b"})
    EXPECT_EQ(DOS_FILE_NOT_FOUND, dos_host_remove(dir.c_str(), bad)) << bad;
  mkdir((dir + "/D").c_str(), 0755);
  EXPECT_EQ(DOS_ACCESS_DENIED, dos_host_remove(dir.c_str(), "D"));
  ASSERT_EQ(DOS_OK, dos_host_list(dir.c_str(), entries));
  ASSERT_EQ(1u, entries.size());
  EXPECT_TRUE(entries[0].directory);
  std::filesystem::remove_all(dir);
}
