// Encode and decode of PCBoard's records, byte by byte in little-endian order.
#include "runtime/pcboard_records.h"

#include <cstring>

namespace {

// A little cursor over a record's bytes; every field is taken in file order.
struct Reader {
  const uint8_t* p;
  void bytes(void* out, size_t n) {
    std::memcpy(out, p, n);
    p += n;
  }
  uint8_t u8() { return *p++; }
  uint16_t u16() {
    uint16_t v = uint16_t(p[0] | (p[1] << 8));
    p += 2;
    return v;
  }
  int16_t i16() { return int16_t(u16()); }
  MbfSingle single() {
    MbfSingle v = read_mbf_single(p);
    p += 4;
    return v;
  }
  MbfDouble dbl() {
    MbfDouble v = read_mbf_double(p);
    p += 8;
    return v;
  }
};

struct Writer {
  uint8_t* p;
  void bytes(const void* in, size_t n) {
    std::memcpy(p, in, n);
    p += n;
  }
  void u8(uint8_t v) { *p++ = v; }
  void u16(uint16_t v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t(v >> 8);
    p += 2;
  }
  void i16(int16_t v) { u16(uint16_t(v)); }
  void single(const MbfSingle& v) {
    write_mbf_single(v, p);
    p += 4;
  }
  void dbl(const MbfDouble& v) {
    write_mbf_double(v, p);
    p += 8;
  }
};

}  // namespace

void decode_pcboard_sys(const uint8_t* bytes, PcboardSys& s) {
  Reader r{bytes};
  r.bytes(s.display_flag, 2);
  r.bytes(s.printer_flag, 2);
  r.bytes(s.page_bell_flag, 2);
  r.bytes(s.alarm_flag, 2);
  s.sysop_next = char(r.u8());
  r.bytes(s.kept_9, 2);
  s.graphics_mode = char(r.u8());
  s.kept_12 = r.u8();
  r.bytes(s.dte_speed, 5);
  r.bytes(s.connect_speed, 5);
  s.user_record = r.u16();
  r.bytes(s.first_name, 15);
  r.bytes(s.kept_40, 12);
  s.logon_minute = r.u16();
  s.minutes_added = r.i16();
  r.bytes(s.logon_time, 5);
  s.time_allowed = r.i16();
  r.bytes(s.kept_63, 2);
  s.current_conference = r.u8();
  r.bytes(s.kept_66, 10);
  s.minutes_granted = r.i16();
  s.minutes_credit = r.i16();
  r.bytes(s.kept_80, 4);
  r.bytes(s.full_name, 25);
  s.minutes_remaining = r.i16();
  s.node_number = r.u8();
  r.bytes(s.kept_112, 16);
}

void encode_pcboard_sys(const PcboardSys& s, uint8_t* bytes) {
  Writer w{bytes};
  w.bytes(s.display_flag, 2);
  w.bytes(s.printer_flag, 2);
  w.bytes(s.page_bell_flag, 2);
  w.bytes(s.alarm_flag, 2);
  w.u8(uint8_t(s.sysop_next));
  w.bytes(s.kept_9, 2);
  w.u8(uint8_t(s.graphics_mode));
  w.u8(s.kept_12);
  w.bytes(s.dte_speed, 5);
  w.bytes(s.connect_speed, 5);
  w.u16(s.user_record);
  w.bytes(s.first_name, 15);
  w.bytes(s.kept_40, 12);
  w.u16(s.logon_minute);
  w.i16(s.minutes_added);
  w.bytes(s.logon_time, 5);
  w.i16(s.time_allowed);
  w.bytes(s.kept_63, 2);
  w.u8(s.current_conference);
  w.bytes(s.kept_66, 10);
  w.i16(s.minutes_granted);
  w.i16(s.minutes_credit);
  w.bytes(s.kept_80, 4);
  w.bytes(s.full_name, 25);
  w.i16(s.minutes_remaining);
  w.u8(s.node_number);
  w.bytes(s.kept_112, 16);
}

void decode_users_record(const uint8_t* bytes, UsersRecord& u) {
  Reader r{bytes};
  r.bytes(u.user_name, 25);
  r.bytes(u.city, 24);
  r.bytes(u.password, 12);
  r.bytes(u.data_phone, 13);
  r.bytes(u.voice_phone, 13);
  r.bytes(u.last_date_on, 6);
  r.bytes(u.last_time_on, 5);
  r.bytes(u.kept_98, 9);
  u.security = r.u8();
  u.times_on = r.u16();
  u.page_length = r.u8();
  u.uploads = r.u16();
  u.downloads = r.u16();
  u.daily_bytes = r.dbl();
  r.bytes(u.comment1, 30);
  r.bytes(u.comment2, 30);
  u.minutes_today = r.i16();
  r.bytes(u.expiry_date, 6);
  r.bytes(u.kept_191, 2);
  r.bytes(u.conference_bits, 5);
  r.bytes(u.kept_198, 10);
  u.bytes_down = r.dbl();
  u.bytes_up = r.dbl();
  u.kept_224 = r.u8();
  for (MbfSingle& m : u.last_read_messages) m = r.single();
  r.bytes(u.kept_385, 9);
  u.scratch_number = r.u8();
  r.bytes(u.kept_395, 5);
}

