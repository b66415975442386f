// The mail packet: building it from the caller's selection (the conference files
// and the list file in the work directory, the queue file queue.<n>, the message
// limit), the hand-off that has PKARC pack it (sub<n>.bat and down<n>), and the
// restart job that estimates the time, asks for a protocol, sends the packet with
// DSZ (or copies it for a caller at the local console) and moves the pointers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "board/user_settings.h"

// Names of the node's download files (W = work directory, C = codename, n = node).
std::string mail_packet_name();                         // W\C.ml
std::string list_file_name();                           // W\C.LST
std::string conference_file_name(uint16_t conference);  // W\C.c
std::string queue_file_name();                          // queue.n (in the door's directory)
// The first line of sub<n>.bat for packing (without its line end); the second
// starts the node batch file, "quill" + n.
std::string pack_command_line();  // "pkarc m W\C.ml W\C.*"

// Extracts the selected conferences into the work directory; returns when nothing
// was extracted (the work directory is emptied), otherwise ends the door for the
// hand-off and does not return.
void build_packet(SelectionList& list);
// Writes sub<n>.bat and down<n>, then close_door.
[[noreturn]] void start_download_handoff();
// The restart job: sends W\C.ml and, after a good transfer, records it and moves
// the pointers of queue.n.
void send_packet();
// Sends W\C.QWK, which build_packet has just written, the same way.
void send_qwk_packet();

// The minutes a packet of size bytes takes at the connect speed written in the
// text (its digits; 1920 counts as 9600): size / (speed div 10) seconds rounded,
// then / 60 rounded (halves away from zero). -1 when the speed gives fewer than
// one character per second.
int32_t transfer_minutes(uint32_t size, std::string_view connect_speed);
// True when a transfer of that estimate fits: 1.2 * minutes + 3 <= minutes left.
bool transfer_fits(int32_t minutes, int32_t minutes_left);
