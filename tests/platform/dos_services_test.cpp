// The DOS services layer: error reports, handle operations, appending over a
// Ctrl-Z, DOS memory blocks and HandleText files.
#include "platform/dos_services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/dos.h"
#include "screen_probe.h"
#include "temp_dir.h"

namespace {

// Drives the DOS services through their public calls and checks what each leaves behind: the
// return value, last_dos_error, last_file_name and the report line on the screen. Those are shared
// by all calls, so the screen is blanked before a test reads row 1 as the place of the first
// report. Handle and memory tests run on DosServices, buffered text tests on HandleTextFile, both
// over host files named through dos(). The two fatal memory errors end the program, so they run in
// death-test children.
struct ReportCase {
  uint16_t code;
  const char* line;
};

// Codes 2 to 5 have a text; 32 and 80 stand for those without one, which show the decimal number
// between the brackets.
TEST(DosErrorReport, OneLineWithTheTextOfTheCode) {
  const ReportCase cases[] = {
      {2, "DOS error [file not found] on C:\\PCB\\USERS"},
      {3, "DOS error [dir not found] on C:\\PCB\\USERS"},
      {4, "DOS error [too many open files] on C:\\PCB\\USERS"},
      {5, "DOS error [access denied] on C:\\PCB\\USERS"},
      {32, "DOS error [32] on C:\\PCB\\USERS"},
      {80, "DOS error [80] on C:\\PCB\\USERS"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.code);
    // Blanked for each case, as an earlier report would push this one down to row 2.
    fresh_screen();
    // The length 13 takes in the NUL after the 12 characters of the name. The expected lines end
    // at USERS, so the report has to drop it.
    last_file_name = std::string_view("C:\\PCB\\USERS\0", 13);
    EXPECT_FALSE(call_dos(c.code));
    EXPECT_EQ(last_dos_error, c.code);
    EXPECT_EQ(screen_row(1), c.line);
    EXPECT_EQ(where_y(), 2);  // the report is a whole line
    EXPECT_EQ(where_x(), 1);
  }
}

// Code 0 also has to set last_dos_error to 0, and the cursor stays on row 1 because no line was
// written.
TEST(DosErrorReport, SuccessIsSilent) {
  fresh_screen();
  EXPECT_TRUE(call_dos(0));
  EXPECT_EQ(last_dos_error, 0);
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(where_y(), 1);
}

class DosServices : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fresh_screen();
  }
};

TEST_F(DosServices, OpenOfAMissingFileIsSilentAndKeepsTheNameWithItsNul) {
  std::string name = dos("NOFILE.DAT");
  EXPECT_EQ(open_handle(name, DOS_ACCESS_READ), -1);
  EXPECT_EQ(last_dos_error, DOS_FILE_NOT_FOUND);
  // view() shows the name with the NUL it was opened with, while last_file_name_text() gives it
  // without.
  EXPECT_EQ(last_file_name.view(), name + std::string(1, '\0'));
  EXPECT_EQ(last_file_name_text(), name);
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(where_y(), 1);
  // A missing directory is told from a missing file by its code alone; both give -1 and print
  // nothing.
  EXPECT_EQ(open_handle(dos("NODIR\\X.DAT"), DOS_ACCESS_READ_WRITE), -1);
  EXPECT_EQ(last_dos_error, DOS_PATH_NOT_FOUND);
  EXPECT_EQ(screen_row(1), "");
}

