// Reading QWK reply packets (see qwk_reply.h).
#include "qwk/qwk_reply.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/helpers.h"
#include "pc/cp437.h"
#include "records/qwk_records.h"

namespace {

constexpr size_t BLOCK = QWK_MESSAGE_HEADER_SIZE;
// Text lines end with this byte.
constexpr char LINE_END = char(0xE3);
// Taken from the subject but applied by set_field to the To and From fields as well, so the three
// must keep one common width.
constexpr size_t FIELD_WIDTH = decltype(PacketHeader::subject)::width;

// The length of the UTF-8 sequence at text[at] and its character; 0 when no
// valid sequence starts there, 1 for a byte below 80h. cut: set when the text
// ends inside an otherwise valid sequence.
size_t utf8_sequence(std::string_view text, size_t at, uint32_t& code, bool& cut) {
  cut = false;
  const uint8_t b = uint8_t(text[at]);
  if (b < 0x80) {
    code = b;
    return 1;
  }
  size_t n = 0;
  uint32_t least = 0;
  // C0h and C1h are left out because they could only lead a two-byte form of a character below
  // 80h; 80h to BFh are continuation bytes and cannot start a sequence.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, code = b & 0x1Fu, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, code = b & 0x0Fu, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, code = b & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if (at + k >= text.size()) {
      // Reached only when the bytes before the end were proper continuation bytes, so a caller can
      // tell a shortened field from plain code page 437 text.
      cut = true;
      return 0;
    }
    const uint8_t c = uint8_t(text[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC the code goes 2h, 82h, 20ACh, the euro
    // sign.
    code = (code << 6) | (c & 0x3Fu);
  }
  // Refuses characters written longer than needed (E0 80 AF would give 2Fh, below 800h),
  // surrogates, and values past Unicode's end (F4 90 80 80 would give 110000h).
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// The code page 437 byte of a character from 80h on; 0 when it has none.
uint8_t cp437_byte(uint32_t code) {
  // Built once, at the first call, by reversing cp437_unicode for the upper half of the code page.
  static const std::map<uint32_t, uint8_t> table = [] {
    std::map<uint32_t, uint8_t> t;
    // emplace keeps the first entry for a character, so if two bytes stood for the same one the
    // lower byte would win.
    for (unsigned b = 0x80; b <= 0xFF; ++b) t.emplace(cp437_unicode(uint8_t(b)), uint8_t(b));
    t.emplace(0xA0, 0xFF);  // the no-break space
    return t;
  }();
  const auto it = table.find(code);
  // 0 can mean "none" because the values in the table run from 80h to FFh.
  return it == table.end() ? 0 : it->second;
}

// The pieces of a text between its line ends, each checked on its own: the line
// end byte also starts UTF-8 sequences of three bytes.
template <typename Piece>
void for_each_line(std::string_view text, Piece piece) {
  // Calls piece at least once, even for an empty text. A text that closes with a line end gives
  // one more, empty piece with the flag false, so a caller that adds the line end back only on
  // true rebuilds the text exactly.
  size_t at = 0;
  for (;;) {
    const size_t end = text.find(LINE_END, at);
    piece(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at),
          end != std::string_view::npos);
    if (end == std::string_view::npos) return;
    at = end + 1;
  }
}

// The result is at most as long as the input, since a sequence of several bytes shrinks to one;
// line ends are copied unconverted and their number stays the same.
std::string text_to_cp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_line(text, [&](std::string_view line, bool ended) {
    out += qwk_utf8_to_cp437(line);
    if (ended) out += LINE_END;
  });
  return out;
}

// Whether every sequence of the text is valid UTF-8 (cut_end: one cut off at
// the end counts as valid), and whether one of them has two bytes or more.
void utf8_scan(std::string_view text, bool cut_end, bool& valid, bool& multibyte) {
  // The two flags are only ever moved one way, valid to false and multibyte to true. The caller
  // sets them to true and false first and can then run several texts through the same pair.
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    bool cut = false;
    const size_t n = utf8_sequence(text, at, code, cut);
    if (n == 0) {
      // A cut sequence that is let through does not set multibyte: half a character alone is no
      // sign that a text is UTF-8.
      if (!(cut && cut_end)) valid = false;
      return;
    }
    if (n > 1) multibyte = true;
    at += n;
  }
}

