// The telnet coding of a caller's connection: data, commands, line ends and
// option negotiation, fed whole and split at every byte.
#include "pc/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds byte strings to the telnet codec and compares the data and the replies that come out. A
// TelnetCodec holds the state of one connection; decode passes a string through it and splits the
// caller's data from the option answers, and decode_bytewise must give the same from single bytes,
// so a sequence cut in the middle has to be remembered in the codec. A test that begins with
// telnet_start has offers outstanding, one that begins with telnet_resume has binary assumed on.
// The last test encodes first and decodes the result back.
struct Decoded {
  std::string data;
  std::string replies;
};

Decoded decode(TelnetCodec& codec, const std::string& in) {
  Decoded d;
  // The buffer is as long as the input, so this relies on decoding writing at most one data byte
  // for each byte read. The returned length cuts off the unused tail.
  std::string out(in.size(), '\0');
  size_t n = telnet_decode(codec, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                           reinterpret_cast<uint8_t*>(out.data()), d.replies);
  d.data = out.substr(0, n);
  return d;
}

// The same bytes, one call per byte: state carries across calls.
Decoded decode_bytewise(TelnetCodec& codec, const std::string& in) {
  Decoded d;
  for (char c : in) {
    Decoded one = decode(codec, std::string(1, c));
    d.data += one.data;
    d.replies += one.replies;
  }
  return d;
}

// The brace list builds a string of exactly three bytes. Option 0, which is binary, is a NUL byte
// and would end a C string early; here it is kept.
std::string cmd(uint8_t verb, uint8_t option) {
  return {char(TELNET_IAC), char(verb), char(option)};
}
const std::string IAC(1, char(TELNET_IAC));
const uint8_t NAWS = 31;
const uint8_t TERMINAL_TYPE = 24;

// What our offers are, in order.
const std::string OFFERS = cmd(TELNET_WILL, TELNET_ECHO) +
                           cmd(TELNET_WILL, TELNET_SUPPRESS_GO_AHEAD) +
                           cmd(TELNET_WILL, TELNET_BINARY) + cmd(TELNET_DO, TELNET_BINARY);

TEST(TelnetCodec, StartOffersEchoGoAheadSuppressionAndBinaryBothWays) {
  TelnetCodec codec;
  std::string replies;
  telnet_start(codec, replies);
  EXPECT_EQ(replies, OFFERS);
  EXPECT_FALSE(telnet_us(codec, TELNET_ECHO)) << "not on before the caller agrees";
}