TEST_F(DosServices, OpenSharesTheFileWithOtherOpens) {
  make_file("SHARED.DAT", "0123456789");
  // The lower-case name has to find the upper-case host file, so both opens reach the same data
  // through different handles.
  int16_t first = open_handle(dos("shared.dat"), DOS_ACCESS_READ_WRITE);
  int16_t second = open_handle(dos("SHARED.DAT"), DOS_ACCESS_READ);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  write_handle(first, "AB", 2);
  char buffer[4] = {};
  // The second handle sees the write while the first is still open: AB replaced 01, so the first
  // four bytes are AB23.
  EXPECT_EQ(read_handle(second, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "AB23");
  close_handle(first);
  close_handle(second);
}

// Unlike open_handle, create_handle reports its failure on the screen.
TEST_F(DosServices, CreateInAMissingDirectoryReportsDirNotFound) {
  std::string name = dos("NODIR\\NEW.TXT");
  EXPECT_EQ(create_handle(name), -1);
  EXPECT_EQ(last_dos_error, DOS_PATH_NOT_FOUND);
  EXPECT_EQ(screen_row(1), "DOS error [dir not found] on " + name);
}

TEST_F(DosServices, ReadOfABadHandleReportsAndGivesMinusOne) {
  make_file("A.DAT", "x");
  char buffer[8];
  last_file_name = "A.DAT";
  // No file was opened, so 77 names no handle. Code 6 has no text of its own and shows as a
  // number.
  EXPECT_EQ(read_handle(77, buffer, 8), -1);
  EXPECT_EQ(last_dos_error, DOS_INVALID_HANDLE);
  EXPECT_EQ(screen_row(1), "DOS error [6] on A.DAT");
}

TEST_F(DosServices, WriteSeekRecordAndPosition) {
  int16_t handle = create_handle(dos("RECORDS.DAT"));
  ASSERT_GE(handle, 0);
  for (char c = 'a'; c <= 'e'; ++c) {
    char record[10];
    std::memset(record, c, sizeof record);
    write_handle(handle, record, sizeof record);
  }
  // Records count from 0: record 3 of 10 bytes starts at 30, where the fourth letter, d, was
  // written.
  seek_record(handle, 3, 10, DOS_SEEK_FROM_START);
  EXPECT_EQ(handle_position(), 30u);
  char buffer[10] = {};
  EXPECT_EQ(read_handle(handle, buffer, 10), 10);
  EXPECT_EQ(buffer[0], 'd');
  // The read moved the file from 30 to 40, so 15 back gives 25. handle_position() takes no handle;
  // every check of it here directly follows a seek.
  seek_handle(handle, -15, DOS_SEEK_FROM_CURRENT);
  EXPECT_EQ(handle_position(), 25u);
  seek_handle(handle, 0, DOS_SEEK_FROM_END);
  EXPECT_EQ(handle_position(), 50u);
  // At the end, 5 times 10 bytes, a read gives 0 and no report; -1 is kept for errors.
  EXPECT_EQ(read_handle(handle, buffer, 10), 0);
  // A record number and size whose product passes 16 bits.
  seek_record(handle, 1000, 400, DOS_SEEK_FROM_START);
  // 1000 times 400 cut to 16 bits would be 6784. The file holds only 50 bytes, yet seeking past
  // its end is no error.
  EXPECT_EQ(handle_position(), 400000u);
  close_handle(handle);
  EXPECT_EQ(screen_row(1), "");
}

TEST_F(DosServices, DeleteIsSilent) {
  make_file("GONE.TXT", "x");
  delete_file(dos("gone.txt"));
  EXPECT_FALSE(host_exists("GONE.TXT"));
  // The second delete fails, and only last_dos_error tells of it.
  delete_file(dos("GONE.TXT"));
  EXPECT_EQ(last_dos_error, DOS_FILE_NOT_FOUND);
  EXPECT_EQ(screen_row(1), "");
}

// The after text is what the file must begin with, not its whole content.
struct AppendCase {
  const char* name;
  std::string before;
  std::string after;
};

TEST_F(DosServices, SeekForAppendWritesOverATrailingCtrlZ) {
  // With 120-byte blocks the last two cases are 241 bytes long: a Ctrl-Z at offset 0 lies outside
  // the last 128 bytes, one at offset 240 inside them.
  std::string block(120, 'x');
  const AppendCase cases[] = {
      {"ctrl-z and filler", "old text\x1a\x1a\x1a junk", "old textNEW"},
      {"no ctrl-z", "old text\r\n", "old text\r\nNEW"},
      {"empty", "", "NEW"},
      {"ctrl-z only", "\x1a", "NEW"},
      // A Ctrl-Z in an earlier 128-byte block is data: only the last block counts.
      {"ctrl-z before the last block", "\x1a" + block + block, "\x1a" + block + block + "NEW"},
      {"ctrl-z in the last block", block + block + "\x1a", block + block + "NEW"},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.name);
    make_file("LOG.TXT", c.before);
    int16_t handle = open_handle(dos("LOG.TXT"), DOS_ACCESS_READ_WRITE);
    ASSERT_GE(handle, 0);
    seek_for_append(handle);
    write_handle(handle, "NEW", 3);
    close_handle(handle);
    // In the first case NEW covers the three Ctrl-Z at offsets 8 to 10 and " junk" still follows,
    // so only the beginning is compared.
    std::string content = file_content("LOG.TXT");
    // Bytes after the written text that were there before stay.
    EXPECT_EQ(content.substr(0, c.after.size()), c.after);
  }
  EXPECT_EQ(screen_row(1), "");
}

