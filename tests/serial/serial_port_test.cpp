// The serial port driver over the emulated UART and controller, with a
// pseudo-terminal as the caller's line: port table, open and close, the
// queues, XOFF, Ctrl-K, carrier, the waits for output and the BIOS path.
#include "runtime/serial_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "line_pair.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart.h"
#include "platform/bios_screen.h"
#include "runtime/door_state.h"

namespace {

// Does nothing; its address only gives the open and close test a handler that is neither null nor
// uart_interrupt, so a restored vector can be told from a cleared one.
void dummy_handler() {}

// Starts each test with COM1 on the pair's slave, empty queues and a default serial_state, which
// leaves the BIOS driver chosen. Tests that need the interrupt driver call open_uart, the others
// call open_port or port_setup themselves.
class SerialPort : public ::testing::Test {
 protected:
  // Built before SetUp and destroyed after TearDown, so the caller's end stays open while the port
  // is closed, unless the test hangs up itself.
  LinePair line;
  void SetUp() override {
    reset_serial_bus(line);
    reset_door_state();
    door_state.local_login = false;
    door_state.port_index = 0;
    serial_state = SerialState{};
    reset_queues();
  }
  void TearDown() override {
    // close_port sets bios_serial again, so a test that already closed the port, or never opened
    // the UART driver, skips this. It comes before the vectors are cleared and the UARTs reset
    // because closing writes the saved vector and registers back.
    if (!serial_state.bios_serial) close_port();
    // Two tests install a virtual clock; left in place it would carry over into later tests in the
    // same process.
    pc_clock_use_real();
    set_interrupt_vector(0x0C, nullptr);
    set_interrupt_vector(0x0B, nullptr);
    uart_reset(uart_com1);
    uart_reset(uart_com2);
    set_line(1, "");
  }
  // The flag has to be cleared before open_port, which picks the driver by it.
  void open_uart(int16_t index = 0) {
    door_state.port_index = index;
    serial_state.bios_serial = false;
    open_port();
  }
  // Lets the emulated PC run its delivery points for a while.
  void settle(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) pc_idle_wait(1);
  }
  // Takes only what is already queued and does not wait, so tests call settle first to let typed
  // bytes arrive.
  std::string received_by_door() {
    std::string got;
    while (receive_ready()) got += char(receive_char());
    return got;
  }
};

TEST_F(SerialPort, PortSetupTakesBaseVectorAndMaskFromItsTable) {
  // The vector is 8 plus the IRQ and the mask bit is 1 shifted by it: IRQ 4 gives 0x0C and 0x10,
  // IRQ 3 gives 0x0B and 0x08. Index -1 takes the same entry as 0.
  struct Case {
    int16_t index;
    int32_t base;
    uint8_t vector;
    uint8_t mask_bit;
  } cases[] = {
      {-1, 0x3F8, 0x0C, 0x10},
      {0, 0x3F8, 0x0C, 0x10},
      {1, 0x2F8, 0x0B, 0x08},
  };
  for (const Case& c : cases) {
    serial_state = SerialState{};
    // Dirty values go in first, so the checks below show that port_setup clears them and not that
    // they were clear from the start.
    serial_state.transmit_active = true;
    serial_state.output_paused = true;
    serial_state.receive_queue.count = 5;
    serial_state.transmit_queue.head = 77;
    port_setup(c.index);
    EXPECT_EQ(serial_state.uart_base, c.base) << c.index;
    EXPECT_EQ(serial_state.interrupt_vector, c.vector) << c.index;
    EXPECT_EQ(serial_state.interrupt_mask_bit, c.mask_bit) << c.index;
    EXPECT_EQ(serial_state.bios_port, c.index);
    EXPECT_FALSE(serial_state.transmit_active);
    EXPECT_FALSE(serial_state.output_paused);
    EXPECT_EQ(serial_state.receive_queue.count, 0);
    // Slots are numbered from 1 to 3000, so an empty queue starts at 1, not 0.
    EXPECT_EQ(serial_state.transmit_queue.head, 1);
  }
  // An index outside the table keeps the previous entry.
  port_setup(5);
  // The last case of the loop was index 1, hence 0x2F8; bios_port still takes the number it was
  // given.
  EXPECT_EQ(serial_state.uart_base, 0x2F8);
  EXPECT_EQ(serial_state.bios_port, 5);
}

