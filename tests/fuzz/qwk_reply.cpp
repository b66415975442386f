// uses: qwk records pc common
// Fuzz target: the QWK reply reader on any bytes. The first byte chooses what
// the rest is: odd, a whole archive; even, the reply file <C>.MSG inside a
// stored archive (so the reply parser is reached without building ZIP records).
// Whatever the bytes, the reader ends with an answer and every reply it hands on
// is one the board can post: whole blocks, a block count that tells them, a
// conference the reply files can name, never more replies than the bounds.
#include "qwk/qwk_reply.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

struct Image {
  const uint8_t* data;
  size_t size;
};

bool read_image(void* context, uint64_t offset, uint8_t* buffer, size_t size, size_t& got) {
  const Image& image = *static_cast<Image*>(context);
  got = 0;
  if (offset >= image.size) return true;
  got = size < image.size - offset ? size : size_t(image.size - offset);
  std::memcpy(buffer, image.data + offset, got);
  return true;
}

void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// A stored one-member archive holding data as FUZZ.MSG.
std::string stored_archive(const uint8_t* data, size_t size) {
  const uint32_t crc = uint32_t(crc32(0, data, uInt(size)));
  auto common = [&](std::string& h) {
    put_le(h, 20, 2);
    put_le(h, 0, 2);
    put_le(h, 0, 2);
    put_le(h, 0, 4);
    put_le(h, crc, 4);
    put_le(h, uint32_t(size), 4);
    put_le(h, uint32_t(size), 4);
    put_le(h, 8, 2);
    put_le(h, 0, 2);
  };
  std::string out;
  put_le(out, 0x04034b50, 4);
  common(out);
  out += "FUZZ.MSG";
  out.append(reinterpret_cast<const char*>(data), size);
  const uint32_t at = uint32_t(out.size());
  std::string central;
  put_le(central, 0x02014b50, 4);
  put_le(central, 20, 2);
  common(central);
  put_le(central, 0, 2);
  put_le(central, 0, 2);
  put_le(central, 0, 2);
  put_le(central, 0, 4);
  put_le(central, 0, 4);
  central += "FUZZ.MSG";
  out += central;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, uint32_t(central.size()), 4);
  put_le(out, at, 4);
  put_le(out, 0, 2);
  return out;
}

struct Count {
  size_t replies = 0;
  size_t bytes = 0;
};

bool check_reply(void* context, const QwkReply& reply, std::string&) {
  Count& count = *static_cast<Count*>(context);
  if (reply.text.size() % 128 != 0) std::abort();
  if (size_t(reply.header.blocks.value()) != 1 + reply.text.size() / 128) std::abort();
  if (reply.header.active != PACKET_ACTIVE) std::abort();
  if (reply.conference > QWK_HIGHEST_REPLY_CONFERENCE) std::abort();
  count.bytes += 128 + reply.text.size();
  if (++count.replies > QWK_PACKET_REPLY_BOUND) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool whole = data[0] & 1;
  std::string wrapped;
  Image image{data + 1, size - 1};
  if (!whole) {
    wrapped = stored_archive(data + 1, size - 1);
    image = {reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size()};
  }
  ZipSource source;
  source.read_at = read_image;
  source.context = &image;
  source.size = image.size;
  QwkReplyLimits limits;
  limits.zip.output_bound = 1 << 20;  // small, so the bound is reached too
  limits.control_name = "QUILLPOST";
  Count count;
  QwkReplyPacket packet;
  std::string error;
  const bool ok =
      read_qwk_reply(source, whole ? "" : "FUZZ", limits, {check_reply, &count}, packet, error);
  if (!ok && error.empty()) std::abort();  // every refusal says why
  if (count.bytes > limits.zip.output_bound) std::abort();
  if (ok && packet.replies != count.replies) std::abort();
  return 0;
}
