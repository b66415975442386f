// The 8250 and 8259 models and the host lines behind them, seen through the
// emulated PC's ports, and the BIOS serial service over them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>

#include "line_pair.h"
#include "pc/bios_serial.h"
#include "pc/clock.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/serial_host.h"
#include "pc/uart.h"

namespace {

// Exercises the emulated serial ports with the port reads and writes a PC program would use, with
// real host descriptors behind them: a LinePair or a socket pair on which the test plays the
// caller. Bytes sent from the far end take some idle time to reach the data register, so the tests
// poll for them with pc_idle_wait between looks. Interrupts pass from the UART through the
// controller to a handler that counts them in a global. The BIOS service is checked over the same
// UART, while the SerialLine tests open host lines directly without it.
constexpr uint16_t DATA = UART_DATA;
constexpr uint16_t IER = UART_INTERRUPT_ENABLE;
constexpr uint16_t IIR = UART_INTERRUPT_ID;
constexpr uint16_t LCR = UART_LINE_CONTROL;
constexpr uint16_t MCR = UART_MODEM_CONTROL;
constexpr uint16_t LSR = UART_LINE_STATUS;
constexpr uint16_t MSR = UART_MODEM_STATUS;

int interrupts_seen = 0;
uint8_t last_id = 0;
// Handlers are plain functions without arguments, so the port that counting_handler serves is set
// here: 0x3F8 for COM1, 0x2F8 in the COM2 test.
uint16_t handler_base = 0x3F8;

// A minimal handler: counts, serves the UART until it is quiet, ends the interrupt.
void counting_handler() {
  ++interrupts_seen;
  // Bit 0 set means nothing is pending. An id of 4 is received data and goes away by reading the
  // byte; for the transmitter, reading the identification is enough. Leaving with a cause still
  // pending would keep the request high, and the controller needs a new rising edge for the next
  // interrupt.
  for (;;) {
    uint8_t id = port_in(uint16_t(handler_base + IIR));
    if (id & 1) break;
    last_id = id;
    if ((id & 6) == 4) port_in(uint16_t(handler_base + DATA));
  }
  port_out(0x20, 0x20);
}

class UartModel : public ::testing::Test {
 protected:
  LinePair line;
  void SetUp() override {
    reset_serial_bus(line);
    interrupts_seen = 0;
    last_id = 0;
    handler_base = 0x3F8;
  }
  // The handlers go first, so nothing the resets do can run a handler of the finished test.
  void TearDown() override {
    set_interrupt_vector(0x0C, nullptr);
    set_interrupt_vector(0x0B, nullptr);
    uart_reset(uart_com1);
    uart_reset(uart_com2);
    set_line(1, "");
  }
  // Waits (bounded) until the line status shows data ready.
  bool wait_data(uint16_t base) {
    for (int i = 0; i < 500; ++i) {
      if (port_in(uint16_t(base + LSR)) & 0x01) return true;
      pc_idle_wait(2);
    }
    return false;
  }
};

TEST_F(UartModel, ReceivesTheCallersBytesInOrderThroughTheDataRegister) {
  line.type("ab");
  ASSERT_TRUE(wait_data(0x3F8));
  EXPECT_EQ(port_in(0x3F8 + DATA), 'a');
  ASSERT_TRUE(wait_data(0x3F8));
  EXPECT_EQ(port_in(0x3F8 + DATA), 'b');
  pc_idle_wait(5);
  EXPECT_EQ(port_in(0x3F8 + LSR) & 0x01, 0) << "no third byte";
}

TEST_F(UartModel, TransmitsEveryByteAndShowsTheHoldingRegisterEmpty) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += char('A' + i % 26);
  for (char c : text) {
    // As a polling program does: wait for the holding register, then write.
    for (int tries = 0; !(port_in(0x3F8 + LSR) & 0x20) && tries < 2000; ++tries) pc_idle_wait(1);
    port_out(0x3F8 + DATA, uint8_t(c));
  }
  EXPECT_EQ(line.received(2000, text.size()), text);
}