TEST_F(DosServices, SeekForAppendInAFileOf16MegabytesOrMore) {
  // A Ctrl-Z near the start and one in the last block of a sparse file just
  // over 16 MB: the append belongs at the end, not near the start.
  const off_t size = (off_t(1) << 24) + 200;
  int fd = ::open(host("BIG.LOG").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "\x1a", 1, 0x100), 1);
  ASSERT_EQ(pwrite(fd, "end\x1a", 4, size - 4), 4);
  ::close(fd);
  int16_t handle = open_handle(dos("BIG.LOG"), DOS_ACCESS_READ_WRITE);
  ASSERT_GE(handle, 0);
  seek_for_append(handle);
  // The last Ctrl-Z is at 16777415. Held in 24 bits that offset would become 199, near the start
  // of the file.
  EXPECT_EQ(handle_position(), uint32_t(size - 1));
  write_handle(handle, "!", 1);
  close_handle(handle);
  std::string content = file_content("BIG.LOG");
  // The one byte written replaces the Ctrl-Z, so the file does not grow.
  ASSERT_EQ(content.size(), size_t(size));
  EXPECT_EQ(content[0x100], '\x1a');
  EXPECT_EQ(content.substr(content.size() - 4), "end!");
}

TEST_F(DosServices, DosMemoryBlocks) {
  DosMemory block = get_dos_memory(20480);
  ASSERT_NE(block.bytes, nullptr);
  std::memset(block.bytes, 0xA5, 20480);
  DosMemory small = get_dos_memory(1);
  ASSERT_NE(small.bytes, nullptr);
  small.bytes[0] = 1;
  small.bytes[15] = 2;  // one whole paragraph
  DosMemory next = get_dos_memory(16);
  // DOS hands out blocks one after the other, each behind a header paragraph:
  // 20480 bytes took 1280 paragraphs, 1 byte took one.
  EXPECT_EQ(small.segment - block.segment, 1280 + 1);
  EXPECT_EQ(next.segment - small.segment, 1 + 1);
  release_dos_memory(next);
  // The last byte of the big block survives the writes to its neighbour and the release of another
  // block.
  EXPECT_EQ(block.bytes[20479], 0xA5);
  release_dos_memory(block);
  // Releasing clears the caller's pointer, which is what makes the second release below do
  // nothing.
  EXPECT_EQ(block.bytes, nullptr);
  release_dos_memory(block);  // nil: nothing
  EXPECT_EQ(block.bytes, nullptr);
  release_dos_memory(small);
  EXPECT_EQ(small.bytes, nullptr);
}

// At the end of a death test's child: the local screen's rows on standard
// error, each between brackets, so the test sees the whole line written
// before the program stopped.
void show_screen_at_exit() {
  // EXPECT_EXIT matches its pattern against the child's standard error, so the screen has to be
  // copied there. Being an atexit handler, this runs only if the fatal path ends through exit().
  for (int row = 1; row <= 25; ++row) std::fprintf(stderr, "[%s]\n", screen_row(row).c_str());
}

