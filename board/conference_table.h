// The conference table conf.qul (one message base path or "N/A" per conference),
// the private member lists private.<c>, and the rule that decides whether the
// caller may use a conference.
#pragma once
#include <cstdint>
#include <string>

constexpr int MAX_CONFERENCES = 201;  // conferences 0 to 200
constexpr size_t CONFERENCE_PATH_LENGTH = 45;

struct ConferenceEntry {
  std::string path;  // at most 45 characters: a message base file, or "N/A"
};

struct ConferenceTable {
  int16_t conference_count = -1;  // highest conference number in the file; -1 when empty
  ConferenceEntry entries[MAX_CONFERENCES];
};
extern ConferenceTable conference_table;

// Fills the table from conf.qul, reports unusable paths to the caller log and shows
// "There are N conferences available.".
void load_conference_table();
// True when the caller may use conference c; when false the reason has been shown.
bool check_conference_access(uint16_t c);
// True when the caller may read conference c, by the rules of
// check_conference_access, without a word to the caller.
bool conference_open_to_caller(uint16_t c);
// True when the caller's name is a line of private.<c>: each line cut to
// line_capacity characters (25 for the access rule), upper-cased, padded to 25
// and compared with the upper-cased USERS name. False when the file is missing.
bool private_member(uint16_t c, size_t line_capacity);
// The name under which conference c is shown and packed: the file-name part of its
// path, upper case, "MSGS" shown as "MAIN", padded (never cut) to 8.
std::string conference_short_name(uint16_t c);