// Each case is decoded whole and then byte by byte, with a new codec each time. Without binary, a
// NUL or LF right after a CR is swallowed: in CR CR LF both CRs stay and the LF goes. A command in
// between does not break the pair, so CR, IAC F1, NUL still gives one CR.
TEST(TelnetCodec, DataAndCommandsComeApart) {
  struct Case {
    const char* what;
    bool binary;  // the caller sends binary (a resumed connection)
    std::string in;
    std::string data;
    std::string replies;
  } cases[] = {
      {"plain text", false, "hello", "hello", ""},
      {"IAC IAC is one 0xFF", true, "a" + IAC + IAC + "b",
       "a\xff"
       "b",
       ""},
      {"no-operation, go-ahead, are-you-there, data mark removed", false,
       "a" + IAC + "\xf1" + "b" + IAC + "\xf9" + IAC + "\xf6" + IAC + "\xf2" + "c", "abc", ""},
      {"window size subnegotiation dropped", false,
       "x" + IAC + "\xfa\x1f\x00\x50\x00\x18" + IAC + "\xf0" + "y", "xy", ""},
      {"terminal type with a doubled 0xFF inside dropped", false,
       IAC + "\xfa\x18\x00xterm" + IAC + IAC + "z" + IAC + "\xf0" + "k", "k", ""},
      {"an option command ends a broken subnegotiation", false,
       IAC + "\xfa\x1f\x00" + cmd(TELNET_WILL, NAWS) + "q", "q", cmd(TELNET_DONT, NAWS)},
      {"CR NUL is one CR", false, std::string("a\r\0b", 4), "a\rb", ""},
      {"CR LF is one CR", false, "a\r\nb", "a\rb", ""},
      {"CR CR LF is two CRs", false, "\r\r\n", "\r\r", ""},
      {"CR then a letter keeps both", false, "\rx", "\rx", ""},
      {"a lone NUL and LF stay", false, std::string("\0\n", 2), std::string("\0\n", 2), ""},
      {"in binary CR NUL and CR LF stay", true, std::string("\r\0\r\n", 4),
       std::string("\r\0\r\n", 4), ""},
      {"a command between CR and NUL", false,
       std::string("\r") + IAC + "\xf1" + std::string(1, '\0'), "\r", ""},
      {"options the door does not use are refused", false,
       cmd(TELNET_WILL, NAWS) + cmd(TELNET_WILL, TERMINAL_TYPE) + cmd(TELNET_DO, 6) + "k", "k",
       cmd(TELNET_DONT, NAWS) + cmd(TELNET_DONT, TERMINAL_TYPE) + cmd(TELNET_WONT, 6)},
      {"refusing what is off is not answered", false,
       cmd(TELNET_WONT, NAWS) + cmd(TELNET_DONT, TELNET_ECHO), "", ""},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      TelnetCodec codec;
      if (c.binary)
        telnet_resume(codec);
      else
        codec = TelnetCodec{};
      Decoded d = bytewise ? decode_bytewise(codec, c.in) : decode(codec, c.in);
      EXPECT_EQ(d.data, c.data) << c.what << (bytewise ? " (byte by byte)" : "");
      EXPECT_EQ(d.replies, c.replies) << c.what << (bytewise ? " (byte by byte)" : "");
    }
  }
}

// After telnet_start the codec has four answers due. An agreement closes the matching request
// silently, because an answer to an answer could go back and forth without end. A later change by
// the caller is new and does get a reply.
TEST(TelnetCodec, AnswersToOurOffersAreNotAnsweredAgain) {
  TelnetCodec codec;
  std::string replies;
  telnet_start(codec, replies);
  std::string agree = cmd(TELNET_DO, TELNET_ECHO) + cmd(TELNET_DO, TELNET_SUPPRESS_GO_AHEAD) +
                      cmd(TELNET_DO, TELNET_BINARY) + cmd(TELNET_WILL, TELNET_BINARY);
  Decoded d = decode(codec, agree);
  EXPECT_EQ(d.replies, "");
  EXPECT_TRUE(telnet_us(codec, TELNET_ECHO));
  EXPECT_TRUE(telnet_us(codec, TELNET_SUPPRESS_GO_AHEAD));
  EXPECT_TRUE(telnet_us(codec, TELNET_BINARY));
  EXPECT_TRUE(telnet_him(codec, TELNET_BINARY));
  EXPECT_EQ(decode(codec, agree).replies, "") << "a repeated agreement is not answered";

  // The caller changes its mind: each change is answered once.
  d = decode(codec, cmd(TELNET_DONT, TELNET_ECHO) + cmd(TELNET_WONT, TELNET_BINARY));
  EXPECT_EQ(d.replies, cmd(TELNET_WONT, TELNET_ECHO) + cmd(TELNET_DONT, TELNET_BINARY));
  EXPECT_FALSE(telnet_us(codec, TELNET_ECHO));
  EXPECT_FALSE(telnet_him(codec, TELNET_BINARY));
  // The offers did not ask the caller to suppress its own go-ahead, yet the codec accepts with DO
  // when the caller proposes it.
  d = decode(codec, cmd(TELNET_DO, TELNET_ECHO) + cmd(TELNET_WILL, TELNET_SUPPRESS_GO_AHEAD));
  EXPECT_EQ(d.replies, cmd(TELNET_WILL, TELNET_ECHO) + cmd(TELNET_DO, TELNET_SUPPRESS_GO_AHEAD));
}

