// The telnet line (QUILL_COMn=telnet:fd:N) seen through the UART's registers,
// with the test as the caller's telnet program on the other end of a socket
// pair: the offers on open, the answers, commands between keys, line ends,
// 0xFF both ways and the hang-up.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "line_pair.h"
#include "pc/ports.h"
#include "pc/telnet_codec.h"
#include "pc/uart.h"

namespace {

constexpr uint16_t BASE = COM1_BASE;

std::string cmd(uint8_t verb, uint8_t option) {
  return {char(TELNET_IAC), char(verb), char(option)};
}
const std::string IAC(1, char(TELNET_IAC));
const std::string OFFERS = cmd(TELNET_WILL, TELNET_ECHO) +
                           cmd(TELNET_WILL, TELNET_SUPPRESS_GO_AHEAD) +
                           cmd(TELNET_WILL, TELNET_BINARY) + cmd(TELNET_DO, TELNET_BINARY);

class TelnetLine : public ::testing::Test {
 protected:
  int client = -1;
  int door_end = -1;
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    door_end = pair[0];
    client = pair[1];
    install_serial_hardware();
    set_line(1, "telnet:fd:" + std::to_string(door_end));
    uart_reset(uart_com1);
    enable_interrupts();
  }
  void TearDown() override {
    uart_reset(uart_com1);
    set_line(1, "");
    if (client >= 0) close(client);
    close(door_end);
  }
  void send_text(const std::string& bytes) const {
    ASSERT_EQ(send(client, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  // What the caller receives within wait_ms (at least want bytes, if given);
  // the emulated PC idles meanwhile, so what the door handed over is written.
  std::string received(size_t want, int wait_ms = 1000) const {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end && (want == 0 || got.size() < want)) {
      pc_idle_wait(1);
      char buf[512];
      ssize_t n;
      while ((n = recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, size_t(n));
    }
    return got;
  }
  // The data bytes the door reads from the receive buffer, until count arrived.
  static std::string read_data(size_t count) {
    std::string got;
    for (int i = 0; i < 1000 && got.size() < count; ++i) {
      if (port_in(BASE + UART_LINE_STATUS) & LSR_DATA_READY)
        got += char(port_in(BASE + UART_DATA));
      else
        pc_idle_wait(1);
    }
    return got;
  }
  static void write_data(const std::string& bytes) {
    for (char c : bytes) {
      while (!(port_in(BASE + UART_LINE_STATUS) & LSR_TRANSMIT_EMPTY)) pc_idle_wait(1);
      port_out(BASE + UART_DATA, uint8_t(c));
    }
  }
};

TEST_F(TelnetLine, OpensWithItsOffersAndGivesTheDoorOnlyTheKeys) {
  struct Case {
    const char* what;
    std::string answers;  // the caller's answers to the offers
    std::string typed;    // keys with telnet's own bytes between them
    std::string data;     // what the door reads
  } cases[] = {
      {"a caller that agrees to binary",
       cmd(TELNET_DO, TELNET_ECHO) + cmd(TELNET_DO, TELNET_SUPPRESS_GO_AHEAD) +
           cmd(TELNET_DO, TELNET_BINARY) + cmd(TELNET_WILL, TELNET_BINARY),
       "a" + IAC + "\xf1" + "b" + IAC + "\xfa\x1f\x00\x50\x00\x18" + IAC + "\xf0" + "c" + IAC +
           IAC + "d\r",
       "abc\xff"
       "d\r"},
      {"a caller that refuses binary and ends lines with CR NUL or CR LF",
       cmd(TELNET_DO, TELNET_ECHO) + cmd(TELNET_DONT, TELNET_BINARY) +
           cmd(TELNET_WONT, TELNET_BINARY),
       std::string("m\r\0", 3) + IAC + "\xf9" + "n\r\n" + "o", "m\rn\ro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    EXPECT_EQ(port_in(BASE + UART_MODEM_STATUS) & MSR_CARRIER, MSR_CARRIER);
    EXPECT_EQ(received(OFFERS.size()), OFFERS) << "offered at the first look at the port";
    send_text(c.answers + c.typed);
    EXPECT_EQ(read_data(c.data.size()), c.data);
    write_data(".");
    EXPECT_EQ(received(1), ".") << "answers to the offers are not answered";
  }
}

TEST_F(TelnetLine, AnswersTheCallersOwnOptionsOnce) {
  port_in(BASE + UART_LINE_STATUS);
  received(OFFERS.size());
  send_text(cmd(TELNET_WILL, 31) + cmd(TELNET_WILL, 24) + "k");
  EXPECT_EQ(read_data(1), "k");
  EXPECT_EQ(received(6), cmd(TELNET_DONT, 31) + cmd(TELNET_DONT, 24));
  send_text(cmd(TELNET_WONT, 31) + "j");
  EXPECT_EQ(read_data(1), "j");
  write_data(".");
  EXPECT_EQ(received(1), ".") << "a refusal of what is off is not answered";
}

TEST_F(TelnetLine, The0xFFTheDoorSendsGoesDoubled) {
  port_in(BASE + UART_LINE_STATUS);
  received(OFFERS.size());
  write_data("x\xffy\xff\xff");
  EXPECT_EQ(received(8), "x" + IAC + IAC + "y" + IAC + IAC + IAC + IAC);
}

TEST_F(TelnetLine, AChildProgramIsToldHowTheOptionsStand) {
  struct Case {
    const char* what;
    std::string answers;
    const char* state;
  } cases[] = {
      {"binary refused both ways",
       cmd(TELNET_DO, TELNET_ECHO) + cmd(TELNET_DO, TELNET_SUPPRESS_GO_AHEAD) +
           cmd(TELNET_DONT, TELNET_BINARY) + cmd(TELNET_WONT, TELNET_BINARY),
       "will:1,3 do:"},
      // A door restarted on the call offers again; a client that has the
      // options on already answers nothing.
      {"offers unanswered", "", "will:0,1,3 do:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    port_in(BASE + UART_LINE_STATUS);
    received(OFFERS.size());
    send_text(c.answers + "k");
    EXPECT_EQ(read_data(1), "k");
    suspend_devices(true);
    EXPECT_STREQ(getenv("QUILL_COM1_TELNET"), c.state);
    suspend_devices(false);
    EXPECT_EQ(getenv("QUILL_COM1_TELNET"), nullptr) << "only while the child runs";
  }
}

TEST_F(TelnetLine, AnAnswerDueWhileTheCallerReadsNothingComesWholeBetweenTheData) {
  port_in(BASE + UART_LINE_STATUS);
  received(OFFERS.size());
  // The door writes until the line takes no more: the caller reads nothing.
  std::string sent;
  auto write_some = [&](size_t most) {
    for (size_t i = 0; i < most; ++i) {
      if (!(port_in(BASE + UART_LINE_STATUS) & LSR_TRANSMIT_EMPTY)) return false;
      char c = char('a' + sent.size() % 26);
      port_out(BASE + UART_DATA, uint8_t(c));
      sent += c;
    }
    return true;
  };
  for (int busy = 0; busy < 100;) {
    if (write_some(4096))
      busy = 0;
    else
      ++busy, pc_idle_wait(1);
  }
  // An option offer comes meanwhile; its answer is due while the line is full.
  send_text(cmd(TELNET_WILL, 31));
  for (int i = 0; i < 20; ++i) pc_idle_wait(1);
  // The caller reads again, and the door goes on writing.
  std::string wire;
  for (int round = 0; round < 20000 && (sent.size() % 26 != 0 || wire.size() < sent.size());
       ++round) {
    write_some(64);
    wire += received(0, 5);
  }
  wire += received(0, 200);
  TelnetCodec caller;
  telnet_resume(caller);
  std::string data(wire.size(), '\0'), replies;
  size_t n = telnet_decode(caller, reinterpret_cast<const uint8_t*>(wire.data()), wire.size(),
                           reinterpret_cast<uint8_t*>(data.data()), replies);
  data.resize(n);
  EXPECT_TRUE(data == sent) << "the data is whole: " << data.size() << " of " << sent.size();
  EXPECT_NE(wire.find(cmd(TELNET_DONT, 31)), std::string::npos) << "the answer came";
}

TEST_F(TelnetLine, TheCallerClosingTheConnectionIsAHangUp) {
  port_in(BASE + UART_LINE_STATUS);
  received(OFFERS.size());
  send_text("z");
  close(client);
  client = -1;
  EXPECT_EQ(read_data(1), "z") << "what came before the close is still read";
  for (int i = 0; i < 100 && (port_in(BASE + UART_MODEM_STATUS) & MSR_CARRIER); ++i)
    pc_idle_wait(1);
  EXPECT_EQ(port_in(BASE + UART_MODEM_STATUS) & MSR_CARRIER, 0);
  write_data("lost");  // no SIGPIPE: the bytes are lost with the line
}

}  // namespace