TEST_F(UartModel, RegistersKeepWhatIsWrittenAndTheDivisorLatchIsSeparate) {
  port_out(0x3F8 + LCR, 0x1B);
  EXPECT_EQ(port_in(0x3F8 + LCR), 0x1B);
  port_out(0x3F8 + IER, 0xFF);
  EXPECT_EQ(port_in(0x3F8 + IER), 0x0F) << "only four enable bits exist";
  port_out(0x3F8 + IER, 0);
  port_out(0x3F8 + 7, 0x5A);
  EXPECT_EQ(port_in(0x3F8 + 7), 0x5A);
  // 0x83 is 0x03 with bit 7 set. While that bit is on, offsets 0 and 1 reach the two divisor
  // bytes, so the 0x06 is stored and not sent. Writing 0x03 gives both offsets back to the data
  // and interrupt enable registers.
  port_out(0x3F8 + LCR, 0x83);  // divisor latch access
  port_out(0x3F8 + DATA, 0x06);
  port_out(0x3F8 + IER, 0x00);
  EXPECT_EQ(port_in(0x3F8 + DATA), 0x06);
  port_out(0x3F8 + LCR, 0x03);
  EXPECT_EQ(port_in(0x3F8 + IER), 0x00);
  EXPECT_EQ(line.received(100), "") << "writing the divisor sends nothing";
  port_out(0x3F8 + MCR, 0x0B);
  EXPECT_EQ(port_in(0x3F8 + MCR), 0x0B);
}

TEST_F(UartModel, InterruptIdentificationFollowsThePriorities) {
  EXPECT_EQ(port_in(0x3F8 + IIR), 0x01) << "nothing enabled, nothing pending";
  port_out(0x3F8 + IER, 0x02);
  EXPECT_EQ(port_in(0x3F8 + IIR), 0x02) << "enabling it with an empty holding register raises it";
  EXPECT_EQ(port_in(0x3F8 + IIR), 0x01) << "reading the identification clears it";
  // Writing the enable bits with the holding register empty raises the transmitter cause again,
  // after the read before had cleared it. It stays hidden behind the received byte and shows up as
  // 0x02 once 'z' is read.
  port_out(0x3F8 + IER, 0x03);
  line.type("z");
  ASSERT_TRUE(wait_data(0x3F8));
  EXPECT_EQ(port_in(0x3F8 + IIR), 0x04) << "received data comes before the transmitter";
  EXPECT_EQ(port_in(0x3F8 + IIR), 0x04) << "and stays until the byte is read";
  EXPECT_EQ(port_in(0x3F8 + DATA), 'z');
  EXPECT_EQ(port_in(0x3F8 + IIR), 0x02);
  EXPECT_EQ(port_in(0x3F8 + IIR), 0x01);
  port_out(0x3F8 + DATA, 'q');
  EXPECT_EQ(port_in(0x3F8 + IIR), 0x02) << "the line took the byte: empty again";
  EXPECT_EQ(line.received(200, 1), "q");
}

TEST_F(UartModel, CarrierIsPresentUntilTheCallerHangsUp) {
  EXPECT_EQ(port_in(0x3F8 + MSR) & 0x80, 0x80);
  line.hang_up();
  for (int i = 0; i < 100 && (port_in(0x3F8 + MSR) & 0x80); ++i) pc_idle_wait(2);
  EXPECT_EQ(port_in(0x3F8 + MSR) & 0x80, 0) << "end of file on the line is a hang-up";
  port_out(0x3F8 + DATA, 'x');
  EXPECT_TRUE(port_in(0x3F8 + LSR) & 0x20) << "bytes after a hang-up are lost, not stuck";
}

TEST_F(UartModel, APortWithoutDeviceHasNoDataAndNoCarrier) {
  EXPECT_EQ(port_in(0x2F8 + MSR) & 0x80, 0);
  port_out(0x2F8 + DATA, 'x');
  pc_idle_wait(2);
  // Of the two bits looked at, data ready is off and holding register empty is on: a byte sent to
  // a port with no line vanishes, and a polling program does not hang.
  EXPECT_EQ(port_in(0x2F8 + LSR) & 0x21, 0x20);
}