TEST(TelnetCodec, RefusedOffersStayOffWithoutReply) {
  TelnetCodec codec;
  std::string replies;
  telnet_start(codec, replies);
  Decoded d = decode(codec, cmd(TELNET_DONT, TELNET_ECHO) + cmd(TELNET_WONT, TELNET_BINARY) +
                                cmd(TELNET_DONT, TELNET_BINARY));
  EXPECT_EQ(d.replies, "");
  EXPECT_FALSE(telnet_us(codec, TELNET_ECHO));
  EXPECT_FALSE(telnet_him(codec, TELNET_BINARY));
  EXPECT_FALSE(telnet_us(codec, TELNET_BINARY));
  d = decode(codec, std::string("a\r\0", 3));
  EXPECT_EQ(d.data, "a\r") << "without binary from the caller, line ends are folded";
}

TEST(TelnetCodec, TwoEndsThatBothOfferSettleWithoutLooping) {
  TelnetCodec a;
  TelnetCodec b;
  std::string to_b;
  std::string to_a;
  telnet_start(a, to_b);
  telnet_start(b, to_a);
  int rounds = 0;
  // The limit of 20 turns an endless exchange into a failed check instead of a hanging test. Round
  // one carries the offers and round two the answers, which must bring no more.
  while ((!to_a.empty() || !to_b.empty()) && rounds < 20) {
    Decoded at_b = decode(b, to_b);
    Decoded at_a = decode(a, to_a);
    EXPECT_EQ(at_a.data + at_b.data, "");
    to_b = at_a.replies;
    to_a = at_b.replies;
    ++rounds;
  }
  EXPECT_LE(rounds, 2) << "the exchange went quiet";
  for (TelnetCodec* c : {&a, &b}) {
    EXPECT_TRUE(telnet_us(*c, TELNET_BINARY));
    EXPECT_TRUE(telnet_him(*c, TELNET_BINARY));
    EXPECT_TRUE(telnet_us(*c, TELNET_SUPPRESS_GO_AHEAD));
    // Neither end asked the other for this. It comes on because each WILL for go-ahead suppression
    // was answered with DO.
    EXPECT_TRUE(telnet_him(*c, TELNET_SUPPRESS_GO_AHEAD));
  }
}

// With two requests for one option under way, an answer could not be matched to its request. So
// while the DO is out, the wish to turn binary off is kept; the WILL that answers the DO brings
// out the DONT, and the WONT after it ends the exchange with binary off.
TEST(TelnetCodec, AskingWhileAnAnswerIsDueIsQueuedNotSentTwice) {
  TelnetCodec codec;
  std::string replies;
  telnet_ask_him(codec, TELNET_BINARY, true, replies);
  EXPECT_EQ(replies, cmd(TELNET_DO, TELNET_BINARY));
  replies.clear();
  telnet_ask_him(codec, TELNET_BINARY, false, replies);
  EXPECT_EQ(replies, "") << "the change of mind waits for the answer";
  Decoded d = decode(codec, cmd(TELNET_WILL, TELNET_BINARY));
  EXPECT_EQ(d.replies, cmd(TELNET_DONT, TELNET_BINARY));
  d = decode(codec, cmd(TELNET_WONT, TELNET_BINARY));
  EXPECT_EQ(d.replies, "");
  EXPECT_FALSE(telnet_him(codec, TELNET_BINARY));
}

