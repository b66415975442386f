// DOS names and file calls over temporary drives: case-insensitive resolution,
// error codes, read/write/seek/truncate, exclusive create, rename, directories,
// printers and the handle limit.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "pc_fixture.h"

namespace {

using FilesTest = DrivesTest;

// Reads in pieces of at most 7 bytes until a call succeeds with a count of 0, which is how DOS
// reports the end of a file. "upper" takes two calls: one gives 5 bytes, the next 0. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
std::string read_all(int16_t h) {
  std::string out;
  char buf[7];
  uint16_t done = 0;
  do {
    EXPECT_EQ(dos_read(h, buf, sizeof buf, done), DOS_OK);
    out.append(buf, done);
  } while (done > 0);
  return out;
}

// dos_host_path only translates a name, so the file need not exist: NEW.TXT and README are never
// made. Directories that do exist take their spelling from the disk. In the third row, with no
// drive letter, the current drive C: is used, "." drops out and ".." cancels the work1 before it.
TEST_F(FilesTest, NamesResolveAcrossDrivesWithoutRegardToCase) {
  write_host(c_root / "Pcb" / "Work1" / "quill.dat", "c");
  write_host(d_root / "MAIL" / "Msgs", "d");
  struct Case {
    const char* name;
    std::filesystem::path expected;
  } cases[] = {
      {"C:\\PCB\\WORK1\\QUILL.DAT", c_root / "Pcb" / "Work1" / "quill.dat"},
      {"c:/pcb/work1/Quill.Dat", c_root / "Pcb" / "Work1" / "quill.dat"},
      {"\\pcb\\.\\work1\\..\\WORK1\\quill.dat", c_root / "Pcb" / "Work1" / "quill.dat"},
      {"D:\\mail\\msgs", d_root / "MAIL" / "Msgs"},
      {"D:\\..\\..\\MAIL\\MSGS", d_root / "MAIL" / "Msgs"},  // ".." stops at the root
      {"D:mail\\MSGS", d_root / "MAIL" / "Msgs"},            // relative to D:'s directory
      {"C:\\PCB\\NEW.TXT", c_root / "Pcb" / "NEW.TXT"},      // a new name keeps its spelling
      {"C:\\PCB.\\WORK1\\README.", c_root / "Pcb" / "Work1" / "README"},  // an empty extension
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(dos_host_path(c.name, host), DOS_OK) << c.name;
    EXPECT_EQ(host, c.expected.string()) << c.name;
  }
}

// The two names differ only in case, so this needs a host file system that tells cases apart; on
// another one the second write would replace the first file.
TEST_F(FilesTest, ExactSpellingWinsOverOtherCases) {
  write_host(c_root / "dir" / "file.txt", "lower");
  write_host(c_root / "dir" / "FILE.TXT", "upper");
  int16_t h;
  ASSERT_EQ(dos_open("C:\\dir\\FILE.TXT", DOS_ACCESS_READ, h), DOS_OK);
  EXPECT_EQ(read_all(h), "upper");
  dos_close(h);
  ASSERT_EQ(dos_open("C:\\dir\\file.txt", DOS_ACCESS_READ, h), DOS_OK);
  EXPECT_EQ(read_all(h), "lower");
  dos_close(h);
}

// Another program may make a file (in any case) right after a lookup missed it:
// the next lookup finds it, and a missing directory stays a missing path.
TEST_F(FilesTest, AFileMadeAfterAMissIsFound) {
  // Only "dir" is made beforehand. Opens below it therefore fail on the last part of the name,
  // while C:\later\f fails on its directory and gets the other error code.
  std::filesystem::create_directories(c_root / "dir");
  struct Case {
    const char* name;
    std::filesystem::path made;
    uint16_t missing_error;
  } cases[] = {
      {"C:\\dir\\NEW.TXT", c_root / "dir" / "new.txt", DOS_FILE_NOT_FOUND},
      {"C:\\dir\\same", c_root / "dir" / "same", DOS_FILE_NOT_FOUND},
      {"C:\\TOP.DAT", c_root / "Top.dat", DOS_FILE_NOT_FOUND},
      {"C:\\later\\f", c_root / "Later" / "F", DOS_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    int16_t h;
    // The failing open has to come first: it is the miss that the second open of the same name
    // must not be misled by.
    EXPECT_EQ(dos_open(c.name, DOS_DENY_NONE | DOS_ACCESS_READ, h), c.missing_error) << c.name;
    write_host(c.made, "made");
    ASSERT_EQ(dos_open(c.name, DOS_DENY_NONE | DOS_ACCESS_READ, h), DOS_OK) << c.name;
    EXPECT_EQ(read_all(h), "made") << c.name;
    dos_close(h);
  }
}

TEST_F(FilesTest, DriveMappingsAndCurrentDirectories) {
  std::string host;
  EXPECT_EQ(dos_host_path("E:\\X", host), DOS_PATH_NOT_FOUND);  // unmapped drive
  // Drives count from 0 here: 2 is C:, 3 is D: and 4 is the unmapped E:. The refused call leaves
  // C: current.
  EXPECT_EQ(dos_set_drive(4), DOS_INVALID_DRIVE);
  EXPECT_EQ(dos_get_drive(), 2);

  std::filesystem::create_directories(d_root / "Work" / "Sub");
  ASSERT_EQ(dos_chdir("D:\\WORK"), DOS_OK);  // changes D:'s directory, not the drive
  EXPECT_EQ(dos_get_drive(), 2);
  std::string cwd;
  // dos_get_cwd counts from 1 instead, so 4 is D:, and 0 means the current drive. The result is in
  // upper case, without drive letter or leading backslash.
  ASSERT_EQ(dos_get_cwd(4, cwd), DOS_OK);
  EXPECT_EQ(cwd, "WORK");
  ASSERT_EQ(dos_set_drive(3), DOS_OK);
  // A relative name starts from the current drive's own directory, here the WORK set on D: before
  // D: became the current drive.
  ASSERT_EQ(dos_chdir("sub"), DOS_OK);
  ASSERT_EQ(dos_get_cwd(0, cwd), DOS_OK);
  EXPECT_EQ(cwd, "WORK\\SUB");
  ASSERT_EQ(dos_host_path("x.dat", host), DOS_OK);
  EXPECT_EQ(host, (d_root / "Work" / "Sub" / "x.dat").string());
  ASSERT_EQ(dos_host_path("..\\y", host), DOS_OK);
  EXPECT_EQ(host, (d_root / "Work" / "y").string());

  // Neither this failed change nor the one to a plain file may move the directory; the dos_get_cwd
  // below checks that it is still WORK\SUB.
  EXPECT_EQ(dos_chdir("NOWHERE"), DOS_PATH_NOT_FOUND);
  write_host(d_root / "Work" / "Sub" / "plain", "");
  EXPECT_EQ(dos_chdir("plain"), DOS_PATH_NOT_FOUND);  // a file is no directory
  ASSERT_EQ(dos_get_cwd(0, cwd), DOS_OK);
  EXPECT_EQ(cwd, "WORK\\SUB");
  ASSERT_EQ(dos_set_drive(2), DOS_OK);
}

TEST_F(FilesTest, ErrorCodesOfTheCalls) {
  write_host(c_root / "dir" / "file", "x");
  int16_t h;
  struct Case {
    const char* name;
    uint16_t open_error;
  } cases[] = {
      {"C:\\dir\\missing", DOS_FILE_NOT_FOUND},
      {"C:\\nodir\\file", DOS_PATH_NOT_FOUND},
      {"C:\\dir\\file\\below", DOS_PATH_NOT_FOUND},  // a file on the way
      {"C:\\dir", DOS_ACCESS_DENIED},                // directories are not files
      {"E:\\file", DOS_PATH_NOT_FOUND},
      {"", DOS_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos_open(c.name, DOS_DENY_NONE | DOS_ACCESS_READ, h), c.open_error) << c.name;
    // h has no value before the first open, so the -1 must come from the failing call itself. A
    // caller can't go on with a stale handle number.
    EXPECT_EQ(h, -1) << c.name;
  }
  EXPECT_EQ(dos_create("C:\\nodir\\new", 0, h), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(dos_delete("C:\\dir\\missing"), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(dos_delete("C:\\nodir\\missing"), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(dos_delete("C:\\dir"), DOS_ACCESS_DENIED);
  // The access modes are 0 to 2 (read, write, both), so 3 is refused although the file exists.
  EXPECT_EQ(dos_open("C:\\dir\\file", 3, h), DOS_INVALID_ACCESS);
  // 17 lies within the handle table but is not open; the -1 below lies outside it. Both give the
  // same error.
  EXPECT_EQ(dos_close(17), DOS_INVALID_HANDLE);
  uint16_t done;
  char b;
  EXPECT_EQ(dos_read(-1, &b, 1, done), DOS_INVALID_HANDLE);

  // A read-only file can be read but neither written through a read handle nor deleted.
  ASSERT_EQ(dos_open("C:\\dir\\file", DOS_DENY_NONE | DOS_ACCESS_READ, h), DOS_OK);
  // The file is not marked read-only at this point: the refusal comes from the mode the handle was
  // opened with.
  EXPECT_EQ(dos_write(h, "y", 1, done), DOS_ACCESS_DENIED);
  dos_close(h);
  ASSERT_EQ(dos_create("C:\\dir\\ro", DOS_ATTR_READ_ONLY, h), DOS_OK);
  ASSERT_EQ(dos_write(h, "abc", 3, done), DOS_OK);  // the creating handle may write
  dos_close(h);
  if (geteuid() != 0) {  // the superuser may write anything
    EXPECT_EQ(dos_open("C:\\dir\\ro", DOS_ACCESS_READ_WRITE, h), DOS_ACCESS_DENIED);
  }
  // A host lets a file be deleted whatever its own mode, as only the directory's permissions
  // count. The refusal thus depends on dos_delete looking at the attribute, and it is expected for
  // the superuser too.
  EXPECT_EQ(dos_delete("C:\\dir\\ro"), DOS_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::exists(c_root / "dir" / "ro"));
}

TEST_F(FilesTest, AtMostTwentyHandles) {
  std::vector<int16_t> open;
  int16_t h;
  uint16_t err;
  // 30 is just a bound above the limit. The sixteenth create (i = 15) should fail and end the
  // loop, leaving its code in err and 15 handles in the list.
  for (int i = 0; i < 30; ++i) {
    err = dos_create(("C:\\F" + std::to_string(i)).c_str(), 0, h);
    if (err) break;
    open.push_back(h);
  }
  EXPECT_EQ(err, DOS_TOO_MANY_FILES);
  EXPECT_EQ(open.size(), 15u);  // 20 less the five standard devices
  for (int16_t x : open) {
    EXPECT_GE(x, 5);
    EXPECT_LT(x, 20);
  }
  // With the table full, this frees the one slot there is, so the next open can only return the
  // same number.
  ASSERT_EQ(dos_close(open.back()), DOS_OK);
  EXPECT_EQ(dos_open("C:\\F0", DOS_ACCESS_READ, h), DOS_OK);  // a closed handle is free again
  EXPECT_EQ(h, open.back());
  // Keeps the list in step with what is open, so the loop below closes the new handle as well.
  open.back() = h;
  for (int16_t x : open) dos_close(x);
}

TEST_F(FilesTest, ReadWriteSeekAndTruncate) {
  int16_t h;
  uint16_t done;
  uint32_t pos;
  ASSERT_EQ(dos_create("C:\\data.bin", 0, h), DOS_OK);
  ASSERT_EQ(dos_write(h, "0123456789", 10, done), DOS_OK);
  EXPECT_EQ(done, 10);
  ASSERT_EQ(dos_seek(h, DOS_SEEK_FROM_START, 3, pos), DOS_OK);
  EXPECT_EQ(pos, 3u);
  // The file is now "012ab56789" with the position at 5. One step back gives 4, and the read of
  // three from there returns "b56".
  ASSERT_EQ(dos_write(h, "ab", 2, done), DOS_OK);
  ASSERT_EQ(dos_seek(h, DOS_SEEK_FROM_CURRENT, -1, pos), DOS_OK);
  EXPECT_EQ(pos, 4u);
  char buf[16];
  ASSERT_EQ(dos_read(h, buf, 3, done), DOS_OK);
  EXPECT_EQ(std::string(buf, done), "b56");
  ASSERT_EQ(dos_seek(h, DOS_SEEK_FROM_END, -2, pos), DOS_OK);
  EXPECT_EQ(pos, 8u);
  // The position is 8, so the file is cut to "012ab567"; the seek to the end below confirms the
  // length.
  ASSERT_EQ(dos_write(h, "", 0, done), DOS_OK);  // count 0 truncates here
  EXPECT_EQ(done, 0);
  ASSERT_EQ(dos_seek(h, DOS_SEEK_FROM_END, 0, pos), DOS_OK);
  EXPECT_EQ(pos, 8u);
  ASSERT_EQ(dos_read(h, buf, 16, done), DOS_OK);
  EXPECT_EQ(done, 0);  // end of file
  EXPECT_EQ(dos_seek(h, 3, 0, pos), DOS_INVALID_FUNCTION);
  // Position 8 + 4 = 12. The seek alone is no error, and the byte written there makes the file 13
  // bytes long.
  ASSERT_EQ(dos_seek(h, DOS_SEEK_FROM_END, 4, pos),
            DOS_OK);  // past the end, then writing fills the gap
  ASSERT_EQ(dos_write(h, "Z", 1, done), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  // 8 bytes kept, 4 zeros in the gap and the Z make 13. The length is passed explicitly because a
  // plain C string would end at the first zero.
  EXPECT_EQ(read_host(c_root / "data.bin"), std::string("012ab567\0\0\0\0Z", 13));
  EXPECT_EQ(dos_close(h), DOS_INVALID_HANDLE);

  // create truncates an existing file, reached under any case
  ASSERT_EQ(dos_create("c:\\DATA.BIN", 0, h), DOS_OK);
  dos_close(h);
  EXPECT_EQ(std::filesystem::file_size(c_root / "data.bin"), 0u);
  // The existing file is reused under its old spelling; a second file beside it would mean the
  // lookup had missed the first.
  EXPECT_FALSE(std::filesystem::exists(c_root / "DATA.BIN"));
}

TEST_F(FilesTest, CreateNewIsExclusive) {
  int16_t a, b;
  ASSERT_EQ(dos_create_new("C:\\LOCK.QUL", 0, a), DOS_OK);
  EXPECT_EQ(dos_create_new("C:\\LOCK.QUL", 0, b), DOS_FILE_EXISTS);
  // On a host that tells cases apart the exact name lock.qul is still free, so an exclusive create
  // by the host alone would succeed. The refusal has to come from the lookup without regard to
  // case.
  EXPECT_EQ(dos_create_new("C:\\lock.qul", 0, b), DOS_FILE_EXISTS);  // any case is the same file
  uint16_t done;
  ASSERT_EQ(dos_write(a, "node 1", 6, done), DOS_OK);
  dos_close(a);
  EXPECT_EQ(read_host(c_root / "LOCK.QUL"), "node 1");  // the loser wrote nothing
  ASSERT_EQ(dos_delete("C:\\Lock.Qul"), DOS_OK);
  EXPECT_EQ(dos_create_new("C:\\LOCK.QUL", 0, b), DOS_OK);
  dos_close(b);
  EXPECT_EQ(dos_create_new("C:\\nodir\\LOCK.QUL", 0, b), DOS_PATH_NOT_FOUND);
}

TEST_F(FilesTest, RenameNeverOverwrites) {
  write_host(c_root / "a.txt", "A");
  write_host(c_root / "b.txt", "B");
  std::filesystem::create_directories(c_root / "Sub");
  // The host's own rename would silently replace b.txt, so the target must be checked before it is
  // called.
  EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\b.txt"), DOS_ACCESS_DENIED);
  EXPECT_EQ(read_host(c_root / "b.txt"), "B");
  EXPECT_EQ(dos_rename("C:\\missing", "C:\\c.txt"), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(dos_rename("C:\\A.TXT", "D:\\a.txt"), DOS_NOT_SAME_DEVICE);
  // This also shows that the refused renames above left A.TXT in place. The new name keeps the
  // spelling given, while the directory stays "Sub".
  ASSERT_EQ(dos_rename("C:\\A.TXT", "C:\\SUB\\MOVED.TXT"), DOS_OK);
  EXPECT_EQ(read_host(c_root / "Sub" / "MOVED.TXT"), "A");
  // Without regard to case the target is the source itself, which must not count as a file in the
  // way.
  ASSERT_EQ(dos_rename("C:\\sub\\moved.txt", "C:\\sub\\Moved.Txt"), DOS_OK);  // only the case
  EXPECT_EQ(read_host(c_root / "Sub" / "Moved.Txt"), "A");
  EXPECT_FALSE(std::filesystem::exists(c_root / "Sub" / "MOVED.TXT"));
}

TEST_F(FilesTest, Directories) {
  ASSERT_EQ(dos_mkdir("C:\\WORK1"), DOS_OK);
  EXPECT_TRUE(std::filesystem::is_directory(c_root / "WORK1"));
  EXPECT_EQ(dos_mkdir("C:\\work1"), DOS_ACCESS_DENIED);  // already there
  EXPECT_EQ(dos_mkdir("C:\\none\\deeper"), DOS_PATH_NOT_FOUND);
  write_host(c_root / "WORK1" / "f", "");
  EXPECT_EQ(dos_rmdir("C:\\WORK1"), DOS_ACCESS_DENIED);  // not empty
  // A missing directory gives the path error here, where dos_delete gives DOS_FILE_NOT_FOUND for a
  // missing file.
  EXPECT_EQ(dos_rmdir("C:\\NONE"), DOS_PATH_NOT_FOUND);
  ASSERT_EQ(dos_delete("C:\\work1\\F"), DOS_OK);
  ASSERT_EQ(dos_chdir("C:\\WORK1"), DOS_OK);
  EXPECT_EQ(dos_rmdir("C:\\WORK1"), DOS_ACCESS_DENIED);  // the current directory
  // Moves C: back to its root, since a directory can't be removed while it is the current one.
  ASSERT_EQ(dos_chdir(".."), DOS_OK);
  EXPECT_EQ(dos_rmdir("C:\\Work1"), DOS_OK);
  EXPECT_FALSE(std::filesystem::exists(c_root / "WORK1"));
}

TEST_F(FilesTest, PrintersAppendToTheirFiles) {
  std::filesystem::path lpt = d_root / "printer.txt";
  write_host(lpt, "old\r\n");
  setenv("QUILL_LPT1", lpt.c_str(), 1);
  unsetenv("QUILL_LPT2");
  int16_t h;
  uint16_t done;
  // PRN is another name for LPT1, and a trailing colon is accepted. The first three letters of
  // each name serve as data, so the file shows the order of the writes after the old text.
  for (const char* name : {"PRN", "LPT1", "lpt1:"}) {
    ASSERT_EQ(dos_open(name, DOS_ACCESS_WRITE, h), DOS_OK) << name;
    ASSERT_EQ(dos_write(h, name, 3, done), DOS_OK);
    dos_close(h);
  }
  EXPECT_EQ(read_host(lpt), "old\r\nPRNLPTlpt");
  EXPECT_EQ(dos_open("LPT2", DOS_ACCESS_WRITE, h), DOS_ACCESS_DENIED);  // no printer there
  // The variable counts at the time of each open: PRN worked a moment ago and must now be refused.
  unsetenv("QUILL_LPT1");
  EXPECT_EQ(dos_open("PRN", DOS_ACCESS_WRITE, h), DOS_ACCESS_DENIED);
  // NUL needs no variable; it drops the data but reports the full count as written.
  ASSERT_EQ(dos_open("NUL", DOS_ACCESS_WRITE, h), DOS_OK);
  ASSERT_EQ(dos_write(h, "gone", 4, done), DOS_OK);
  EXPECT_EQ(done, 4);
  dos_close(h);
}

}  // namespace

namespace {

// C: starts in the host's current directory: below QUILL_DRIVE_C when it lies
// there, at its root when it does not, and as the whole host path without it.
TEST(StartDirectory, FollowsTheHostDirectory) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char root_template[] = "/tmp/pc_start_XXXXXX";
  std::filesystem::path root = mkdtemp(root_template);
  std::filesystem::create_directories(root / "Pcb" / "Work");
  // The current directory belongs to the whole process, so it is kept here and restored at the
  // end, before the tree it points into is removed.
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(root / "Pcb" / "Work");
  std::string cwd;

  setenv("QUILL_DRIVE_C", root.c_str(), 1);
  ASSERT_EQ(dos_get_cwd(3, cwd), DOS_OK);
  EXPECT_EQ(cwd, "PCB\\WORK");
  std::string host;
  ASSERT_EQ(dos_host_path("file", host), DOS_OK);
  EXPECT_EQ(host, (root / "Pcb" / "Work" / "file").string());

  // C:'s root now lies below the host's directory, so no DOS path can name that directory and C:
  // starts at its root, an empty string. The start directory follows the variable even though C:
  // was already used above.
  setenv("QUILL_DRIVE_C", (root / "Pcb" / "Work" / "x").c_str(), 1);  // not above the host's
  ASSERT_EQ(dos_get_cwd(3, cwd), DOS_OK);
  EXPECT_EQ(cwd, "");

  unsetenv("QUILL_DRIVE_C");  // C: is the host's root
  ASSERT_EQ(dos_get_cwd(3, cwd), DOS_OK);
  // Drops the leading slash, as DOS gives the directory without one: /tmp/pc_start_ab12cd/Pcb/Work
  // becomes TMP\PC_START_AB12CD\PCB\WORK. The cast is needed because toupper is undefined for
  // negative char values.
  std::string expected = (root / "Pcb" / "Work").string().substr(1);
  for (char& c : expected) c = c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(cwd, expected);
  ASSERT_EQ(dos_host_path("C:\\etc\\hostname", host), DOS_OK);
  EXPECT_EQ(host, "/etc/hostname");

  std::filesystem::current_path(saved);
  std::filesystem::remove_all(root);
}

}  // namespace