// The request has to pass the UART's enable bit, OUT2, the controller's mask and the interrupt
// flag. OUT2 and the mask are opened one at a time while the byte waits unread, and the interrupt
// comes at the last one. 0x0B is DTR, RTS and OUT2; B8h without bit 4 is A8h.
TEST_F(UartModel, TheControllerDeliversOnlyWhenUnmaskedWithOut2AndUntilEndOfInterrupt) {
  set_interrupt_vector(0x0C, counting_handler);
  port_out(0x3F8 + IER, 0x01);
  line.type("1");
  ASSERT_TRUE(wait_data(0x3F8));
  EXPECT_EQ(interrupts_seen, 0) << "OUT2 off: the request line is not driven";
  port_out(0x3F8 + MCR, 0x0B);
  EXPECT_EQ(interrupts_seen, 0) << "IRQ 4 still masked (mask B8h)";
  EXPECT_EQ(pic_mask(), 0xB8);
  port_out(0x21, uint8_t(0xB8 & ~0x10));
  EXPECT_EQ(port_in(0x21), 0xA8);
  EXPECT_EQ(interrupts_seen, 1);
  EXPECT_EQ(last_id, 0x04);
  EXPECT_EQ(port_in(0x3F8 + LSR) & 0x01, 0) << "the handler read the byte";

  disable_interrupts();
  line.type("2");
  // Waits until the UART shows the request. Otherwise the unchanged count could simply mean that
  // the byte had not arrived yet.
  for (int i = 0; i < 100 && !(port_in(0x3F8 + IIR) == 0x04); ++i) pc_idle_wait(2);
  EXPECT_EQ(interrupts_seen, 1) << "interrupts disabled: the request waits";
  enable_interrupts();
  EXPECT_EQ(interrupts_seen, 2);
  EXPECT_EQ(pic_in_service(), 0) << "each interrupt was ended";
}

// A handler that does not end its interrupt blocks later ones of that line.
void forgetful_handler() {
  ++interrupts_seen;
  while (!(port_in(0x3F8 + IIR) & 1)) port_in(0x3F8 + DATA);
}

// 0x10 is the in-service bit of IRQ 4. While it is set, the request for 'b' waits; the first end
// of interrupt lets it in, and as the handler again does not end it, the bit is back and a second
// one is needed.
TEST_F(UartModel, WithoutEndOfInterruptTheLineStaysInService) {
  set_interrupt_vector(0x0C, forgetful_handler);
  port_out(0x3F8 + IER, 0x01);
  port_out(0x3F8 + MCR, 0x0B);
  port_out(0x21, 0xA8);
  line.type("a");
  for (int i = 0; i < 100 && interrupts_seen == 0; ++i) pc_idle_wait(2);
  EXPECT_EQ(interrupts_seen, 1);
  EXPECT_EQ(pic_in_service(), 0x10);
  line.type("b");
  for (int i = 0; i < 50; ++i) pc_idle_wait(2);
  EXPECT_EQ(interrupts_seen, 1);
  port_out(0x20, 0x20);
  EXPECT_EQ(interrupts_seen, 2) << "the request that waited is served after the end of interrupt";
  EXPECT_EQ(pic_in_service(), 0x10);
  port_out(0x20, 0x20);
  EXPECT_EQ(pic_in_service(), 0);
}

TEST_F(UartModel, Com2RaisesIrq3OnVector0Bh) {
  LinePair line2;
  set_line(2, line2.slave);
  uart_reset(uart_com2);
  handler_base = 0x2F8;
  set_interrupt_vector(0x0B, counting_handler);
  port_out(0x2F8 + IER, 0x01);
  port_out(0x2F8 + MCR, 0x0B);
  port_out(0x21, uint8_t(0xB8 & ~0x08));
  line2.type("x");
  for (int i = 0; i < 200 && interrupts_seen == 0; ++i) pc_idle_wait(2);
  EXPECT_EQ(interrupts_seen, 1);
  EXPECT_EQ(last_id, 0x04);
  // line2 is destroyed when the test returns, before TearDown runs, so the UART is reset while the
  // line still exists.
  uart_reset(uart_com2);
}