TEST(TelnetCodec, AProgramTakingOverReadsTheStateBack) {
  TelnetCodec door;
  std::string replies;
  telnet_start(door, replies);
  // Three of the four offers are answered here and go-ahead suppression stays open. In the text
  // below option 1 is echo, 3 go-ahead suppression and 0 binary.
  decode(door, cmd(TELNET_DO, TELNET_ECHO) + cmd(TELNET_DONT, TELNET_BINARY) +
                   cmd(TELNET_WILL, TELNET_BINARY));
  EXPECT_EQ(telnet_state_text(door), "will:1,3 do:0")
      << "go-ahead suppression is asked for and not refused";
  TelnetCodec taken;
  ASSERT_TRUE(telnet_take_over(taken, telnet_state_text(door)));
  EXPECT_TRUE(telnet_us(taken, TELNET_ECHO));
  EXPECT_TRUE(telnet_us(taken, TELNET_SUPPRESS_GO_AHEAD));
  EXPECT_FALSE(telnet_us(taken, TELNET_BINARY));
  EXPECT_TRUE(telnet_him(taken, TELNET_BINARY));
  EXPECT_FALSE(telnet_him(taken, TELNET_SUPPRESS_GO_AHEAD));
  // An option taken over counts as agreed, so this DO gets no reply. After telnet_resume binary is
  // merely assumed, and the first request for it is answered.
  EXPECT_EQ(decode(taken, cmd(TELNET_DO, TELNET_ECHO)).replies, "") << "settled, not assumed";
  for (const char* bad : {"", "will:1", "do:0 will:1", "will:256 do:", "will:1 do:0 x"}) {
    TelnetCodec untouched;
    // Option 7 is marked on beforehand, so a take-over that cleared or replaced the options before
    // it found the text bad would be noticed.
    untouched.options[7].us = TelnetSide::yes;
    EXPECT_FALSE(telnet_take_over(untouched, bad)) << bad;
    EXPECT_TRUE(telnet_us(untouched, 7)) << bad;
  }
}

TEST(TelnetCodec, ARequestForAnAssumedOptionIsAnsweredOnce) {
  TelnetCodec codec;
  telnet_resume(codec);
  // A caller that never had binary asks for it: its end waits for our word.
  std::string both = cmd(TELNET_DO, TELNET_BINARY) + cmd(TELNET_WILL, TELNET_BINARY);
  EXPECT_EQ(decode(codec, both).replies,
            cmd(TELNET_WILL, TELNET_BINARY) + cmd(TELNET_DO, TELNET_BINARY));
  EXPECT_EQ(decode(codec, both).replies, "") << "now agreed: not answered again";
  EXPECT_TRUE(telnet_us(codec, TELNET_BINARY));
  EXPECT_TRUE(telnet_him(codec, TELNET_BINARY));
}

TEST(TelnetCodec, EveryByteValueSurvivesEncodingAndDecoding) {
  std::string all;
  // Two runs put an 0xFF directly before a 0x00 at the seam. With the six bytes added below there
  // are 518 bytes, four of them CRs and four of them 0xFF.
  for (int round = 0; round < 2; ++round)
    for (int v = 0; v < 256; ++v) all.push_back(char(v));
  all += std::string("\r\n\r\0\xff\xff", 6);
  std::string wire(all.size() * 2, '\0');
  size_t n = telnet_encode(reinterpret_cast<const uint8_t*>(all.data()), all.size(),
                           reinterpret_cast<uint8_t*>(wire.data()));
  wire.resize(n);
  EXPECT_EQ(n, all.size() + 4) << "each 0xFF is doubled, nothing else changes";
  TelnetCodec codec;
  telnet_resume(codec);
  EXPECT_EQ(decode(codec, wire).data, all);
  telnet_resume(codec);
  EXPECT_EQ(decode_bytewise(codec, wire).data, all);

  // Without binary a CR goes as CR NUL, and a peer without binary folds it back.
  TelnetCodec text;
  // wire was cut to 522 bytes above. The text form needs 518 + 4 + 4 = 526, so the buffer must be
  // full size again before encoding.
  wire.assign(all.size() * 2, '\0');
  n = telnet_encode_data(text, reinterpret_cast<const uint8_t*>(all.data()), all.size(),
                         reinterpret_cast<uint8_t*>(wire.data()));
  std::string text_wire = wire.substr(0, n);
  EXPECT_EQ(n, all.size() + 4 + 4) << "and each of the four CRs gains a NUL";
  for (bool bytewise : {false, true}) {
    TelnetCodec peer;
    EXPECT_EQ((bytewise ? decode_bytewise(peer, text_wire) : decode(peer, text_wire)).data, all);
  }
  telnet_resume(text);
  EXPECT_EQ(telnet_encode_data(text, reinterpret_cast<const uint8_t*>(all.data()), all.size(),
                               reinterpret_cast<uint8_t*>(wire.data())),
            all.size() + 4)
      << "in binary only 0xFF is doubled";
}

}  // namespace