// Takes 60 KB blocks until DOS memory runs out; the fatal exit leaves them held
// (tests/lsan.supp names this function for the leak check).
void exhaust_dos_memory() {
  // The 100 requests add up to 6,144,000 bytes, far beyond what real-mode segments can address, so
  // the loop cannot finish with every request met.
  for (int i = 0; i < 100; ++i) get_dos_memory(61440);
}

TEST_F(DosServices, DosMemoryExhaustedEndsWithExitCode99) {
  // The exit with 0 is reached only if the failure went unnoticed, and then the expected code 99
  // is missed. The brackets in the pattern make it match a whole row.
  EXPECT_EXIT(
      {
        std::atexit(show_screen_at_exit);
        exhaust_dos_memory();
        std::exit(0);
      },
      ::testing::ExitedWithCode(99), "\\[memory allocation failure; size=61440\\]");
}

TEST_F(DosServices, DisposingABlockDosDoesNotHoldEndsWithExitCode99) {
  // The block's segment was never handed out, and its pointer is not null because a null one would
  // make the release do nothing.
  EXPECT_EXIT(
      {
        std::atexit(show_screen_at_exit);
        DosMemory bad;
        bad.segment = 0x0001;
        bad.bytes = reinterpret_cast<uint8_t*>(&bad);
        release_dos_memory(bad);
        std::exit(0);
      },
      ::testing::ExitedWithCode(99), "\\[memory dispose failure\\]");
}

class HandleTextFile : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fresh_screen();
  }
  HandleText file;
};

TEST_F(HandleTextFile, OneShortLineWrittenAndClosed) {
  // Assigning opens nothing, but it already sets last_file_name, here without the NUL that
  // open_handle adds.
  assign_handle_text(file, dos("$door.err"));
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(file.mode, TextMode::closed);
  EXPECT_EQ(last_file_name.view(), dos("$door.err"));
  ASSERT_EQ(text_rewrite(file), 0);
  text_write_line(file, "Error: Can't open: X");
  text_close(file);
  EXPECT_EQ(file_content("$door.err"), "Error: Can't open: X\r\n");
  EXPECT_EQ(file.mode, TextMode::closed);
  EXPECT_EQ(file.handle, -1);
}

TEST_F(HandleTextFile, TextReachesTheDiskIn128BytePiecesAndAtClose) {
  assign_handle_text(file, dos("TRACE.OUT"));
  ASSERT_EQ(text_rewrite(file), 0);
  text_write(file, std::string(127, 'a'));
  // 127 bytes are one short of a piece, so even a flush leaves the file empty.
  text_flush(file);
  EXPECT_EQ(file_content("TRACE.OUT").size(), 0u);
  text_write(file, std::string(150, 'b'));
  // 127 and 150 make 277 bytes: two pieces of 128 are on disk and 21 bytes wait for the close.
  EXPECT_EQ(file_content("TRACE.OUT").size(), 256u);
  text_close(file);
  EXPECT_EQ(file_content("TRACE.OUT"), std::string(127, 'a') + std::string(150, 'b'));
}

TEST_F(HandleTextFile, AppendOverACtrlZAndOnAnEmptyFile) {
  make_file("TRACE.OUT", "first\r\n\x1a\x1a");
  make_file("EMPTY.OUT", "");
  for (const char* name : {"TRACE.OUT", "EMPTY.OUT"}) {
    assign_handle_text(file, dos(name));
    ASSERT_EQ(text_append(file), 0);
    EXPECT_EQ(file.mode, TextMode::output);
    text_write_line(file, "second");
    text_close(file);
  }
  // The new line starts at offset 7, over the first Ctrl-Z, and its 8 bytes cover the second too,
  // so nothing old remains behind it.
  EXPECT_EQ(file_content("TRACE.OUT"), "first\r\nsecond\r\n");
  EXPECT_EQ(file_content("EMPTY.OUT"), "second\r\n");
}