TEST_F(UartModel, WhileAChildOwnsTheLineTheUartLeavesItsBytesAlone) {
  port_in(0x3F8 + LSR);  // the line is opened on first use
  suspend_devices(true);
  line.type("for the child");
  for (int i = 0; i < 20; ++i) pc_idle_wait(2);
  EXPECT_EQ(port_in(0x3F8 + LSR) & 0x01, 0);
  // The child would read them from its own descriptor; here they are still there.
  suspend_devices(false);
  std::string got;
  for (int i = 0; i < 13 && wait_data(0x3F8); ++i) got += char(port_in(0x3F8 + DATA));
  EXPECT_EQ(got, "for the child");
}

TEST_F(UartModel, TextHandedOverBeforeAChildStartsReachesTheCaller) {
  const std::string text = "Start your download now.\r\n";
  for (char c : text) {
    // There is no idle wait here: the loop relies on the status read alone to free the holding
    // register, and suspend_devices has to bring out what is still held.
    while (!(port_in(0x3F8 + LSR) & 0x20)) {
    }
    port_out(0x3F8 + DATA, uint8_t(c));
  }
  suspend_devices(true);  // nothing idles in between
  char buf[256];
  ssize_t n = read(line.master, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), text);
  suspend_devices(false);
}

// The status word has the line status in its high byte and the modem status in its low byte, so
// carrier is bit 7 of the low byte and data ready bit 0 of the high one. Bit 7 of the high byte
// means a time-out.
TEST_F(UartModel, BiosServiceSendsReceivesAndReportsStatus) {
  uint16_t status = bios_serial_status(0);
  EXPECT_EQ(status & 0x80, 0x80) << "carrier";
  EXPECT_EQ((status >> 8) & 0x01, 0) << "no data yet";
  EXPECT_EQ(bios_serial_send(0, 'H') >> 8 & 0x80, 0);
  EXPECT_EQ(bios_serial_send(0, 'i') >> 8 & 0x80, 0);
  EXPECT_EQ(line.received(200, 2), "Hi");
  EXPECT_EQ(port_in(0x3F8 + MCR) & 0x03, 0x03) << "DTR and RTS raised";
  line.type("k");
  for (int i = 0; i < 200 && !((bios_serial_status(0) >> 8) & 1); ++i) pc_idle_wait(2);
  uint16_t got = bios_serial_receive(0);
  EXPECT_EQ(got & 0xFF, 'k');
  EXPECT_EQ(got >> 8 & 0x80, 0);
}

TEST_F(UartModel, BiosServiceTimesOutWithoutDataAndWithoutPort) {
  pc_clock_set_virtual(pc_clock_from_parts(2024, 1, 1, 12, 0, 0));
  EXPECT_EQ(bios_serial_receive(0) >> 8 & 0x80, 0x80);
  pc_clock_use_real();
  struct Case {
    int16_t port;
  } cases[] = {{-1}, {2}, {7}};
  for (const Case& c : cases) {
    EXPECT_EQ(bios_serial_status(c.port), 0x8000) << c.port;
    EXPECT_EQ(bios_serial_send(c.port, 'x') >> 8, 0x80) << c.port;
    EXPECT_EQ(bios_serial_receive(c.port) >> 8, 0x80) << c.port;
  }
}

