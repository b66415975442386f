// The telnet coding of a caller's connection, without any input or output of
// its own: the decoder turns bytes from the connection into data bytes and the
// replies to send back (options negotiated so that neither side ever loops,
// subnegotiations read and dropped, other commands removed); the encoder turns
// data bytes into what goes on the connection (every 0xFF doubled).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t TELNET_IAC = 255;
constexpr uint8_t TELNET_DONT = 254;
constexpr uint8_t TELNET_DO = 253;
constexpr uint8_t TELNET_WONT = 252;
constexpr uint8_t TELNET_WILL = 251;
constexpr uint8_t TELNET_SB = 250;
constexpr uint8_t TELNET_SE = 240;

constexpr uint8_t TELNET_BINARY = 0;
constexpr uint8_t TELNET_ECHO = 1;
constexpr uint8_t TELNET_SUPPRESS_GO_AHEAD = 3;

// Where one side of one option stands: off, on, or asked for and not yet
// answered; queued_opposite remembers a change of mind while an answer is due.
enum class TelnetSide : uint8_t { no, yes, want_no, want_yes };

struct TelnetOption {
  TelnetSide us = TelnetSide::no;   // the option on our side (WILL / WONT)
  TelnetSide him = TelnetSide::no;  // the option on the caller's side (DO / DONT)
  bool us_queued_opposite = false;
  bool him_queued_opposite = false;
  // On by assumption (telnet_resume), not by an agreement seen: a request for
  // it shows it is not on at the caller's end, and is answered once.
  bool us_assumed = false;
  bool him_assumed = false;
};

enum class TelnetParse : uint8_t {
  data,
  command,      // after IAC
  option,       // after IAC WILL, WONT, DO or DONT
  sub,          // inside a subnegotiation
  sub_command,  // IAC inside a subnegotiation
};

struct TelnetCodec {
  TelnetOption options[256];
  TelnetParse parse = TelnetParse::data;
  uint8_t verb = 0;       // WILL, WONT, DO or DONT while parse is option
  bool after_cr = false;  // the last data byte was CR
};

// A fresh connection: every option off, then our offers appended to replies:
// WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY and DO BINARY.
void telnet_start(TelnetCodec& codec, std::string& replies);
// A connection whose offers another program made, assumed accepted: ECHO,
// SUPPRESS-GO-AHEAD and BINARY on our side, BINARY on the caller's. Later
// negotiation is answered by the same rules, but a request for an assumed
// option is answered once (the caller's end did not have it on).
void telnet_resume(TelnetCodec& codec);
// The options on at each side (or asked for and not refused), as a text that
// a program taking the connection over reads back with telnet_take_over:
// "will:1,3 do:3" (our side, then the caller's).
std::string telnet_state_text(const TelnetCodec& codec);
// A connection another program negotiated, in the state telnet_state_text
// gave: those options on, every other off. False, the codec untouched, when
// the text is no such state.
bool telnet_take_over(TelnetCodec& codec, const std::string& text);
// Decodes count bytes from the connection: the data bytes go to data (room for
// count bytes; never more come out than go in), the replies are appended to
// replies. Returns the number of data bytes. IAC IAC is one 0xFF; while the
// caller does not send binary, CR NUL and CR LF are one CR.
size_t telnet_decode(TelnetCodec& codec, const uint8_t* in, size_t count, uint8_t* data,
                     std::string& replies);
// Encodes count data bytes into out (room for twice count); returns its length.
size_t telnet_encode(const uint8_t* in, size_t count, uint8_t* out);
// The same, with each CR sent as CR NUL while our side does not send binary
// (a network terminal takes CR NUL for a bare CR and drops the NUL), so that
// every byte of a file reaches a caller who refused binary.
size_t telnet_encode_data(const TelnetCodec& codec, const uint8_t* in, size_t count, uint8_t* out);
// Asks for an option on our side (WILL) or the caller's (DO), or for its end;
// what to send is appended to replies (nothing when already so or asked).
void telnet_ask_us(TelnetCodec& codec, uint8_t option, bool enable, std::string& replies);
void telnet_ask_him(TelnetCodec& codec, uint8_t option, bool enable, std::string& replies);
// True when the option is on for that side.
bool telnet_us(const TelnetCodec& codec, uint8_t option);
bool telnet_him(const TelnetCodec& codec, uint8_t option);
