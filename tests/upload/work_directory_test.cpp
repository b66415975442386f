// Emptying the node's work directory: whatever names a reply packet left there
// (device names, wildcards, names DOS cannot spell, hidden, read-only, links) are
// removed by the host without being opened; a receiving directory a killed
// protocol driver left goes with what it holds; other subdirectories stay.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
  // A killed driver's receiving directories, with a partial packet, a folder a
  // sender's file name made, a fifo and links to what lies outside.
  for (const char* dir : {"work1/.dsz-Ab3xY9", "work1/.dsz-000000", "work1/.dsz-Ab3xY9/inner"})
    ASSERT_EQ(0, mkdir(path(dir).c_str(), 0755)) << dir;
  write_file("work1/.dsz-Ab3xY9/MYBBS.REP", std::string(5000, 'p'));
  write_file("work1/.dsz-Ab3xY9/inner/mine.rep", "partial");
  chmod(path("work1/.dsz-Ab3xY9/inner/mine.rep").c_str(), 0444);
  ASSERT_EQ(0, mkfifo(path("work1/.dsz-000000/FIFO").c_str(), 0644));
  ASSERT_EQ(0, symlink(path("KEEP.TXT").c_str(), path("work1/.dsz-000000/LINK").c_str()));
  ASSERT_EQ(0, symlink(path("work1/SUB").c_str(), path("work1/.dsz-Ab3xY9/TOSUB").c_str()));
  // A sysop's directories whose names only look alike stay, with their files.
  const char* const kept[] = {".dsz-notes",  ".dsz-ABC12",   "dsz-ABC123",
                              ".DSZ-ABC123", ".dsz-ABC1234", ".dsz-AB.123"};
  for (const char* dir : kept) {
    ASSERT_EQ(0, mkdir(path(std::string("work1/") + dir).c_str(), 0755)) << dir;
    write_file(std::string("work1/") + dir + "/F", "stays");
  }

  empty_work_directory();

  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(path("work1")))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back("SUB");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, left);
  EXPECT_TRUE(exists("work1/SUB/INSIDE"));
  for (const char* dir : kept) EXPECT_TRUE(exists(std::string("work1/") + dir + "/F")) << dir;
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
  // A whole subdirectory goes only by a plain name, and only a directory does:
  // a file or a link to a directory is refused, and what it points at stays.
  for (const char* bad : {"", ".", "..", "../x", "D/inner"})
    EXPECT_EQ(DOS_FILE_NOT_FOUND, dos_host_remove_tree(dir.c_str(), bad)) << bad;
  EXPECT_EQ(DOS_FILE_NOT_FOUND, dos_host_remove_tree(dir.c_str(), "NONE"));
  std::filesystem::create_directories(dir + "/D/a/b/c");
  std::ofstream(dir + "/D/a/b/c/deep") << "x";
  std::ofstream(dir + "/F") << "x";
  std::filesystem::create_directory_symlink(dir + "/D", dir + "/L");
  EXPECT_EQ(DOS_ACCESS_DENIED, dos_host_remove_tree(dir.c_str(), "F"));
  EXPECT_EQ(DOS_ACCESS_DENIED, dos_host_remove_tree(dir.c_str(), "L"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/D/a/b/c/deep"));
  EXPECT_EQ(DOS_OK, dos_host_remove_tree(dir.c_str(), "D"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/D"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/F"));
  std::filesystem::remove_all(dir);
}
