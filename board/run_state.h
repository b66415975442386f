// The door core's run state (node number, work directory, reentry, the caller's
// sysop and expert flags and conference registrations) and the helpers every
// command uses with it: the node's file names, the number in a command word,
// the emptying of the work directory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/run_error.h"

constexpr int REGISTERED_CONFERENCES = 40;

// The door core's run state (nothing of it survives a run).
struct DoorCore {
  uint8_t node_number = 1;     // PCBOARD.SYS node byte; 0 becomes 1
  std::string work_directory;  // "work" + node number, at most 12 characters
  bool reentry = false;        // up<n> or down<n> existed at the start of the run
  bool is_sysop = false;       // the caller is USERS record 1
  bool expert_mode = false;    // the caller's stored X setting
  bool registered_conferences[REGISTERED_CONFERENCES] = {};
};
extern DoorCore door_core;

// The node number in decimal, as every node file name holds it ("1" for work1).
std::string node_text();
// A file of this node: stem + node number ("up" gives "up1", "sub" + ".bat" via suffix).
std::string node_file_name(std::string_view stem, std::string_view suffix = "");

// Removes every entry of the work directory that is no directory, and every
// receiving directory a protocol driver left there (is_transfer_directory_name)
// with what it holds, through the host's listing and removal (nothing is
// opened); other subdirectories stay. A failure is written to the caller log
// and the door goes on.
void empty_work_directory();
// While a job fills or reads the work directory (a packet build, the posting of
// a reply packet) it holds this error scope: a run-time error on the way to the
// fatal exit first empties the work directory and says what failed where ("Disk
// full on " + the work directory for a full disk). The guard ends with its
// scope, or earlier with end().
struct WorkDirectoryGuard {
  WorkDirectoryGuard();
  void end();
  RunErrorScope scope;
};
// A DOS directory name made whole: drive, current directory, upper case
// ("work1" in C:\PCB\QUILL gives "C:\PCB\QUILL\WORK1").
std::string full_directory_name(std::string_view name);
// The plain words for a DOS failure at a place: "Disk full on " + where for a
// full disk, "Access denied on " + where, ..., else "DOS error N on " + where.
std::string failure_text(uint16_t dos_code, std::string_view where);
// registered_conferences from conference_bits of the caller's USERS record.
void unpack_conference_flags();
// The number written in a command word: its digits in order (at most the first 25),
// every other character skipped; 0 without digits. A number above 65535 gives
// 65535, so it can never pass for a smaller one.
uint16_t word_number(std::string_view word);