// A sequence broken off by a line end or by the end of the text counts as invalid here, unlike one
// at the end of a header field.
void text_utf8_scan(std::string_view text, bool& valid, bool& multibyte) {
  for_each_line(text,
                [&](std::string_view line, bool) { utf8_scan(line, false, valid, multibyte); });
}

// The values of the long field lines at the top of a text, taken out of it with
// the one empty line after them; false when there are none.
struct LongFields {
  // An empty string stands both for a line that was absent and for one with nothing after its
  // prefix; set_field treats the two alike.
  std::string to, from, subject;
};
// With | for the line end, "To: Ann|Subject: Hi||Body" gives to "Ann" and subject "Hi" and leaves
// "Body". The lines may come in any order, and of two with the same prefix the later one counts.
bool take_long_fields(std::string& text, LongFields& fields) {
  size_t at = 0;
  bool took = false;
  for (;;) {
    const size_t end = text.find(LINE_END, at);
    // A last line without a line end is not taken as a field, even if it has the right prefix.
    if (end == std::string::npos) break;
    const std::string_view line(text.data() + at, end - at);
    std::string* value = nullptr;
    size_t prefix = 0;
    for (auto [name, field] : {std::pair{"To: ", &fields.to}, std::pair{"From: ", &fields.from},
                               std::pair{"Subject: ", &fields.subject}}) {
      const std::string_view n(name);
      // The comparison is exact, with case and the blank after the colon. The prefixes differ in
      // their first letter, so at most one of them matches.
      if (line.substr(0, n.size()) == n) value = field, prefix = n.size();
    }
    // The first line without a known prefix ends the run, so a "To: " further down in the body
    // stays part of the message.
    if (!value) break;
    *value = trim_right(line.substr(prefix));
    at = end + 1;
    took = true;
  }
  if (!took) return false;
  // One empty line is the separator and goes too; a second one belongs to the reply.
  if (at < text.size() && text[at] == LINE_END) ++at;
  // Erased in one go after the loop, since the line views point into this string while it runs.
  text.erase(0, at);
  return true;
}

// An empty value leaves the header's own field standing. A longer one is cut by bytes, so
// convert_reply converts the text before it takes the fields out: a cut then cannot fall inside a
// converted character.
template <size_t N>
void set_field(BlankText<N>& field, const std::string& value) {
  if (!value.empty()) field.set(value.substr(0, FIELD_WIDTH));
}

// The reply's text and fields in the board's form (see qwk_reply.h).
void convert_reply(QwkReply& reply, bool marked_utf8) {
  // The header is changed in place, while the text is worked on in a copy so that it can be
  // compared with the original.
  PacketHeader& h = reply.header;
  // Text and fields are judged together: one invalid sequence in any of them makes the whole reply
  // count as code page 437, unless HEADERS.DAT marks it. Plain ASCII stays valid without multibyte
  // and is not converted.
  bool valid = true, multibyte = false;
  text_utf8_scan(reply.text, valid, multibyte);
  // A field may end in a sequence that the reader's cut to 25 bytes split.
  for (const std::string& field : {h.to.trimmed(), h.from.trimmed(), h.subject.trimmed()})
    utf8_scan(field, true, valid, multibyte);
  bool changed = false;
  std::string text = reply.text;
  if (marked_utf8 || (valid && multibyte)) {
    // The true drops a character cut off at the field's end, which would otherwise leave stray
    // bytes there.
    h.to.set(qwk_utf8_to_cp437(h.to.trimmed(), true));
    h.from.set(qwk_utf8_to_cp437(h.from.trimmed(), true));
    h.subject.set(qwk_utf8_to_cp437(h.subject.trimmed(), true));
    text = text_to_cp437(text);
    // Conversion may touch the header fields alone; the text then keeps its blocks and its padding
    // as they came.
    changed = text != reply.text;
  }
  LongFields fields;
  if (take_long_fields(text, fields)) {
    set_field(h.to, fields.to);
    set_field(h.from, fields.from);
    set_field(h.subject, fields.subject);
    changed = true;
  }
  if (!changed) return;
  // Whole blocks again, the last one padded with blanks.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  // Rounds up to full blocks: 130 bytes become (130 + 127) / 128 = 2 blocks, 256 bytes. A text
  // left empty stays at 0 bytes.
  text.resize((text.size() + BLOCK - 1) / BLOCK * BLOCK, ' ');
  reply.text = std::move(text);
  // The count includes the header's own block, so 256 bytes of text give 3.
  h.blocks.set(double(1 + reply.text.size() / BLOCK));
}

