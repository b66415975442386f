// uses: pc
// The telnet decoder and encoder on any bytes, from any of the states a line
// starts in (a fresh connection, one the door negotiated before, one taken over
// from its state text). Fed whole, byte by byte and in pieces, the decoder gives
// the same data, replies and state; it never gives more data than came, nor
// more replies than commands, and its replies are whole option commands. Two
// ends that follow its rules settle and agree, whatever each asks for and when.
// What the encoder makes of the same bytes, whole or byte by byte, decodes to
// them again at a peer that sees our side of binary as we have it.
#include "pc/telnet_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

bool same_state(const TelnetCodec& a, const TelnetCodec& b) {
  for (int i = 0; i < 256; ++i) {
    const TelnetOption& x = a.options[i];
    const TelnetOption& y = b.options[i];
    if (x.us != y.us || x.him != y.him || x.us_queued_opposite != y.us_queued_opposite ||
        x.him_queued_opposite != y.him_queued_opposite || x.us_assumed != y.us_assumed ||
        x.him_assumed != y.him_assumed)
      return false;
  }
  return a.parse == b.parse && a.verb == b.verb && a.after_cr == b.after_cr;
}

// Decodes in pieces of the given size (0: all at once).
std::string decode(TelnetCodec& codec, const uint8_t* in, size_t size, size_t piece,
                   std::string& replies) {
  std::string data;
  std::vector<uint8_t> out(size + 1);
  size_t at = 0;
  do {
    const size_t take = piece == 0 ? size - at : std::min(piece, size - at);
    const size_t n = telnet_decode(codec, in + at, take, out.data(), replies);
    if (n > take) std::abort();  // more data than came
    data.append(reinterpret_cast<const char*>(out.data()), n);
    at += take;
  } while (at < size);
  return data;
}

// Every reply is IAC, a verb of negotiation and an option.
void check_replies(const std::string& replies) {
  if (replies.size() % 3 != 0) std::abort();
  for (size_t i = 0; i < replies.size(); i += 3)
    if (uint8_t(replies[i]) != TELNET_IAC || uint8_t(replies[i + 1]) < TELNET_WILL) std::abort();
}

// The state a line starts in, chosen by the first byte.
void starting_state(TelnetCodec& codec, FuzzInput& in, std::string& replies) {
  const uint8_t how = in.size > 0 ? in.data[0] : 0;
  if (in.size > 0) {
    ++in.data;
    --in.size;
  }
  switch (how % 3) {
    case 0:
      telnet_start(codec, replies);
      break;
    case 1:
      telnet_resume(codec);
      break;
    default:
      if (!telnet_take_over(codec, "will:0,1,3 do:0,3")) std::abort();
      break;
  }
  // Then our own requests for binary, either way, as dsz makes them.
  if (how & 0x10) telnet_ask_us(codec, TELNET_BINARY, (how & 0x20) != 0, replies);
  if (how & 0x40) telnet_ask_him(codec, TELNET_BINARY, (how & 0x80) != 0, replies);
}

// Two ends that follow these rules, from a fresh connection (our offers on
// the way), the same bytes read as a script: each asks for options on either
// side, and what is on the way is delivered now and then. Once everything on
// the way has been delivered, the ends settle within a few exchanges, with no
// request left open, and agree on every option.
void negotiate(const FuzzInput& script) {
  static const uint8_t OPTIONS[] = {TELNET_BINARY, TELNET_ECHO, TELNET_SUPPRESS_GO_AHEAD, 31};
  TelnetCodec ends[2];
  std::string on_way[2];  // what each end has sent and the other not yet read
  telnet_start(ends[0], on_way[0]);
  auto deliver = [&](int from) {
    std::string bytes;
    bytes.swap(on_way[from]);
    std::vector<uint8_t> out(bytes.size() + 1);
    if (telnet_decode(ends[1 - from], reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                      out.data(), on_way[1 - from]) != 0)
      std::abort();  // commands only: no data
  };
  for (size_t i = 0; i < script.size; ++i) {
    const uint8_t b = script.data[i];
    const int end = b & 1;
    if (b & 0x80) {
      deliver(end);
      continue;
    }
    const uint8_t option = OPTIONS[(b >> 3) & 3];
    const bool enable = (b & 4) != 0;
    if (b & 2)
      telnet_ask_him(ends[end], option, enable, on_way[end]);
    else
      telnet_ask_us(ends[end], option, enable, on_way[end]);
  }
  for (int round = 0; !on_way[0].empty() || !on_way[1].empty(); ++round) {
    if (round == 16) std::abort();  // the negotiation loops
    deliver(0);
    deliver(1);
  }
  for (uint8_t option : OPTIONS) {
    for (int end = 0; end < 2; ++end) {
      const TelnetOption& mine = ends[end].options[option];
      const TelnetOption& theirs = ends[1 - end].options[option];
      if (mine.us == TelnetSide::want_yes || mine.us == TelnetSide::want_no ||
          mine.him == TelnetSide::want_yes || mine.him == TelnetSide::want_no)
        std::abort();  // a request never answered
      if ((mine.us == TelnetSide::yes) != (theirs.him == TelnetSide::yes)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  TelnetCodec start;
  std::string offers;
  starting_state(start, in, offers);
  const size_t piece = 1 + fuzz_take_u32(in) % 17;

  // Whole, byte by byte and in pieces: the same.
  TelnetCodec whole = start, bytes = start, pieces = start;
  std::string whole_replies, byte_replies, piece_replies;
  const std::string whole_data = decode(whole, in.data, in.size, 0, whole_replies);
  if (decode(bytes, in.data, in.size, 1, byte_replies) != whole_data ||
      byte_replies != whole_replies || !same_state(whole, bytes))
    std::abort();
  if (decode(pieces, in.data, in.size, piece, piece_replies) != whole_data ||
      piece_replies != whole_replies || !same_state(whole, pieces))
    std::abort();
  check_replies(offers);
  check_replies(whole_replies);
  // A state text read back gives the same options on.
  TelnetCodec taken;
  if (!telnet_take_over(taken, telnet_state_text(whole)) ||
      telnet_state_text(taken) != telnet_state_text(whole))
    std::abort();

  // Never more replies than commands came: one command is answered by one at most.
  if (whole_replies.size() > in.size) std::abort();
  negotiate(in);

  // The other way: the same bytes as data for the line, whole and byte by byte.
  std::vector<uint8_t> encoded(2 * in.size + 1), one(2);
  const size_t n = telnet_encode_data(whole, in.data, in.size, encoded.data());
  if (n > 2 * in.size) std::abort();
  size_t at = 0;
  for (size_t i = 0; i < in.size; ++i) {
    const size_t k = telnet_encode_data(whole, in.data + i, 1, one.data());
    if (at + k > n || std::memcmp(encoded.data() + at, one.data(), k) != 0) std::abort();
    at += k;
  }
  if (at != n) std::abort();
  // A peer in data state that takes our side's binary as it stands reads the data back.
  TelnetCodec reader;
  if (telnet_us(whole, TELNET_BINARY)) reader.options[TELNET_BINARY].him = TelnetSide::yes;
  std::string ignored;
  const std::string back = decode(reader, encoded.data(), n, 0, ignored);
  if (back.size() != in.size || (in.size > 0 && std::memcmp(back.data(), in.data, in.size) != 0))
    std::abort();
  return 0;
}