void encode_users_record(const UsersRecord& u, uint8_t* bytes) {
  Writer w{bytes};
  w.bytes(u.user_name, 25);
  w.bytes(u.city, 24);
  w.bytes(u.password, 12);
  w.bytes(u.data_phone, 13);
  w.bytes(u.voice_phone, 13);
  w.bytes(u.last_date_on, 6);
  w.bytes(u.last_time_on, 5);
  w.bytes(u.kept_98, 9);
  w.u8(u.security);
  w.u16(u.times_on);
  w.u8(u.page_length);
  w.u16(u.uploads);
  w.u16(u.downloads);
  w.dbl(u.daily_bytes);
  w.bytes(u.comment1, 30);
  w.bytes(u.comment2, 30);
  w.i16(u.minutes_today);
  w.bytes(u.expiry_date, 6);
  w.bytes(u.kept_191, 2);
  w.bytes(u.conference_bits, 5);
  w.bytes(u.kept_198, 10);
  w.dbl(u.bytes_down);
  w.dbl(u.bytes_up);
  w.u8(u.kept_224);
  for (const MbfSingle& m : u.last_read_messages) w.single(m);
  w.bytes(u.kept_385, 9);
  w.u8(u.scratch_number);
  w.bytes(u.kept_395, 5);
}

void encode_caller_log_record(const CallerLogRecord& record, uint8_t* bytes) {
  Writer w{bytes};
  w.bytes(record.text, 62);
  w.u8(uint8_t(record.cr));
  w.u8(uint8_t(record.lf));
}

CallerLogRecord make_caller_log_record(std::string_view text) {
  CallerLogRecord record;
  set_field_text(record.text, sizeof record.text, text);
  record.cr = 13;
  record.lf = 10;
  return record;
}

PcboardSys blank_pcboard_sys() {
  uint8_t bytes[PCBOARD_SYS_SIZE];
  std::memset(bytes, ' ', sizeof bytes);
  PcboardSys sys;
  decode_pcboard_sys(bytes, sys);
  std::memcpy(sys.display_flag, "-1", 2);
  std::memcpy(sys.dte_speed, "19200", 5);
  std::memcpy(sys.connect_speed, "Local", 5);
  return sys;
}

void set_field_text(char* field, size_t width, std::string_view text) {
  size_t n = text.size() < width ? text.size() : width;
  if (n > 0) std::memcpy(field, text.data(), n);
  if (n < width) std::memset(field + n, ' ', width - n);
}

std::string field_text(const char* field, size_t width) { return std::string(field, width); }

std::string field_text_trimmed(const char* field, size_t width) {
  size_t n = width;
  while (n > 0 && uint8_t(field[n - 1]) <= ' ') --n;
  return std::string(field, n);
}

void set_flag(char* flag, bool on) { std::memcpy(flag, on ? "-1" : " 0", 2); }

bool flag_on(const char* flag) { return flag[0] == '-'; }

bool pcboard_sys_no_caller(const PcboardSys& sys) {
  uint8_t low = uint8_t(sys.user_record & 0xFF);
  uint8_t high = uint8_t(sys.user_record >> 8);
  return (low == ' ' && high == ' ') || (low == '-' && high == '1');
}

void encode_pcboard_dat(const PcboardDat& d, std::vector<std::string>& lines) {
  if (lines.size() < size_t(PCBOARD_DAT_LINES)) lines.resize(PCBOARD_DAT_LINES);
  auto set = [&](int line, const std::string& text) { lines[size_t(line - 1)] = text; };
  auto flag = [&](int line, bool on) { set(line, on ? "-1" : " 0"); };
  set(1, d.version.empty() ? PCBOARD_DAT_VERSION : d.version);
  set(2, d.sysop_name);
  flag(5, d.local_graphics);
  set(29, d.users_path);
  set(30, d.caller_log_path);
  set(47, d.end_of_call_file);
  set(52, d.com_port);
  set(56, d.offhook_command);
  flag(61, d.offhook_after_call);
  flag(71, d.eight_bit_input);
  flag(78, d.exit_after_call);
  flag(82, d.esc_allowed);
  set(89, std::to_string(d.keyboard_limit));
  flag(90, d.network);
  set(91, d.node_text);
  set(96, d.archive_extension);
  for (int i = 0; i < 10; ++i) set(97 + i, d.key_macros[i]);
  set(108, std::to_string(d.highest_conference));
  set(110, d.default_color_second);
  set(111, d.default_color_first);
  flag(112, d.event_active);
  set(113, d.event_time);
  set(114, std::to_string(d.event_buffer));
  flag(116, d.event_slides);
  set(119, d.printer_number);
}