// Copies the fields as they stand, before any conversion. The conference is not among them;
// QwkReply carries it beside the header.
PacketHeader packet_header(const QwkMessageHeader& q) {
  PacketHeader h;
  h.status = q.status;
  h.number = q.number;
  h.date = q.date;
  h.time = q.time;
  h.to = q.to;
  h.from = q.from;
  h.subject = q.subject;
  h.password = q.password;
  h.reference = q.reference;
  h.blocks = q.blocks;
  h.active = PACKET_ACTIVE;
  h.origin_mark = ' ';
  std::fill(std::begin(h.kept_124), std::end(h.kept_124), ' ');
  return h;
}

// Knows capitals only, so callers put the ID in upper case first.
bool id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The reply file <BBSID>.MSG, read as it is inflated.
struct MsgReader {
  std::string codename;  // "" : any
  QwkReplyLimits limits;
  QwkReplyOutput output;
  std::set<uint64_t> utf8_offsets;  // header offsets HEADERS.DAT marks
  // Comes from the size in the archive's directory, so a reply's length can be checked before its
  // blocks have arrived.
  uint64_t total_blocks = 0;
  std::string what;  // the member's name for the words of a fault

  // Holds bytes received but not yet used, at most an unfinished block or reply once take has
  // returned true.
  std::string pending;
  size_t consumed = 0;  // of pending
  uint64_t block = 0;   // the block pending[consumed] starts
  bool have_id = false;
  std::string bbs_id;
  std::map<uint16_t, size_t> per_conference;
  // Counts mail only; control messages are in controls and do not use up the limits.
  size_t replies = 0;
  std::vector<QwkAreaChange> controls;
  // Kept here because the extractor's callback has no way to pass a reason; read_qwk_reply picks
  // it up afterwards.
  std::string error;

  bool first_block(const uint8_t* bytes) {
    const QwkFirstBlock first = decode_record<QwkFirstBlock>(bytes);
    const std::string text = first.text.text();
    if (!codename.empty()) {
      const std::string id = upper_case(text.substr(0, text.find(' ')));
      // The character after the codename must not continue an ID: for ABC, block 0 may start with
      // "ABC" or "ABC," but not with "ABCD".
      if (id.compare(0, codename.size(), codename) != 0 ||
          (id.size() > codename.size() && id_character(id[codename.size()]))) {
        error = what + " is not for this board: its block 0 does not start with " + codename;
        return false;
      }
      bbs_id = codename;
      return true;
    }
    // Without a given codename the whole trimmed block must be the ID, since there is nothing to
    // compare a beginning with.
    const std::string id = upper_case(first.text.trimmed());
    if (id.empty() || id.size() > 8 || !std::all_of(id.begin(), id.end(), id_character)) {
      error = what + ": the BBS ID '" + trim_right(text.substr(0, 16)) +
              "' is not a board's codename (1 to 8 letters or digits)";
      return false;
    }
    bbs_id = id;
    return true;
  }

