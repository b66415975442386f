// The caller's stored download choices: the editor of the main commands C and L
// (per conference the extraction method, its count and the pointer update) and
// the table of the main command V.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "board/user_settings.h"

// The editor's working copy of the caller's choices, taken when the editor
// starts and written back when it ends.
extern ConferenceChoice working_choices[SETTINGS_CONFERENCES];

// C, L: the whole dialogue, from the delete question to the written-back copy.
void settings_editor();
// The dialogue for one conference: the method, its count and the pointer update,
// stored in working_choices[c].
void choose_conference_method(uint16_t c);
// V: the caller's stored choices as a table.
void view_settings();

// The editor's two file steps, each under the node lock: the copy taken from the
// caller's record, and the copy put back into the record as it is then on disk
// (only its choices are replaced).
void load_working_choices();
void store_working_choices();

// The editor's line for a stored choice ("You will receive all of the mail since
// last time."), and the viewer's "Extraction Method" text; both empty for a
// method byte the door never writes.
std::string choice_description(const ConferenceChoice& choice);
std::string choice_method_text(const ConferenceChoice& choice);

// The one-key yes/no question of the settings commands: the question sent, one key
// from the caller, upper case (a sysop's key at the console is no answer), echoed
// as a line ("Yes", "No" or the key itself); and whether a key answers it.
char yes_no_key(std::string_view question);
bool yes_or_no(char key);
