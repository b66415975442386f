// The reply upload command: receiving the caller's reply packet <codename>.REP
// into the node's work directory (through the protocol driver, or copied from
// the local disks at the local console), and the hand-off that has the outside
// archiver unpack it before the restarted door posts the replies. A QWK reply
// packet (a ZIP archive) needs no hand-off: it is read and posted at once.
#pragma once
#include <string>

// The S and U commands of the main prompt; on a restart with up<n> it posts the
// replies (post_replies) instead. The two reply formats are told apart by the
// packet's first bytes: a ZIP archive is a QWK reply, anything else goes to the
// archiver.
void upload_command();
// Writes sub<n>.bat (the unpacking line and the node batch file) and up<n>, and
// ends the door with close_door.
[[noreturn]] void start_upload_handoff();

// The reply packet's name in the work directory: work<n>\<codename>.REP.
std::string reply_packet_name();
