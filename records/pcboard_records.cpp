// The initial PCBOARD.SYS image, its no-caller test and release, and the caller
// log record.
#include "records/pcboard_records.h"

#include <cstring>

// Builds and edits PCBOARD.SYS images and caller log records in memory, filling by bytes, so
// numeric fields get blanks too.
PcboardSys blank_pcboard_sys() {
  uint8_t bytes[PCBOARD_SYS_SIZE];
  std::memset(bytes, ' ', sizeof bytes);
  PcboardSys sys = decode_record<PcboardSys>(bytes);
  sys.display_flag.set(true);
  sys.dte_speed.set("19200");
  sys.connect_speed.set("Local");
  return sys;
}

bool pcboard_sys_no_caller(const PcboardSys& sys) {
  const uint8_t* b = sys.user_record.bytes;
  // Raw bytes are compared because two blanks read as a number would give record 8224.
  return (b[0] == ' ' && b[1] == ' ') || (b[0] == '-' && b[1] == '1');
}

void blank_after_sysop_next(PcboardSys& sys) {
  uint8_t bytes[PCBOARD_SYS_SIZE];
  encode_record(sys, bytes);
  const size_t from = offsetof(PcboardSys, kept_9);
  // Bytes 9 to 127 go blank, node_number included, so pcboard_sys_no_caller then holds.
  std::memset(bytes + from, ' ', sizeof bytes - from);
  decode_record(bytes, sys);
}

CallerLogRecord make_caller_log_record(std::string_view text) {
  CallerLogRecord record;
  record.text.set(text);
  record.cr = 13;
  record.lf = 10;
  return record;
}
