// uses: upload download board runtime records platform pc common
// Fuzz target: a reply file of any bytes, posted into a small base. Whatever its
// blocks fields, texts and flags say, the base stays whole (see check_base) and
// nothing outside the base, its index and the work directory is written.
#include "upload/post_replies.h"
#include "upload_fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  upload_fuzz::set_up();
  upload_fuzz::write_base();
  upload_fuzz::write_file("work1/FUZZ.0", std::string(reinterpret_cast<const char*>(data), size));
  post_replies();
  upload_fuzz::check_base();
  return 0;
}
