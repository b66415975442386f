// Posting the caller's replies into the message bases after the upload hand-off,
// and the lock of a message base that posting and kill requests take: the base
// header's lock field ("LOCKED"), tested and written under an advisory region lock
// on the base file, which the node holds until it unlocks the base, so two nodes
// never hand out the same message number. While a node of ours holds the field it
// also leaves an owner record beside the base (the base's path + ".QLK": node,
// program, date and time); only a field with that record and no region lock held
// is a writer of ours that died, taken over at once. Any other "LOCKED" belongs to
// a program that takes no region lock (the board itself): it is waited for. A
// base is never locked while the door talks to the caller, and each message is
// whole before the counts reach it: its blocks, then its index record, then
// high_number and active_count.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// How long lock_message_base waits for a base another node or another program
// holds: up to BASE_LOCK_TRIES waits of BASE_LOCK_WAIT_MS each.
constexpr int BASE_LOCK_TRIES = 100;
constexpr int32_t BASE_LOCK_WAIT_MS = 2000;

// The bounds of one upload: replies beyond them are not posted, and a line says so.
constexpr int32_t MAX_REPLIES_PER_CONFERENCE = 2000;
constexpr int32_t MAX_REPLIES_PER_UPLOAD = 10000;

// The restart job of the upload command: records the transfer, posts each reply
// file work<n>\<codename>.<c> into conference c's base, runs the kill requests and
// empties the work directory. A reply identical to one of the base's last 500
// messages (to, from, subject and text) is not posted again. A write that fails
// ends the posting with "Posting failed: " and the reason; what was posted stays.
// Replies whose from field is not the caller's are not posted (unless the caller
// is the sysop), and one line per conference says how many.
void post_replies();

// Waits (bounded) until no other node holds the base's region lock and the field
// is free, then marks it "LOCKED" and leaves the owner record. A field still
// marked that no node's region lock guards, with an owner record of ours beside
// it, was left by a writer of ours that ended mid-write: the base is repaired
// (index records past high_number cleared, the base cut after what high_number
// counts) and taken over at once. A field marked without that record is another
// program's: it is read again after each of up to BASE_LOCK_TRIES waits, and a
// field still marked after them is repaired and taken over. A base whose region
// lock another node still holds after all the waits is a fatal error: the door
// never writes a base another live node of ours is writing. From the lock to the
// unlock a termination request of the host waits.
void lock_message_base(std::string_view base_path);
// Removes the owner record, marks the base free (six blanks) and releases the
// advisory lock.
void unlock_message_base(std::string_view base_path);

// The name under which a post or a kill in conference c is logged: "Main Board"
// for conference 0 (posting) or a base named MSGS (kills), else the short name
// without trailing blanks followed by " Conference".
std::string posting_conference_name(uint16_t c);
std::string kill_conference_name(uint16_t c);
