// The 8250 and 8259 models on a line in memory: the modem status and its
// delta bits, the two transmitter bits of the line status, and the
// controller's edge-triggered requests, each step by step.
#include <gtest/gtest.h>

#include "pc/memory_line.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart.h"

namespace {

// Drives the emulated COM1 through port reads and writes while a MemoryLine takes the caller's
// place, so each change happens at a known step. A test changes the line and then reads a register
// to see the result; such a read can also clear delta bits, move a byte on or let a waiting
// interrupt reach its handler. The step tables therefore depend on their order, each row starting
// from what the row before left.
constexpr uint16_t BASE = COM1_BASE;

int interrupts_seen = 0;

class UartOnMemoryLine : public ::testing::Test {
 protected:
  MemoryLine line;
  void SetUp() override {
    install_serial_hardware();
    uart_reset(uart_com1);
    pic_reset();
    set_interrupt_vector(0x0C, nullptr);
    enable_interrupts();
    interrupts_seen = 0;
    memory_line_attach(line, uart_com1);
  }
  // uart_com1 outlives the fixture while line does not, so the UART is reset here, before the
  // member is destroyed.
  void TearDown() override {
    set_interrupt_vector(0x0C, nullptr);
    uart_reset(uart_com1);
    pic_reset();
  }
  static uint8_t reg(uint16_t offset) { return port_in(uint16_t(BASE + offset)); }
  static void set(uint16_t offset, uint8_t value) { port_out(uint16_t(BASE + offset), value); }
  // Interrupts of COM1 reach the handler: OUT2 on, IRQ 4 unmasked.
  static void route_interrupts(uint8_t enable) {
    set(UART_INTERRUPT_ENABLE, enable);
    set(UART_MODEM_CONTROL, MCR_DTR | MCR_RTS | MCR_OUT2);
    // B8h with bit 4 cleared is A8h, which lets IRQ 4 through.
    port_out(PIC_MASK_PORT, uint8_t(0xB8 & ~0x10));
  }
};

// The high half holds the levels and the low half what changed since the last read. BBh is CTS,
// DSR and carrier on with a delta for each; the read leaves B0h. Losing the carrier alone gives
// 38h: CTS and DSR on, carrier delta set.
TEST_F(UartOnMemoryLine, ModemStatusShowsEveryChangeInItsDeltaBitsOnce) {
  struct Step {
    const char* what;
    bool change;  // set the line's modem lines before reading
    bool connected;
    bool carrier;
    uint8_t status;
  } steps[] = {
      {"the line came up at open", false, true, true, 0xBB},
      {"read again: no change", false, true, true, 0xB0},
      {"carrier drops", true, true, false, 0x38},
      {"read again", false, true, false, 0x30},
      {"carrier returns", true, true, true, 0xB8},
      {"read again", false, true, true, 0xB0},
      {"the connection goes", true, false, false, 0x0B},
      {"read again", false, false, false, 0x00},
  };
  for (const Step& s : steps) {
    if (s.change) memory_line_set_modem(line, s.connected, s.carrier);
    EXPECT_EQ(reg(UART_MODEM_STATUS), s.status) << s.what;
  }
}

TEST_F(UartOnMemoryLine, ACarrierThatDropsAndReturnsBetweenReadsStillShowsItsDelta) {
  // Clears the deltas from the opening of the line. The result B8h is then B0h with the carrier
  // delta added, although the level is the same as before.
  reg(UART_MODEM_STATUS);
  memory_line_set_modem(line, true, false);
  memory_line_set_modem(line, true, true);
  EXPECT_EQ(reg(UART_MODEM_STATUS), 0xB8);
}

void modem_handler() {
  ++interrupts_seen;
  // The handler asks again until nothing is pending and then ends the interrupt, so the UART is
  // quiet when the controller is free for the next request.
  for (;;) {
    uint8_t id = port_in(BASE + UART_INTERRUPT_ID);
    if (id & IIR_NONE) break;
    if (id == IIR_MODEM) port_in(BASE + UART_MODEM_STATUS);
  }
  port_out(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
}

TEST_F(UartOnMemoryLine, ACarrierChangeRaisesTheModemStatusInterruptUntilTheStatusIsRead) {
  // Without this read the deltas from the opening would still be pending when IER_MODEM is
  // enabled, and the count would not start at 0.
  reg(UART_MODEM_STATUS);
  set_interrupt_vector(0x0C, modem_handler);
  route_interrupts(IER_MODEM);
  EXPECT_EQ(interrupts_seen, 0);
  memory_line_set_modem(line, true, false);
  EXPECT_EQ(reg(UART_SCRATCH), 0);  // a delivery point
  EXPECT_EQ(interrupts_seen, 1);
  EXPECT_EQ(reg(UART_INTERRUPT_ID), IIR_NONE) << "the handler read the status";
  EXPECT_EQ(reg(UART_MODEM_STATUS), 0x30) << "and with it the delta";
}

TEST_F(UartOnMemoryLine, TheTransmitterBitsFollowTheHoldingAndTheShiftRegister) {
  struct Step {
    const char* what;
    int write;     // a byte to write first, or -1
    long room;     // the line's room to set first, or -1
    uint8_t bits;  // line status bits 5 and 6 read next
  } steps[] = {
      {"idle", -1, -1, 0x60},
      {"a byte written: the status read hands it to the shift register", 'a', -1, 0x20},
      {"a character time later both are empty", -1, -1, 0x60},
      {"a full line keeps the byte in the holding register", 'b', 0, 0x00},
      {"still full", -1, -1, 0x00},
      {"room again: the byte moves on", -1, 1, 0x20},
      {"and leaves the shift register", -1, -1, 0x60},
  };
  for (const Step& s : steps) {
    // The room is set before the byte is written, so 'b' already meets a full line and stays in
    // the holding register.
    if (s.room >= 0) line.room = size_t(s.room);
    if (s.write >= 0) set(UART_DATA, uint8_t(s.write));
    EXPECT_EQ(reg(UART_LINE_STATUS) & 0x60, s.bits) << s.what;
  }
  EXPECT_EQ(line.output, "ab");
}

void unserving_handler() {
  ++interrupts_seen;
  port_out(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);  // ends it without reading the byte
}

TEST_F(UartOnMemoryLine, TheControllerTakesARequestOnTheRisingEdgeOnly) {
  set_interrupt_vector(0x0C, unserving_handler);
  route_interrupts(IER_RECEIVED);
  memory_line_type(line, "xy");
  EXPECT_EQ(reg(UART_SCRATCH), 0);
  EXPECT_EQ(interrupts_seen, 1);
  for (int i = 0; i < 10; ++i) reg(UART_SCRATCH);
  EXPECT_EQ(interrupts_seen, 1) << "the line stays high: no new edge, no new request";
  EXPECT_EQ(reg(UART_DATA), 'x') << "reading the byte lowers the line, the next raises it";
  EXPECT_EQ(interrupts_seen, 2);
  EXPECT_EQ(reg(UART_DATA), 'y');
  EXPECT_EQ(interrupts_seen, 2) << "nothing more to receive";
}

TEST_F(UartOnMemoryLine, BytesComeInOrderAndTheLineSeesDtrAndRts) {
  memory_line_type(line, "hi");
  std::string got;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(reg(UART_LINE_STATUS) & LSR_DATA_READY);
    got += char(reg(UART_DATA));
  }
  EXPECT_EQ(got, "hi");
  EXPECT_FALSE(reg(UART_LINE_STATUS) & LSR_DATA_READY);
  set(UART_MODEM_CONTROL, MCR_RTS);
  // MCR_RTS was written alone, so DTR must be off and RTS on: the line gets the two signals
  // separately.
  EXPECT_FALSE(line.dtr);
  EXPECT_TRUE(line.rts);
}

}  // namespace