TEST_F(UartModel, AnInheritedSocketIsALineWithCarrierUntilTheOtherSideCloses) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  set_line(2, "fd:" + std::to_string(pair[0]));
  uart_reset(uart_com2);
  EXPECT_EQ(port_in(0x2F8 + MSR) & 0x80, 0x80);
  ASSERT_EQ(send(pair[1], "hi", 2, 0), 2);
  std::string got;
  for (int i = 0; i < 2 && wait_data(0x2F8); ++i) got += char(port_in(0x2F8 + DATA));
  EXPECT_EQ(got, "hi");
  port_out(0x2F8 + DATA, 'k');
  for (int i = 0; i < 5; ++i) pc_idle_wait(2);
  char c = 0;
  EXPECT_EQ(recv(pair[1], &c, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(c, 'k');
  close(pair[1]);
  for (int i = 0; i < 100 && (port_in(0x2F8 + MSR) & 0x80); ++i) pc_idle_wait(2);
  EXPECT_EQ(port_in(0x2F8 + MSR) & 0x80, 0);
  port_out(0x2F8 + DATA, 'x');  // no SIGPIPE: the byte is lost with the line
  pc_idle_wait(2);
  uart_reset(uart_com2);
  // The descriptor was inherited and is not the line's to close, so the test closes it, after its
  // last use through the UART.
  close(pair[0]);
}

// The case fd:987 rests on descriptor 987 not being open in the test process.
TEST(SerialLine, NamesThatCannotBeOpenedGiveAReason) {
  struct Case {
    const char* value;
    const char* in_error;
  } cases[] = {
      {"fd:x", "not fd:"},
      {"fd:", "not fd:"},
      {"fd:987", "not open"},
      {"/nonexistent/tty", "/nonexistent/tty"},
  };
  for (const Case& c : cases) {
    bool owned = true;
    std::string error;
    EXPECT_EQ(serial_line_open(c.value, true, owned, error), -1) << c.value;
    EXPECT_NE(error.find(c.in_error), std::string::npos) << c.value << ": " << error;
  }
}

TEST(SerialLine, AnInheritedDescriptorIsUsedAsItIs) {
  LinePair line;
  int fd = open(line.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  // Starts as true, so the false checked below can come from the call alone.
  bool owned = true;
  std::string error;
  EXPECT_EQ(serial_line_open("fd:" + std::to_string(fd), false, owned, error), fd);
  EXPECT_FALSE(owned);
  close(fd);
}

// A TCP socket line is watched for a caller who vanished without closing: it
// probes after the silence QUILL_LINE_KEEPALIVE sets (the default for a value
// that is no such number) and gives up unacknowledged output after twice that.
// A local socket pair is left as it is.
TEST(SerialLine, ATcpSocketLineIsProbedAfterTheSilenceSet) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address has port 0, so the system picks a free one, and getsockname then writes it into
  // address for the connects below.
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(listener, 8));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  // -2 stands for a failed getsockopt; no expected value is negative, so a failure cannot pass as
  // a match.
  auto option = [](int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    return getsockopt(fd, level, name, &value, &size) == 0 ? value : -2;
  };
  // In the expected figures the interval is a sixth of the idle time but at least 1, and the
  // time-out is twice the idle time in milliseconds: 600 gives 100 and 1200000, 1 gives 1 and
  // 2000. The values 0, 2x and 99999 fall back to 60.
  struct Case {
    const char* setting;  // nullptr: unset
    int idle, interval, timeout_ms;
  } cases[] = {
      {nullptr, 60, 10, 120000}, {"1", 1, 1, 2000},      {"600", 600, 100, 1200000},
      {"0", 60, 10, 120000},     {"2x", 60, 10, 120000}, {"99999", 60, 10, 120000},
  };
  for (const Case& c : cases) {
    if (c.setting)
      setenv("QUILL_LINE_KEEPALIVE", c.setting, 1);
    else
      unsetenv("QUILL_LINE_KEEPALIVE");
    for (const char* prefix : {"fd:", "telnet:fd:"}) {
      std::string label = std::string(prefix) + " " + (c.setting ? c.setting : "unset");
      int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
      int fd = accept(listener, nullptr, nullptr);
      ASSERT_GE(fd, 0);
      bool owned = true;
      std::string error;
      ASSERT_EQ(fd, serial_line_open(prefix + std::to_string(fd), true, owned, error)) << error;
      EXPECT_EQ(1, option(fd, SOL_SOCKET, SO_KEEPALIVE)) << label;
      EXPECT_EQ(c.idle, option(fd, IPPROTO_TCP, TCP_KEEPIDLE)) << label;
      EXPECT_EQ(c.interval, option(fd, IPPROTO_TCP, TCP_KEEPINTVL)) << label;
      EXPECT_EQ(6, option(fd, IPPROTO_TCP, TCP_KEEPCNT)) << label;
      EXPECT_EQ(c.timeout_ms, option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT)) << label;
      close(fd);
      close(client);
    }
  }
  // The setting belongs to the whole process, and later tests would see it.
  unsetenv("QUILL_LINE_KEEPALIVE");
  close(listener);

  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  bool owned = true;
  std::string error;
  ASSERT_EQ(pair[0], serial_line_open("fd:" + std::to_string(pair[0]), true, owned, error));
  EXPECT_EQ(0, option(pair[0], SOL_SOCKET, SO_KEEPALIVE));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