TEST_F(SerialPort, OpenAndCloseSaveAndRestoreRegistersMaskBitAndVector) {
  struct Case {
    int16_t index;
    uint16_t base;
    uint8_t vector;
    uint8_t mask_bit;
  } cases[] = {{0, 0x3F8, 0x0C, 0x10}, {1, 0x2F8, 0x0B, 0x08}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    LinePair line2;
    // set_line counts ports from 1 while the index counts from 0. COM2 needs a pair of its own
    // because the fixture's is on COM1.
    set_line(c.index + 1, c.index == 0 ? line.slave : line2.slave);
    uart_reset(c.index == 0 ? uart_com1 : uart_com2);
    serial_state = SerialState{};
    set_interrupt_vector(c.vector, dummy_handler);
    port_out(uint16_t(c.base + 3), 0x1B);
    port_out(uint16_t(c.base + 1), 0x00);
    port_out(uint16_t(c.base + 4), 0x01);
    // 0xB8 has both 0x10 and 0x08 set, so either port starts out masked and its bit is seen to
    // clear: 0xA8 after opening index 0, 0xB0 after index 1.
    port_out(0x21, 0xB8);

    open_uart(c.index);
    EXPECT_EQ(get_interrupt_vector(c.vector), uart_interrupt);
    EXPECT_EQ(port_in(0x21), uint8_t(0xB8 & ~c.mask_bit)) << "the port's bit cleared";
    EXPECT_EQ(port_in(uint16_t(c.base + 1)), 0x03) << "received data and transmitter empty";
    EXPECT_EQ(port_in(uint16_t(c.base + 4)), 0x0B) << "OUT2 added to DTR, RTS raised by port_setup";

    // Another program's bit changes meanwhile; close keeps it.
    port_out(0x21, uint8_t(port_in(0x21) | 0x01));
    close_port();
    EXPECT_TRUE(serial_state.bios_serial);
    EXPECT_EQ(get_interrupt_vector(c.vector), dummy_handler);
    // For index 0 the mask goes from 0xB8 to 0xA8 on open, to 0xA9 with the other program's bit,
    // and to 0xB9 on close. Writing the whole saved byte back would give 0xB8 and undo that bit.
    EXPECT_EQ(port_in(0x21), 0xB9) << "the port's bit restored, the others as they are now";
    EXPECT_EQ(port_in(uint16_t(c.base + 3)), 0x1B);
    EXPECT_EQ(port_in(uint16_t(c.base + 1)), 0x00);
    EXPECT_EQ(port_in(uint16_t(c.base + 4)), 0x03)
        << "as found after port_setup raised DTR and RTS";
    set_interrupt_vector(c.vector, nullptr);
    // line2 ends with this pass, so COM2 is reset while its caller's end still exists.
    if (c.index == 1) uart_reset(uart_com2);
  }
}

TEST_F(SerialPort, CloseWithoutOpenDoesNothing) {
  // port_setup fills in the base, vector and mask bit but installs nothing, so uart_close has
  // nothing to put back and must leave both mask and vector alone.
  port_setup(0);
  port_out(0x21, 0xB8);
  uart_close();
  EXPECT_EQ(port_in(0x21), 0xB8);
  EXPECT_EQ(get_interrupt_vector(0x0C), nullptr);
}

TEST_F(SerialPort, TextReachesTheCallerAndTheCallersTypingReachesTheDoor) {
  open_uart();
  std::string text;
  for (int i = 0; i < 20; ++i) text += "Line " + std::to_string(i) + " of the bulletin\r\n";
  for (size_t at = 0; at < text.size(); at += 40) {
    wait_output_room();
    send_to_caller(text.substr(at, 40));
  }
  drain_output();
  EXPECT_EQ(serial_state.transmit_queue.count, 0);
  EXPECT_EQ(line.received(1000, text.size()), text);
  line.type("R;3\r");
  settle();
  EXPECT_EQ(received_by_door(), "R;3\r");
}

