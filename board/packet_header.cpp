// The packet message header's conversions (see packet_header.h).
#include "board/packet_header.h"

#include <cstring>
#include <string_view>

#include "common/helpers.h"
#include "common/mbf.h"

namespace {

bool is_further_private(char status) {
  return status == '!' || status == '#' || status == '$' || status == '%' || status == '^';
}

}  // namespace

PacketHeader packet_header_of(const MessageHeader& s) {
  PacketHeader p;
  // The five further codes are folded into one here, so a status "!" leaves as STATUS_PRIVATE; any
  // other status passes unchanged.
  p.status = is_further_private(s.status) ? STATUS_PRIVATE : s.status;
  p.number.set(mbf_to_real(s.number));
  p.date = s.date;
  p.time = s.time;
  p.to = s.to;
  p.from = s.from;
  p.subject = s.subject;
  p.password = s.password;
  // This tests the converted p.status, not s.status, so a message that came in as "#" or "%" has
  // its password masked too.
  if (p.status == STATUS_PRIVATE || p.status == STATUS_PRIVATE_READ) p.password.set(password_mask);
  p.reference.set(mbf_to_real(s.reference));
  p.blocks.set(s.block_count);
  p.active = s.active_flag;
  p.origin_mark = s.origin_flag == 'N' ? PACKET_ORIGIN_MARK : uint8_t(' ');
  std::memset(p.kept_124, ' ', sizeof p.kept_124);
  return p;
}

MessageHeader message_header_of(const PacketHeader& p) {
  MessageHeader o;
  // The status is taken as it stands, so a round trip does not bring back a "!" that
  // packet_header_of folded.
  o.status = p.status;
  o.number = real_to_mbf(p.number.value());
  o.reference = real_to_mbf(p.reference.value());
  // Only the low eight bits are kept: 300 would give 44.
  o.block_count = uint8_t(p.blocks.value() & 0xFF);
  o.date = p.date;
  o.time = p.time;
  o.to = p.to;
  std::memset(o.kept_48, ' ', sizeof o.kept_48);
  o.from = p.from;
  o.subject = p.subject;
  o.password = p.password;
  // Set whatever p.active holds.
  o.active_flag = MESSAGE_ACTIVE;
  o.origin_flag = 'N';
  std::memset(o.kept_122, ' ', sizeof o.kept_122);  // nothing reads them
  return o;
}

void to_packet_header(uint8_t* block) {
  // The block is decoded into a separate record before encoding overwrites it, which lets source
  // and destination be the same bytes.
  encode_record(packet_header_of(decode_record<MessageHeader>(block)), block);
}

void to_base_header(uint8_t* block) {
  encode_record(message_header_of(decode_record<PacketHeader>(block)), block);
}