  // One reply of n blocks at bytes.
  bool reply(const uint8_t* bytes, uint64_t n) {
    const QwkMessageHeader q = decode_record<QwkMessageHeader>(bytes);
    const std::string name =
        "reply " + std::to_string(replies + 1) + " (block " + std::to_string(block) + ")";
    // The conference: the number field, else the binary field (readers set both).
    const bool has_digits = std::any_of(std::begin(q.number.chars), std::end(q.number.chars),
                                        [](char c) { return c >= '0' && c <= '9'; });
    // The binary field goes through uint16_t so that a high value is reported as a large number
    // and not as a negative one.
    const long conference = has_digits ? long(q.number.value()) : long(uint16_t(q.conference));
    // Checked before the casts to uint16_t below, which would otherwise fold a large number into a
    // valid conference.
    if (conference < 0 || conference > QWK_HIGHEST_REPLY_CONFERENCE) {
      error = what + ": " + name + " goes to conference " + std::to_string(conference) +
              "; the board's conferences go up to " + std::to_string(QWK_HIGHEST_REPLY_CONFERENCE);
      return false;
    }
    // A control message: ADD or DROP to the control name, in its conference.
    const std::string subject = upper_case(q.subject.trimmed());
    // Tested before the counting, so a control message neither counts as a reply nor reaches the
    // output.
    if (!limits.control_name.empty() &&
        upper_case(q.to.trimmed()) == upper_case(limits.control_name) &&
        (subject == "ADD" || subject == "DROP")) {
      controls.push_back(
          {uint16_t(conference), subject == "ADD" ? QwkAreaMode::all_mail : QwkAreaMode::drop});
      return true;
    }
    // Counted first, then compared: with a limit of 10000 the 10001st reply is the one refused.
    if (++replies > limits.packet_replies) {
      error = what + " holds more than " + std::to_string(limits.packet_replies) +
              " replies, the most one packet may hold";
      return false;
    }
    if (++per_conference[uint16_t(conference)] > limits.conference_replies) {
      error = what + " holds more than " + std::to_string(limits.conference_replies) +
              " replies to conference " + std::to_string(conference) +
              ", the most one packet may hold for one conference";
      return false;
    }
    QwkReply r;
    r.conference = uint16_t(conference);
    r.header = packet_header(q);
    // The header takes one of the n blocks; a reply with n = 1 has an empty text.
    r.text.assign(reinterpret_cast<const char*>(bytes) + BLOCK, size_t(n - 1) * BLOCK);
    // HEADERS.DAT names a reply by the byte offset of its header in the .MSG file: the reply at
    // block 1 is at 128, section [80].
    convert_reply(r, utf8_offsets.count(block * BLOCK) > 0);
    return output.reply(output.context, r, error);
  }

  bool take(const uint8_t* data, size_t size) {
    // The extractor's pieces end anywhere, also inside a header, so what is left of the last piece
    // is joined with the new one before blocks are counted.
    pending.append(reinterpret_cast<const char*>(data), size);
    for (;;) {
      const size_t left = pending.size() - consumed;
      const uint8_t* at = reinterpret_cast<const uint8_t*>(pending.data()) + consumed;
      if (left < BLOCK) break;
      uint64_t n = 1;
      if (!have_id) {
        if (!first_block(at)) return false;
        have_id = true;
      } else {
        const QwkMessageHeader q = decode_record<QwkMessageHeader>(at);
        const long announced = q.blocks.value();
        const std::string name =
            "reply " + std::to_string(replies + 1) + " (block " + std::to_string(block) + ")";
        // Also keeps the loop moving: a count of 0 would leave consumed where it is and read the
        // same header again.
        if (announced < 1) {
          error = what + " is damaged: " + name + " has no block count";
          return false;
        }
        n = uint64_t(announced);
        // Compared before n is multiplied, so the product below stays within the file's size. As
        // the extractor holds the member to its stated size, a successful read leaves nothing over
        // in pending.
        if (n > total_blocks - block) {
          error = what + " is damaged: " + name + " announces " + std::to_string(n) +
                  " blocks, the file ends after " + std::to_string(total_blocks - block);
          return false;
        }
        // The rest of the reply has yet to come; its header is simply decoded again at the next
        // call.
        if (left < n * BLOCK) break;
        if (!reply(at, n)) return false;
      }
      consumed += size_t(n * BLOCK);
      block += n;
    }
    // Dropped once per call, not after each reply, which would move the remaining bytes every
    // time.
    pending.erase(0, consumed);
    consumed = 0;
    return true;
  }
};

