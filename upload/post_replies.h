// Posting the caller's replies into the message bases after the upload hand-off,
// and the lock of a message base that posting and kill requests take: the base
// header's lock field ("LOCKED"), tested and written under an advisory region lock
// on the base file, which the node holds until it unlocks the base, so two nodes
// never hand out the same message number.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// How long lock_message_base waits for a base another node holds: up to
// BASE_LOCK_TRIES waits of BASE_LOCK_WAIT_MS each.
constexpr int BASE_LOCK_TRIES = 100;
constexpr int32_t BASE_LOCK_WAIT_MS = 2000;

// The restart job of the upload command: records the transfer, posts each reply
// file work<n>\<codename>.<c> into conference c's base, runs the kill requests and
// empties the work directory.
void post_replies();

// Waits (bounded) until the base is free, then marks it "LOCKED". A lock field
// still marked after all the waits is taken over. A base whose advisory lock
// another node still holds after all the waits is a fatal error: the door never
// writes a base another live node is writing.
void lock_message_base(std::string_view base_path);
// Marks the base free (six blanks) and releases the advisory lock.
void unlock_message_base(std::string_view base_path);
// high_number := high, active_count := active_count + added; low_number stays.
void add_to_base_counts(std::string_view base_path, int32_t high, int32_t added);

// The name under which a post or a kill in conference c is logged: "Main Board"
// for conference 0 (posting) or a base named MSGS (kills), else the short name
// without trailing blanks followed by " Conference".
std::string posting_conference_name(uint16_t c);
std::string kill_conference_name(uint16_t c);
