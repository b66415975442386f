// uses: outside pc common
// dsz's watch of a transfer on any bytes, for each protocol, as the sender of
// a file of known size or as the receiver: the first byte's two low bits choose
// the protocol (1 Ymodem, 2 Xmodem, else Zmodem) and its bit 2 a known size in
// the next four bytes; then come the chunks as they crossed, each 'S' (from the
// sender) or another byte (from the receiver), a 32-bit length and its bytes
// (the form of tests/dsz/recorded). Fed whole and byte by byte, the watch comes
// to the same judgement; a file is complete only when all of it is acknowledged
// (at its own size when that was known), and once complete no later byte
// undoes or changes that.
#include "outside/dsz_watch.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

struct Chunk {
  bool from_sender;
  const uint8_t* bytes;
  size_t size;
};

void feed(TransferWatch& w, const Chunk& c, size_t from, size_t count) {
  if (c.from_sender)
    watch_sender(w, c.bytes + from, count);
  else
    watch_receiver(w, c.bytes + from, count);
}

bool same_judgement(const TransferWatch& a, const TransferWatch& b) {
  return a.acknowledged == b.acknowledged && a.file_size == b.file_size &&
         a.complete == b.complete && a.session_over == b.session_over &&
         a.cancelled == b.cancelled && a.skipped == b.skipped && a.failure == b.failure;
}

// What stays as it was once the file is complete.
struct Completion {
  bool seen = false;
  long long file_size = 0;
  bool cancelled = false;
  bool skipped = false;
  std::string failure;
};

void check_completion(const TransferWatch& w, long long known, Completion& done) {
  if (w.session_over && !w.complete) std::abort();  // a goodbye without the file
  if (!w.complete) {
    if (done.seen) std::abort();  // undone
    return;
  }
  if (!done.seen) {
    if (w.file_size < 0 || w.acknowledged != w.file_size) std::abort();
    if (known >= 0 && w.file_size != known) std::abort();
    done = {true, w.file_size, w.cancelled, w.skipped, w.failure};
    return;
  }
  if (w.file_size != done.file_size || w.cancelled != done.cancelled || w.skipped != done.skipped ||
      w.failure != done.failure)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  if (in.size == 0) return 0;
  const uint8_t how = in.data[0];
  ++in.data;
  --in.size;
  const WatchedProtocol protocol = (how & 3) == 1   ? WatchedProtocol::ymodem
                                   : (how & 3) == 2 ? WatchedProtocol::xmodem
                                                    : WatchedProtocol::zmodem;
  const long long known = (how & 4) ? static_cast<long long>(fuzz_take_u32(in)) : -1;

  std::vector<Chunk> chunks;
  while (in.size > 0) {
    const bool from_sender = in.data[0] == 'S';
    ++in.data;
    --in.size;
    size_t length = fuzz_take_u32(in);
    if (length > in.size) length = in.size;
    chunks.push_back({from_sender, in.data, length});
    in.data += length;
    in.size -= length;
  }

  TransferWatch whole = transfer_watch(protocol, known);
  TransferWatch bytes = transfer_watch(protocol, known);
  Completion whole_done, bytes_done;
  for (const Chunk& c : chunks) {
    feed(whole, c, 0, c.size);
    check_completion(whole, known, whole_done);
    for (size_t i = 0; i < c.size; ++i) {
      feed(bytes, c, i, 1);
      check_completion(bytes, known, bytes_done);
    }
    if (!same_judgement(whole, bytes)) std::abort();
  }
  return 0;
}