// Fits MsgReader to the extractor's plain function pointer; context must be a MsgReader.
bool take_msg(void* context, const uint8_t* data, size_t size) {
  return static_cast<MsgReader*>(context)->take(data, size);
}

// Collects a whole member in memory, which the bound on the archive's stated sizes keeps limited.
bool take_text(void* context, const uint8_t* data, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
  return true;
}

// The header offsets HEADERS.DAT marks "Utf8: yes": sections "[offset]" in
// hexadecimal, keys "Key: value" or "Key=value".
std::set<uint64_t> utf8_sections(const std::string& text) {
  // For example "[80]" followed by "Utf8: yes" puts 128 in the set.
  std::set<uint64_t> marked;
  bool in_section = false;
  uint64_t offset = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line[0] == '[') {
      // A missing ']' gives an empty string here, which then counts as no section.
      std::string hex =
          line.substr(1, line.find(']') == std::string::npos ? 0 : line.find(']') - 1);
      if (hex.size() > 2 && (hex.compare(0, 2, "0x") == 0 || hex.compare(0, 2, "0X") == 0))
        hex.erase(0, 2);
      // Twelve hex digits are 48 bits, so stoull cannot overflow. A malformed heading closes the
      // section before it, so that its keys are not credited to the earlier offset.
      in_section = !hex.empty() && hex.size() <= 12 &&
                   hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
      offset = in_section ? std::stoull(hex, nullptr, 16) : 0;
      continue;
    }
    const size_t cut = line.find_first_of(":=");
    if (!in_section || cut == std::string::npos) continue;
    const std::string key = upper_case(trim_right(line.substr(0, cut)));
    std::string value = line.substr(cut + 1);
    // For a value of blanks only, or none, find_first_not_of gives npos and min turns that into
    // the full length.
    value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
    const std::string v = upper_case(value);
    if (key == "UTF8" && (v == "YES" || v == "TRUE" || v == "1")) marked.insert(offset);
  }
  return marked;
}

// The lines "AREA <number> <mode>" of TODOOR.EXT.
void area_lines(const std::string& text, std::vector<QwkAreaChange>& changes) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> words;
    for (size_t w = 0; w < line.size();) {
      // The carriage return counts as a blank, so lines ending in CR LF need no trimming of their
      // own.
      const size_t start = line.find_first_not_of(" \t\r", w);
      if (start == std::string::npos) break;
      const size_t stop = std::min(line.size(), line.find_first_of(" \t\r", start));
      words.push_back(line.substr(start, stop - start));
      w = stop;
    }
    // Five digits at most keep stol in range, even where long has 32 bits. Lines that do not fit
    // are passed over without an error, and words after the third are ignored.
    if (words.size() < 3 || upper_case(words[0]) != "AREA" || words[1].size() > 5 ||
        words[1].find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long number = std::stol(words[1]);
    if (number > QWK_HIGHEST_REPLY_CONFERENCE) continue;
    const std::string& mode = words[2];
    QwkAreaChange change{uint16_t(number), QwkAreaMode::drop};
    // Case matters for the mode, though not for the word AREA.
    if (mode == "D") {
      change.mode = QwkAreaMode::drop;
    } else if (mode == "a" || mode == "g") {
      change.mode = QwkAreaMode::all_mail;
    } else if (mode == "p") {
      change.mode = QwkAreaMode::own_mail;
    } else {
      continue;
    }
    changes.push_back(change);
  }
}

