// quillmail's commands: each reads its input, checks it whole, and either gives
// its output (text for standard output, or a file written complete) or one line
// saying what is wrong, leaving no output file behind.
#pragma once
#include <string>
#include <vector>

// list PACKET: each conference with its message count, then one line per
// message (number, date, time, from, to, subject, private mark); for a reply
// packet also its kill requests.
bool list_command(const std::string& packet, std::string& out, std::string& error);

// read PACKET CONF NUMBER: one message as UTF-8 text, its header lines, a blank
// line and its body. NUMBER is the number in the header, or #k for the k-th
// message of the conference.
bool read_command(const std::string& packet, const std::string& conference,
                  const std::string& number, std::string& out, std::string& error);

// to-qwk PACKET.ML OUT.QWK: the QWK mail packet for the caller.
struct ToQwkOptions {
  std::string caller;
  std::string names_file;  // "" for none
  std::string board;       // "" for the codename
};
bool to_qwk_command(const std::string& packet, const std::string& out_path,
                    const ToQwkOptions& options, std::string& error);

// from-qwk REPLY.REP OUT.REP: the door's reply packet for a QWK reply packet.
bool from_qwk_command(const std::string& qwk_reply, const std::string& out_path,
                      std::string& error);

// kill OUT.REP CONF NUMBER...: adds kill requests to a reply packet.
bool kill_command(const std::string& reply_packet, const std::string& conference,
                  const std::vector<std::string>& numbers, std::string& error);
