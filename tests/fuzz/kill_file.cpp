// uses: upload download board runtime records platform pc common
// Fuzz target: a kill file of any bytes, carried out on a small base by a caller
// who may kill anything. Only active flags and index records may change; the
// base keeps its size and counts and stays whole (see check_base).
#include "upload/kill_requests.h"
#include "upload_fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  upload_fuzz::set_up();
  upload_fuzz::write_base();
  const std::string before = upload_fuzz::read_file("MSGS");
  upload_fuzz::write_file("work1/FUZZ.kil", std::string(reinterpret_cast<const char*>(data), size));
  process_kills();
  const std::string after = upload_fuzz::read_file("MSGS");
  if (after.size() != before.size() || after.compare(0, 16, before, 0, 16) != 0)
    upload_fuzz::broken("a kill changes no count and no size");
  for (size_t at = 0; at < after.size(); ++at)
    if (after[at] != before[at] && at % 128 != 120) upload_fuzz::broken("only active flags change");
  upload_fuzz::check_base(false);
  return 0;
}