// The reply file among the archive's members: <wanted>.MSG, or with wanted ""
// the one .MSG member there is; it must hold whole blocks. nullptr, with the
// fault in error, when there is none such.
const ZipMember* find_reply_member(const std::vector<ZipMember>& members, const std::string& wanted,
                                   std::string& error) {
  // The result points into members, so the vector must stay alive and unchanged while it is used.
  const ZipMember* msg = nullptr;
  if (!wanted.empty()) {
    msg = zip_find_member(members, wanted + ".MSG");
    if (!msg) {
      error = "holds no " + wanted + ".MSG";
      return nullptr;
    }
  } else {
    for (const ZipMember& m : members) {
      const std::string n = upper_case(m.name);
      // The length test comes first: it keeps the subtraction from wrapping and demands at least
      // one character before the extension.
      if (n.size() <= 4 || n.compare(n.size() - 4, 4, ".MSG") != 0) continue;
      if (msg) {
        error = "holds two reply files, " + msg->name + " and " + m.name;
        return nullptr;
      }
      msg = &m;
    }
    if (!msg) {
      error = "holds no <BBSID>.MSG reply file";
      return nullptr;
    }
  }
  // Refusing size 0 ensures that there is a block 0 to read the ID from.
  if (msg->size == 0 || msg->size % BLOCK != 0) {
    error = msg->name + " is damaged: " + std::to_string(msg->size) +
            " bytes are not whole 128-byte blocks";
    return nullptr;
  }
  return msg;
}

}  // namespace

// Plain ASCII gives false: it is valid, but reads the same in both encodings and needs no
// conversion.
bool qwk_is_utf8(std::string_view text, bool cut_end) {
  bool valid = true, multibyte = false;
  utf8_scan(text, cut_end, valid, multibyte);
  return valid && multibyte;
}

std::string qwk_utf8_to_cp437(std::string_view text, bool cut_end) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    bool cut = false;
    const size_t n = utf8_sequence(text, at, code, cut);
    if (n == 0 && cut && cut_end) break;
    // Bytes below 80h and bytes that start no valid sequence are both copied singly, and decoding
    // starts afresh at the next byte.
    if (n <= 1) {
      out += text[at++];
      continue;
    }
    const uint8_t b = cp437_byte(code);
    out += b ? char(b) : '?';
    at += n;
  }
  return out;
}

bool read_qwk_reply(const ZipSource& source, const std::string& codename,
                    const QwkReplyLimits& limits, const QwkReplyOutput& output,
                    QwkReplyPacket& packet, std::string& error) {
  packet = QwkReplyPacket{};
  std::vector<ZipMember> members;
  if (!zip_read_members(source, limits.zip, members, error)) return false;
  const std::string wanted = upper_case(codename);
  const ZipMember* msg = find_reply_member(members, wanted, error);
  if (!msg) return false;

  MsgReader reader;
  if (const ZipMember* todoor = zip_find_member(members, "TODOOR.EXT")) {
    std::string text;
    if (!zip_extract_member(source, *todoor, {take_text, &text}, error)) return false;
    area_lines(text, packet.changes);
  }
  if (const ZipMember* headers = zip_find_member(members, "HEADERS.DAT")) {
    std::string text;
    if (!zip_extract_member(source, *headers, {take_text, &text}, error)) return false;
    reader.utf8_offsets = utf8_sections(text);
  }
  reader.codename = wanted;
  reader.limits = limits;
  reader.output = output;
  reader.total_blocks = msg->size / BLOCK;
  reader.what = msg->name;
  if (!zip_extract_member(source, *msg, {take_msg, &reader}, error)) {
    // The extractor leaves error empty when the callback refused the data; the reason is then in
    // the reader.
    if (error.empty()) error = reader.error;
    return false;
  }
  // Filled in only now, when the member's size and CRC have been found right.
  packet.bbs_id = reader.bbs_id;
  packet.member = msg->name;
  packet.dos_date = msg->dos_date;
  packet.dos_time = msg->dos_time;
  packet.replies = reader.replies;
  packet.changes.insert(packet.changes.end(), reader.controls.begin(), reader.controls.end());
  return true;
}
