// The telnet coding of a caller's connection (see telnet_codec.h). Options are
// negotiated by the queue method: a side asks only from a settled state, and an
// answer that agrees with the state is never answered again, so two programs
// following it cannot loop.
#include "pc/telnet_codec.h"

namespace {

// The options we agree to on our side and on the caller's side.
bool we_agree_us(uint8_t option) {
  return option == TELNET_BINARY || option == TELNET_ECHO || option == TELNET_SUPPRESS_GO_AHEAD;
}
bool we_agree_him(uint8_t option) {
  return option == TELNET_BINARY || option == TELNET_SUPPRESS_GO_AHEAD;
}

void send_command(std::string& replies, uint8_t verb, uint8_t option) {
  replies.push_back(char(TELNET_IAC));
  replies.push_back(char(verb));
  replies.push_back(char(option));
}

// One side of an option, with the verbs that ask for it and end it.
struct Side {
  TelnetSide& state;
  bool& queued_opposite;
  bool& assumed;
  uint8_t enable_verb;   // WILL for our side, DO for the caller's
  uint8_t disable_verb;  // WONT, DONT
};

Side us_side(TelnetCodec& codec, uint8_t option) {
  TelnetOption& o = codec.options[option];
  return Side{o.us, o.us_queued_opposite, o.us_assumed, TELNET_WILL, TELNET_WONT};
}
Side him_side(TelnetCodec& codec, uint8_t option) {
  TelnetOption& o = codec.options[option];
  return Side{o.him, o.him_queued_opposite, o.him_assumed, TELNET_DO, TELNET_DONT};
}

// The other side asks for the option on this side (or tells us it is on).
void receive_enable(Side side, uint8_t option, bool agree, std::string& replies) {
  bool assumed = side.assumed;
  side.assumed = false;
  switch (side.state) {
    case TelnetSide::no:
      if (agree) {
        side.state = TelnetSide::yes;
        send_command(replies, side.enable_verb, option);
      } else {
        send_command(replies, side.disable_verb, option);
      }
      return;
    case TelnetSide::yes:
      // On only by assumption: the caller asks, so its end waits for an answer.
      if (assumed) send_command(replies, side.enable_verb, option);
      return;
    case TelnetSide::want_no:
      // An answer to our request to end it that says the opposite.
      side.state = side.queued_opposite ? TelnetSide::yes : TelnetSide::no;
      side.queued_opposite = false;
      return;
    case TelnetSide::want_yes:
      if (side.queued_opposite) {
        side.state = TelnetSide::want_no;
        side.queued_opposite = false;
        send_command(replies, side.disable_verb, option);
      } else {
        side.state = TelnetSide::yes;
      }
      return;
  }
}

// The other side refuses the option on this side (or tells us it is off).
void receive_disable(Side side, uint8_t option, std::string& replies) {
  side.assumed = false;
  switch (side.state) {
    case TelnetSide::no:
      return;
    case TelnetSide::yes:
      side.state = TelnetSide::no;
      send_command(replies, side.disable_verb, option);
      return;
    case TelnetSide::want_no:
      if (side.queued_opposite) {
        side.state = TelnetSide::want_yes;
        side.queued_opposite = false;
        send_command(replies, side.enable_verb, option);
      } else {
        side.state = TelnetSide::no;
      }
      return;
    case TelnetSide::want_yes:
      side.state = TelnetSide::no;
      side.queued_opposite = false;
      return;
  }
}

void ask(Side side, uint8_t option, bool enable, std::string& replies) {
  TelnetSide settled = enable ? TelnetSide::yes : TelnetSide::no;
  TelnetSide wanted = enable ? TelnetSide::want_yes : TelnetSide::want_no;
  TelnetSide leaving = enable ? TelnetSide::want_no : TelnetSide::want_yes;
  side.assumed = false;
  if (side.state == settled) return;
  if (side.state == wanted) {
    side.queued_opposite = false;
    return;
  }
  if (side.state == leaving) {
    side.queued_opposite = true;
    return;
  }
  side.state = wanted;
  send_command(replies, enable ? side.enable_verb : side.disable_verb, option);
}

void receive_option(TelnetCodec& codec, uint8_t verb, uint8_t option, std::string& replies) {
  switch (verb) {
    case TELNET_WILL:
      receive_enable(him_side(codec, option), option, we_agree_him(option), replies);
      return;
    case TELNET_WONT:
      receive_disable(him_side(codec, option), option, replies);
      return;
    case TELNET_DO:
      receive_enable(us_side(codec, option), option, we_agree_us(option), replies);
      return;
    default:
      receive_disable(us_side(codec, option), option, replies);
      return;
  }
}

}  // namespace

void telnet_start(TelnetCodec& codec, std::string& replies) {
  codec = TelnetCodec{};
  telnet_ask_us(codec, TELNET_ECHO, true, replies);
  telnet_ask_us(codec, TELNET_SUPPRESS_GO_AHEAD, true, replies);
  telnet_ask_us(codec, TELNET_BINARY, true, replies);
  telnet_ask_him(codec, TELNET_BINARY, true, replies);
}

