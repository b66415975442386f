// The mail download command: the selection dialogue that asks, conference by
// conference, for a method, a count and the pointer update, and the command that
// either builds the packet from the answers or, on the restart after packing,
// sends the prepared packet.
#pragma once
#include <cstdint>

#include "board/user_settings.h"

// The D and R commands; on a restart with down<n> it sends the packet instead.
void download_command();
// Runs the dialogue and leaves the chosen entries in the (empty) list.
void select_mail(SelectionList& list);
// The conference test of the dialogue: the conference table's access rule with
// "already selected" inserted before the registration test (member lists are
// compared by whole lines). True when the conference may be chosen.
bool check_selection_access(const SelectionList& list, uint16_t c);
