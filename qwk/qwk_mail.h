// The QWK mail packet <BBSID>.QWK, written as a stream into a ZIP archive:
// MESSAGES.DAT while the messages come (its first block, then each message's QWK
// header and its text blocks with E3h line ends), then one <nnn>.NDX for each
// conference with messages, PERSONAL.NDX, CONTROL.DAT, DOOR.ID and, for readers
// that use long fields, TOREADER.EXT. Only the index records (5 bytes a
// message) and the message being written stay in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qwk/zip_writer.h"
#include "records/packet_records.h"
#include "records/qwk_records.h"

// One conference as CONTROL.DAT lists it, and its TOREADER.EXT flags ("a": the
// caller takes it; "" gives a line without flags).
struct QwkConference {
  uint16_t number = 0;
  std::string name;
  std::string reader_flags;
};

// What the packet's text files say.
struct QwkPacketFacts {
  std::string board_name;                  // CONTROL.DAT line 1
  std::string sysop;                       // line 4, before ",Sysop"
  std::string bbs_id;                      // the board's codename, upper case, at most 8 characters
  std::string caller;                      // upper case
  std::vector<QwkConference> conferences;  // in the order to list them
  // DOOR.ID
  std::string door;
  std::string version;
  std::string system;
  bool mixed_case = false;  // MIXEDCASE = YES
  // CONTROLNAME, with CONTROLTYPE = ADD and DROP: the board carries out control
  // messages to this name ("": no control name and no control type).
  std::string control_name;
  bool reader_extensions = false;  // write TOREADER.EXT
};

// One conference's index records, in the packet's order.
struct QwkIndex {
  uint16_t conference = 0;
  std::string records;
};

struct QwkMail {
  ZipWriter zip;
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  uint32_t blocks = 0;    // blocks of MESSAGES.DAT so far (block 0 included)
  uint32_t messages = 0;  // messages so far
  std::vector<QwkIndex> indexes;
  std::string personal;
  // The message being written: its header, then its text blocks.
  bool in_message = false;
  std::string message;
};

// The packet's date and time as CONTROL.DAT writes them: MM-DD-YYYY,HH:MM:SS.
std::string qwk_date_time(uint16_t dos_date, uint16_t dos_time);
// The name of a conference's index: the number with leading zeros to three
// digits, then ".NDX".
std::string qwk_index_name(uint16_t conference);
// The packet header of the door's packets in QWK form: the same fields, the
// conference at 123-124 and the number within the packet at 125-126.
QwkMessageHeader qwk_header_of(const PacketHeader& header, uint16_t conference, uint16_t logical);

// Starts the archive and MESSAGES.DAT with its first block, identification.
bool qwk_mail_begin(QwkMail& mail, const ZipOutput& output, uint16_t dos_date, uint16_t dos_time,
                    std::string_view identification);
// A message: its header (its blocks field is set from the text written), then
// its text in any pieces of whole 128-byte blocks (a piece that ends within a
// block is padded with blanks). personal: addressed to the caller.
bool qwk_mail_message(QwkMail& mail, uint16_t conference, const PacketHeader& header,
                      bool personal);
bool qwk_mail_text(QwkMail& mail, const uint8_t* bytes, size_t size);
// Ends MESSAGES.DAT, writes the indexes and the text files, ends the archive.
bool qwk_mail_finish(QwkMail& mail, const QwkPacketFacts& facts);
// Lets the packet go unfinished.
void qwk_mail_abandon(QwkMail& mail);