void telnet_resume(TelnetCodec& codec) {
  codec = TelnetCodec{};
  for (uint8_t option : {TELNET_ECHO, TELNET_SUPPRESS_GO_AHEAD, TELNET_BINARY}) {
    codec.options[option].us = TelnetSide::yes;
    codec.options[option].us_assumed = true;
  }
  codec.options[TELNET_BINARY].him = TelnetSide::yes;
  codec.options[TELNET_BINARY].him_assumed = true;
}

std::string telnet_state_text(const TelnetCodec& codec) {
  std::string text;
  for (int side = 0; side < 2; ++side) {
    text += side == 0 ? "will:" : " do:";
    bool first = true;
    for (int option = 0; option < 256; ++option) {
      // Asked for and not refused counts as on: a caller answers nothing to a
      // request for what it has on already (a door restarted on the call).
      const TelnetOption& o = codec.options[option];
      TelnetSide state = side == 0 ? o.us : o.him;
      if (state != TelnetSide::yes && state != TelnetSide::want_yes) continue;
      if (!first) text += ',';
      text += std::to_string(option);
      first = false;
    }
  }
  return text;
}

bool telnet_take_over(TelnetCodec& codec, const std::string& text) {
  TelnetCodec taken;
  size_t at = 0;
  for (int side = 0; side < 2; ++side) {
    const std::string label = side == 0 ? "will:" : " do:";
    if (text.compare(at, label.size(), label) != 0) return false;
    at += label.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      int option = 0;
      size_t digits = 0;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
        option = option * 10 + (text[at++] - '0');
        ++digits;
      }
      if (option > 255) return false;
      TelnetOption& o = taken.options[option];
      (side == 0 ? o.us : o.him) = TelnetSide::yes;
      if (at < text.size() && text[at] == ',') ++at;
    }
  }
  if (at != text.size()) return false;
  codec = taken;
  return true;
}

void telnet_ask_us(TelnetCodec& codec, uint8_t option, bool enable, std::string& replies) {
  ask(us_side(codec, option), option, enable, replies);
}

void telnet_ask_him(TelnetCodec& codec, uint8_t option, bool enable, std::string& replies) {
  ask(him_side(codec, option), option, enable, replies);
}

bool telnet_us(const TelnetCodec& codec, uint8_t option) {
  return codec.options[option].us == TelnetSide::yes;
}

bool telnet_him(const TelnetCodec& codec, uint8_t option) {
  return codec.options[option].him == TelnetSide::yes;
}

size_t telnet_decode(TelnetCodec& codec, const uint8_t* in, size_t count, uint8_t* data,
                     std::string& replies) {
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = in[i];
    switch (codec.parse) {
      case TelnetParse::data:
        if (byte == TELNET_IAC) {
          codec.parse = TelnetParse::command;
          break;
        }
        if (codec.after_cr && (byte == 0 || byte == '\n') &&
            codec.options[TELNET_BINARY].him != TelnetSide::yes) {
          codec.after_cr = false;  // the second half of a line end
          break;
        }
        codec.after_cr = byte == '\r';
        data[out++] = byte;
        break;
      case TelnetParse::command:
        if (byte == TELNET_IAC) {
          codec.parse = TelnetParse::data;
          codec.after_cr = false;
          data[out++] = byte;
        } else if (byte >= TELNET_WILL) {
          codec.verb = byte;
          codec.parse = TelnetParse::option;
        } else if (byte == TELNET_SB) {
          codec.parse = TelnetParse::sub;
        } else {
          codec.parse = TelnetParse::data;  // go-ahead, no-operation and the rest: removed
        }
        break;
      case TelnetParse::option:
        receive_option(codec, codec.verb, byte, replies);
        codec.parse = TelnetParse::data;
        break;
      case TelnetParse::sub:
        if (byte == TELNET_IAC) codec.parse = TelnetParse::sub_command;
        break;
      case TelnetParse::sub_command:
        if (byte == TELNET_IAC) {
          codec.parse = TelnetParse::sub;  // a doubled 0xFF inside: still the subnegotiation
        } else if (byte >= TELNET_WILL) {
          // A command where only SE may stand ends the subnegotiation too.
          codec.verb = byte;
          codec.parse = TelnetParse::option;
        } else {
          codec.parse = TelnetParse::data;
        }
        break;
    }
  }
  return out;
}

size_t telnet_encode_data(const TelnetCodec& codec, const uint8_t* in, size_t count, uint8_t* out) {
  if (telnet_us(codec, TELNET_BINARY)) return telnet_encode(in, count, out);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    out[n++] = in[i];
    if (in[i] == TELNET_IAC) out[n++] = TELNET_IAC;
    if (in[i] == '\r') out[n++] = 0;
  }
  return n;
}

size_t telnet_encode(const uint8_t* in, size_t count, uint8_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    out[n++] = in[i];
    if (in[i] == TELNET_IAC) out[n++] = TELNET_IAC;
  }
  return n;
}