TEST_F(HandleTextFile, OpenFailuresGiveTheirResults) {
  assign_handle_text(file, dos("MISSING.CNF"));
  EXPECT_EQ(text_reset(file), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(file.mode, TextMode::closed);
  EXPECT_EQ(text_append(file), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(screen_row(1), "");  // opens are silent
  EXPECT_EQ(last_file_name_text(), dos("MISSING.CNF"));
  assign_handle_text(file, dos("NODIR\\NEW.OUT"));
  // text_reset and text_append return the DOS code, but text_rewrite gives -1 and reports, as
  // create_handle does.
  EXPECT_EQ(text_rewrite(file), -1);
  EXPECT_EQ(screen_row(1), "DOS error [dir not found] on " + dos("NODIR\\NEW.OUT"));
  std::string line;
  EXPECT_FALSE(text_read_line(file, line));
  text_write(file, "ignored");  // a closed file takes nothing
  text_close(file);
}

TEST_F(HandleTextFile, ReadsLinesWithEveryLineEnd) {
  std::string long_line(300, 'L');
  // After "cr only" the first CR ends the line by itself, and the CR LF behind it ends an empty
  // one, the fourth expected line.
  make_file("QUILL1.CNF", "INTERRUPT\r\nlf only\ncr only\r\r\n" + long_line + "\r\nlast");
  assign_handle_text(file, dos("quill1.cnf"));
  ASSERT_EQ(text_reset(file), 0);
  std::string line;
  const char* expected[] = {"INTERRUPT", "lf only", "cr only", ""};
  for (const char* e : expected) {
    ASSERT_TRUE(text_read_line(file, line));
    EXPECT_EQ(line, e);
  }
  ASSERT_TRUE(text_read_line(file, line, 255));  // cut; the rest of the line skipped
  // Of the 300 letters 255 are kept and 45 dropped, so the next read starts at "last".
  EXPECT_EQ(line, std::string(255, 'L'));
  EXPECT_FALSE(text_eof(file));
  ASSERT_TRUE(text_read_line(file, line));
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(text_eof(file));
  EXPECT_FALSE(text_read_line(file, line));
  // A failed read empties the string instead of leaving the previous line in it.
  EXPECT_EQ(line, "");
  text_close(file);
}

TEST_F(HandleTextFile, CtrlZEndsTheData) {
  // The literal is split after \x1a because the a and f of "after" would otherwise be read as more
  // hex digits.
  make_file("PCBOARD.DAT",
            "one\r\ntwo\x1a"
            "after\r\n");
  assign_handle_text(file, dos("PCBOARD.DAT"));
  ASSERT_EQ(text_reset(file), 0);
  std::string line;
  ASSERT_TRUE(text_read_line(file, line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(text_read_line(file, line));
  // The Ctrl-Z ends this line as the end of a file would, and the bytes behind it are never
  // delivered.
  EXPECT_EQ(line, "two");
  EXPECT_TRUE(text_eof(file));
  EXPECT_FALSE(text_read_line(file, line));
  EXPECT_EQ(text_read_char(file), -1);
  text_close(file);
}

TEST_F(HandleTextFile, CharactersAcrossBufferRefills) {
  std::string content;
  // The letters repeat every 26, which does not divide 128, so a 128-byte piece lost or read twice
  // would break the sequence.
  for (int i = 0; i < 1000; ++i) content += char('A' + i % 26);
  make_file("INPUT.TXT", content);
  assign_handle_text(file, dos("INPUT.TXT"));
  ASSERT_EQ(text_reset(file), 0);
  std::string read;
  // The result stays an int until it is tested, so the -1 at the end cannot be mistaken for a
  // character.
  for (int c; (c = text_read_char(file)) >= 0;) read += char(c);
  EXPECT_EQ(read, content);
  text_close(file);
}

}  // namespace