TEST_F(SerialPort, QueuesWrapAfterSlot3000AndThe3001stReceivedByteIsLost) {
  open_uart();
  // Move both queues near their end.
  disable_interrupts();
  // Equal head and tail with a count of 0 is an empty queue at any slot. Interrupts are off so
  // that the handler cannot move one index between the assignments.
  serial_state.receive_queue.head = serial_state.receive_queue.tail = 2999;
  serial_state.transmit_queue.head = serial_state.transmit_queue.tail = 2999;
  enable_interrupts();
  send_to_caller("wxyz");
  EXPECT_EQ(line.received(500, 4), "wxyz");
  EXPECT_EQ(serial_state.transmit_queue.tail, 3) << "2999, 3000, 1, 2, then 3";
  line.type("abc");
  settle();
  // The head is the next slot to fill: a goes to 2999, b to 3000, c to 1, which leaves 2.
  EXPECT_EQ(serial_state.receive_queue.head, 2);
  EXPECT_EQ(serial_state.receive_queue.slot[3000], 'b');
  EXPECT_EQ(serial_state.receive_queue.slot[1], 'c');
  EXPECT_EQ(received_by_door(), "abc");

  // The door is busy: 3001 bytes arrive before it reads any.
  std::string burst;
  // The burst holds letters only, so the "!" typed after it would show up in the comparison if it
  // were stored.
  for (int i = 0; i < SERIAL_QUEUE_SIZE; ++i) burst += char('a' + i % 26);
  line.type(burst + "!");
  for (int i = 0; i < 400 && serial_state.receive_queue.count < SERIAL_QUEUE_SIZE; ++i)
    pc_idle_wait(1);
  // Gives the 3001st byte time to arrive once the queue is full; without it the count could match
  // merely because that byte was still on its way.
  settle();
  EXPECT_EQ(serial_state.receive_queue.count, SERIAL_QUEUE_SIZE);
  std::string got = received_by_door();
  EXPECT_EQ(got, burst) << "the 3001st byte is dropped";
}

TEST_F(SerialPort, CtrlSPausesOutputAndTheNextByteResumesWithoutBeingStored) {
  open_uart();
  line.type("\x13");
  settle();
  EXPECT_TRUE(serial_state.output_paused);
  send_to_caller("held back");
  EXPECT_EQ(line.received(150), "");
  EXPECT_EQ(serial_state.transmit_queue.count, 9);
  line.type("x");
  EXPECT_EQ(line.received(500, 9), "held back");
  EXPECT_FALSE(serial_state.output_paused);
  EXPECT_EQ(received_by_door(), "") << "the resuming byte is not stored";
}

TEST_F(SerialPort, CtrlSWhileTheDoorWaitsForAKeyIsAnOrdinaryKey) {
  open_uart();
  // With XOFF_NONE no typed byte counts as the pause character, so Ctrl-S is stored like other
  // keys.
  serial_state.xoff_char = XOFF_NONE;
  line.type("\x13");
  settle();
  EXPECT_FALSE(serial_state.output_paused);
  EXPECT_EQ(received_by_door(), "\x13");
  send_to_caller("ok");
  EXPECT_EQ(serial_state.xoff_char, XOFF_CHARACTER) << "send_to_caller sets it back";
}

TEST_F(SerialPort, CtrlKEmptiesTheTransmitQueueAndAbortsTheListing) {
  open_uart();
  // The caller does not read for a while: output piles up in the queue.
  for (int i = 0; i < 4000 && serial_state.transmit_queue.count < 1000; ++i) {
    send_to_caller(std::string(250, '.'));
    pc_idle_wait(0);
  }
  ASSERT_GE(serial_state.transmit_queue.count, 1000);
  line.type("\x0B");
  for (int i = 0; i < 200 && serial_state.transmit_queue.count > 0; ++i) pc_idle_wait(1);
  EXPECT_EQ(serial_state.transmit_queue.count, 0);
  EXPECT_EQ(door_state.line_count, LINE_COUNT_ABORTED);
  EXPECT_EQ(door_state.pending_keys, "\r");
  EXPECT_EQ(received_by_door(), "") << "Ctrl-K is not a key";
  line.received(100);  // the caller reads again, so the line can be let go at once
}

TEST_F(SerialPort, AnyByteWhilePausedOnlyResumes) {
  open_uart();
  line.type("\x13");
  settle();
  send_to_caller("abc");
  // Were it taken as a cancel, "abc" would be lost and line_count would become LINE_COUNT_ABORTED.
  line.type("\x0B");
  EXPECT_EQ(line.received(500, 3), "abc") << "a Ctrl-K that resumes does not cancel";
  EXPECT_EQ(door_state.line_count, 0);
}

