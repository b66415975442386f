// The QWK mail packet written as a stream (see qwk_mail.h).
#include "qwk/qwk_mail.h"

#include <cstdio>

#include "common/mbf.h"

namespace {

// Streams MESSAGES.DAT into a ZIP archive and adds the index and text members after it. The order
// is begin, then for each message its header and its text, then finish. A message stays in memory
// until the next one starts or the packet finishes, because its header comes first and must hold
// the final block count. The running block count gives each index record its position, so a
// message has to be written out before the next is indexed.
constexpr size_t BLOCK = QWK_MESSAGE_HEADER_SIZE;
constexpr const char* CRLF = "\r\n";

template <typename Record>
void append_image(std::string& out, const Record& record) {
  uint8_t bytes[sizeof(Record)];
  encode_record(record, bytes);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

QwkIndexRecord index_record(uint32_t block, uint16_t conference) {
  QwkIndexRecord r;
  // The position is stored as a Microsoft Binary Format real. Only the conference's low byte fits
  // the record: 300 is stored as 44, while the message header carries the full number.
  r.header_block = real_to_mbf(double(block));
  r.conference_low = uint8_t(conference & 0xFF);
  return r;
}

std::string& index_of(QwkMail& mail, uint16_t conference) {
  // The swap changes the order of the list, and with it the order of the .NDX members, but not the
  // records within an index. The returned reference holds only until the next call, which may move
  // or reallocate the entries.
  if (mail.indexes.empty() || mail.indexes.back().conference != conference) {
    bool found = false;
    for (QwkIndex& x : mail.indexes)
      if (x.conference == conference) {
        // Keep the one being added to last, so the common case is one test.
        std::swap(x, mail.indexes.back());
        found = true;
        break;
      }
    if (!found) mail.indexes.push_back({conference, {}});
  }
  return mail.indexes.back().records;
}

// Writes the message collected so far: its header's blocks field counts what
// was written, so the file's blocks and the headers always agree.
bool end_message(QwkMail& mail) {
  // Nothing is pending before the first message or in a packet without messages, and that counts
  // as success.
  if (!mail.in_message) return true;
  mail.in_message = false;
  // Pads to a whole block with blanks: 300 bytes become 2 * 128 + 128 = 384, while 256 stay as
  // they are.
  if (mail.message.size() % BLOCK != 0)
    mail.message.resize(mail.message.size() / BLOCK * BLOCK + BLOCK, ' ');
  const size_t blocks = mail.message.size() / BLOCK;
  QwkMessageHeader h =
      decode_record<QwkMessageHeader>(reinterpret_cast<const uint8_t*>(mail.message.data()));
  // The count includes the header's own block, so the 384 bytes of the example give 3.
  h.blocks.set(double(blocks));
  encode_record(h, reinterpret_cast<uint8_t*>(mail.message.data()));
  mail.blocks += uint32_t(blocks);
  return zip_member_write(mail.zip, reinterpret_cast<const uint8_t*>(mail.message.data()),
                          mail.message.size());
}

// Readers find these values by line position, so the empty lines must stay. The message total is
// final only after the last message, which is why this text is made during finish.
std::string control_text(const QwkMail& mail, const QwkPacketFacts& facts) {
  std::string control;
  auto line = [&](const std::string& text) { control += text + CRLF; };
  line(facts.board_name);
  line("");
  line("");
  line(facts.sysop + ",Sysop");
  line("0," + facts.bbs_id);
  line(qwk_date_time(mail.dos_date, mail.dos_time));
  line(facts.caller);
  line("");
  line("0");
  line(std::to_string(mail.messages));
  // The format wants the number of conferences less one: three listed conferences give 2.
  line(std::to_string(int(facts.conferences.size()) - 1));
  for (const QwkConference& c : facts.conferences) {
    line(std::to_string(c.number));
    line(c.name);
  }
  line("HELLO");
  line("NEWS");
  line("GOODBYE");
  return control;
}

}  // namespace

std::string qwk_date_time(uint16_t dos_date, uint16_t dos_time) {
  char text[32];
  // DOS packs the year from 1980, month and day into 7, 4 and 5 bits, and the time into 5, 6 and 5
  // with seconds halved. A time of 6C3Dh gives 13:33:58, its low bits 29 being doubled.
  std::snprintf(text, sizeof text, "%02d-%02d-%04d,%02d:%02d:%02d", (dos_date >> 5) & 15,
                dos_date & 31, 1980 + (dos_date >> 9), dos_time >> 11, (dos_time >> 5) & 63,
                (dos_time & 31) * 2);
  return text;
}

std::string qwk_index_name(uint16_t conference) {
  char name[16];
  // Three digits are a minimum, not a limit: 7 gives 007.NDX and 1000 gives 1000.NDX.
  std::snprintf(name, sizeof name, "%03u.NDX", unsigned(conference));
  return name;
}

QwkMessageHeader qwk_header_of(const PacketHeader& h, uint16_t conference, uint16_t logical) {
  QwkMessageHeader q;
  q.status = h.status;
  q.number = h.number;
  q.date = h.date;
  q.time = h.time;
  q.to = h.to;
  q.from = h.from;
  q.subject = h.subject;
  q.password = h.password;
  q.reference = h.reference;
  // Provisional: end_message overwrites it with the count of blocks really collected.
  q.blocks = h.blocks;
  q.active = h.active;
  q.conference = conference;
  q.logical_number = logical;
  q.tag_line = ' ';
  return q;
}

bool qwk_mail_begin(QwkMail& mail, const ZipOutput& output, uint16_t dos_date, uint16_t dos_time,
                    std::string_view identification) {
  // Drops whatever an earlier packet left, so one QwkMail can serve for several packets in turn.
  qwk_mail_abandon(mail);
  mail.dos_date = dos_date;
  mail.dos_time = dos_time;
  // The identification block is counted ahead, which puts the first message's header at block 2 in
  // the index.
  mail.blocks = 1;
  mail.messages = 0;
  mail.indexes.clear();
  mail.personal.clear();
  mail.in_message = false;
  mail.message.clear();
  zip_begin(mail.zip, output, dos_date, dos_time);
  QwkFirstBlock first;
  first.text.set(identification);
  std::string bytes;
  append_image(bytes, first);
  return zip_member_begin(mail.zip, "MESSAGES.DAT") &&
         zip_member_write(mail.zip, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool qwk_mail_message(QwkMail& mail, uint16_t conference, const PacketHeader& header,
                      bool personal) {
  // The previous message goes out first; only then does mail.blocks cover it and give the right
  // position for this one.
  if (!end_message(mail)) return false;
  ++mail.messages;
  // If the first message took 3 blocks, blocks is now 1 + 3 = 4 and this header is block 5.
  const QwkIndexRecord r = index_record(mail.blocks + 1, conference);  // 1-based
  append_image(index_of(mail, conference), r);
  if (personal) append_image(mail.personal, r);
  mail.message.clear();
  append_image(mail.message, qwk_header_of(header, conference, uint16_t(mail.messages)));
  mail.in_message = true;
  return !mail.zip.failed;
}

bool qwk_mail_text(QwkMail& mail, const uint8_t* bytes, size_t size) {
  if (!mail.in_message) return false;
  // Only collects: padding happens once, at the end of the message, so a piece ending inside a
  // block is continued by the next. Write failures show up at the next message or at finish.
  mail.message.append(reinterpret_cast<const char*>(bytes), size);
  return true;
}

bool qwk_mail_finish(QwkMail& mail, const QwkPacketFacts& facts) {
  // The last message is still in memory here and must be written before its member is closed.
  if (!end_message(mail) || !zip_member_end(mail.zip)) {
    zip_abandon(mail.zip);
    return false;
  }
  for (const QwkIndex& x : mail.indexes)
    if (!zip_add_member(mail.zip, qwk_index_name(x.conference), x.records)) break;
  if (!mail.personal.empty()) zip_add_member(mail.zip, "PERSONAL.NDX", mail.personal);
  zip_add_member(mail.zip, "CONTROL.DAT", control_text(mail, facts));
  std::string door_id;
  door_id += "DOOR = " + facts.door + CRLF;
  door_id += "VERSION = " + facts.version + CRLF;
  door_id += "SYSTEM = " + facts.system + CRLF;
  if (!facts.control_name.empty()) {
    door_id += "CONTROLNAME = " + facts.control_name + CRLF;
    door_id += std::string("CONTROLTYPE = ADD") + CRLF;
    door_id += std::string("CONTROLTYPE = DROP") + CRLF;
  }
  if (facts.mixed_case) door_id += std::string("MIXEDCASE = YES") + CRLF;
  zip_add_member(mail.zip, "DOOR.ID", door_id);
  if (facts.reader_extensions) {
    std::string areas;
    // Flags "a" for conference 5 give "AREA 5 a"; without flags the line is "AREA 5".
    for (const QwkConference& c : facts.conferences)
      areas += "AREA " + std::to_string(c.number) +
               (c.reader_flags.empty() ? "" : " " + c.reader_flags) + CRLF;
    zip_add_member(mail.zip, "TOREADER.EXT", areas);
  }
  return zip_finish(mail.zip);
}

void qwk_mail_abandon(QwkMail& mail) {
  zip_abandon(mail.zip);
  mail.in_message = false;
  // Swapping with an empty string gives the memory back, which clear() need not do. The counters
  // and indexes stay until the next begin.
  std::string().swap(mail.message);
}