TEST_F(SerialPort, ByteStrippingAndDropsDependOnTheDriver) {
  // With seven_bit, 0xC1 loses its top bit and becomes 0x41. 0xE3 is dropped by its full value
  // before stripping, or it would arrive as 0x63. The BIOS path passes all bytes unchanged even
  // with seven_bit set. The literal "a\xE3" is split from "b" because b is a hex digit and would
  // join the escape.
  struct Case {
    bool uart;
    bool seven_bit;
    std::string typed;
    std::string arrives;
  } cases[] = {
      {true, false,
       "a\xE3"
       "b",
       "ab"},
      {true, true, "\xC1\xE3", "\x41"},
      {true, false, "\xC1", "\xC1"},
      {false, true, "\xC1\xE3\x13", "\xC1\xE3\x13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    serial_state = SerialState{};
    serial_state.seven_bit = c.seven_bit;
    if (c.uart)
      open_uart();
    else
      open_port();
    line.type(c.typed);
    settle();
    std::string got;
    for (int i = 0; i < 100 && got.size() < c.arrives.size(); ++i) {
      if (receive_ready())
        got += char(receive_char());
      else
        pc_idle_wait(1);
    }
    // The loop above stops at the expected length, so this further wait lets a surplus byte arrive
    // and fail the comparison.
    settle(5);
    while (receive_ready()) got += char(receive_char());
    EXPECT_EQ(got, c.arrives);
    close_port();
  }
}

TEST_F(SerialPort, CarrierLossEndsTheWaitsAndReleasesAPause) {
  open_uart();
  EXPECT_TRUE(carrier_present());
  line.type("\x13");
  settle();
  ASSERT_TRUE(serial_state.output_paused);
  // 11 times 250 is 2750 bytes: above OUTPUT_ROOM_LEVEL, so the wait below has something to wait
  // for, yet within the 3000 slots.
  for (int i = 0; i < 11; ++i) send_to_caller(std::string(250, '#'));
  ASSERT_GT(serial_state.transmit_queue.count, OUTPUT_ROOM_LEVEL);
  line.hang_up();
  wait_output_room();  // would wait for ever for a resume that cannot come
  EXPECT_LE(serial_state.transmit_queue.count, OUTPUT_ROOM_LEVEL);
  EXPECT_FALSE(carrier_present());
  EXPECT_EQ(uart_receive(), lost_carrier_key);
  drain_output();
  EXPECT_EQ(serial_state.transmit_queue.count, 0);
}

TEST_F(SerialPort, APauseThatOutlastsTheKeyboardLimitIsLetGo) {
  // The caller paused a listing and sends nothing more: after the keyboard limit
  // the output goes on (the next key wait then ends the call).
  pc_clock_set_virtual(pc_clock_from_parts(2024, 3, 1, 10, 0, 0));
  // The limit is in minutes: 2 gives the 120000 milliseconds checked below, which pass on the
  // virtual clock and not in real time.
  door_state.pcboard_dat.keyboard_limit = 2;
  open_uart();
  line.type("\x13");
  settle();
  ASSERT_TRUE(serial_state.output_paused);
  for (int i = 0; i < 11; ++i) send_to_caller(std::string(250, '#'));
  ASSERT_GT(serial_state.transmit_queue.count, OUTPUT_ROOM_LEVEL);
  const int64_t start = pc_clock_now_ms();
  wait_output_room();
  const int64_t waited = pc_clock_now_ms() - start;
  EXPECT_GE(waited, 2 * 60000);
  EXPECT_LT(waited, 2 * 60000 + 1000);
  EXPECT_FALSE(serial_state.output_paused);
  EXPECT_TRUE(carrier_present());
  EXPECT_EQ(line.received(3000, 2750), std::string(2750, '#'));
}

TEST_F(SerialPort, DrainOutputGivesUpAfter100MillisecondsWithoutProgress) {
  pc_clock_set_virtual(pc_clock_from_parts(2024, 3, 1, 10, 0, 0));
  open_uart();
  line.type("\x13");
  settle();
  send_to_caller("stuck");
  int64_t start = pc_clock_now_ms();
  drain_output();
  int64_t waited = pc_clock_now_ms() - start;
  EXPECT_GE(waited, DRAIN_PATIENCE_MS);
  EXPECT_LT(waited, DRAIN_PATIENCE_MS + 50);
  // Giving up discards nothing: the five bytes of "stuck" remain for a later resume.
  EXPECT_EQ(serial_state.transmit_queue.count, 5) << "paused output stays queued";
}

TEST_F(SerialPort, UartSendWaitsForRoomAboveItsLevel) {
  open_uart();
  // The caller reads slowly: a long listing never overruns the queue.
  std::string sent;
  std::string got;
  // 60 pieces of 250 are 15000 bytes, five times what the queue holds, so sending has to wait for
  // room along the way.
  for (int i = 0; i < 60; ++i) {
    std::string piece(250, char('a' + i % 26));
    send_to_caller(piece);
    sent += piece;
    EXPECT_LE(serial_state.transmit_queue.count, SERIAL_QUEUE_SIZE);
    char buf[512];
    ssize_t n = read(line.master, buf, sizeof buf);
    if (n > 0) got.append(buf, size_t(n));
  }
  drain_output();
  // got never exceeds sent, so the difference cannot wrap. If it is 0, received has no target and
  // runs its full 3 seconds.
  got += line.received(3000, sent.size() - got.size());
  EXPECT_EQ(got, sent);
}

TEST_F(SerialPort, DtrIsRaisedAndDroppedExceptInLocalLogin) {
  port_setup(0);
  EXPECT_EQ(port_in(0x3F8 + 4) & 0x03, 0x03);
  drop_dtr();
  // Bit 0 is DTR and bit 1 is RTS, so 0x03 becomes 0x02 when DTR alone drops.
  EXPECT_EQ(port_in(0x3F8 + 4) & 0x03, 0x02) << "RTS unchanged";
  raise_dtr();
  EXPECT_EQ(port_in(0x3F8 + 4) & 0x03, 0x03);
  // In local login drop_dtr leaves the register as it is, so both bits stay up.
  door_state.local_login = true;
  drop_dtr();
  EXPECT_EQ(port_in(0x3F8 + 4) & 0x03, 0x03);
}

TEST_F(SerialPort, BiosDriverSendsReceivesAndWatchesCarrier) {
  open_port();
  ASSERT_TRUE(serial_state.bios_serial);
  send_to_caller("Welcome\r\n");
  EXPECT_EQ(line.received(500, 9), "Welcome\r\n");
  line.type(
      "\x0B"
      "y");
  settle();
  EXPECT_EQ(received_by_door(), "\x0By") << "no Ctrl-K handling on this path";
  EXPECT_TRUE(carrier_present());
  line.hang_up();
  settle();
  EXPECT_FALSE(carrier_present());
  EXPECT_EQ(receive_char(), lost_carrier_key);
}

// The caller's last byte and the loss of the line can be seen by the same
// look at the port: the byte is still given to the door before the 227. The
// look that finds them is moved through the receive's polls one by one.
TEST_F(SerialPort, BiosReceiveGivesTheLastByteBeforeReportingTheLostCarrier) {
  for (int before_look = 1; before_look <= 48; ++before_look) {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    set_line(1, "fd:" + std::to_string(pair[0]));
    uart_reset(uart_com1);
    serial_state = SerialState{};
    reset_queues();
    open_port();
    // Looks at the line while the peer is still connected, so the loss is found later, inside
    // receive_char.
    ASSERT_TRUE(carrier_present());
    ASSERT_EQ(send(pair[1], "x", 1, 0), 1);
    // Closing right after the send leaves the byte and the end of the stream waiting together on
    // the door's socket.
    close(pair[1]);
    uart_com1.look_next = false;
    // Starts the poll counter just short of 1024, from 1023 down to 976 over the passes, so the
    // look falls at a different poll each time.
    uart_com1.polls_since_receive_check = 1024 - before_look;
    EXPECT_EQ(receive_char(), 'x') << before_look;
    EXPECT_EQ(receive_char(), lost_carrier_key) << before_look;
    uart_reset(uart_com1);
    // The descriptor was lent to the UART by number and is closed here only after the reset.
    close(pair[0]);
  }
}

TEST_F(SerialPort, BiosDriverErasesEscapeSequencesLocallyOnlyForDriverEcho) {
  // The sequence is 7 characters long. Without local echo the cursor steps back over them, 20 - 7
  // = 13; with it the cursor stays at 20.
  struct Case {
    bool local_echo;
    int column_after;
  } cases[] = {{true, 20}, {false, 13}};
  for (const Case& c : cases) {
    screen_take_over();
    goto_xy(1, 5);
    screen_text("0123456789012345678");  // cursor at column 20
    ASSERT_EQ(where_x(), 20);
    door_state.local_echo = c.local_echo;
    open_port();
    send_to_caller("\x1b[1;31m");
    EXPECT_EQ(where_x(), c.column_after) << c.local_echo;
    line.received(50);
  }
}

}  // namespace
