// The BIOS keyboard (buffer, scan codes, the terminal's keys) and the bus of
// port devices with synchronous interrupt delivery.
#include <gtest/gtest.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <poll.h>
#include <unistd.h>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

void drain_keys() {
  uint16_t k;
  while (bios_key_ready(k)) bios_read_key();
}

TEST(Keyboard, PushedTextGivesCharactersWithScanCodes) {
  drain_keys();
  bios_push_text("aZ1 \r\x1b\b\t\x03");
  const uint16_t expected[] = {0x1E61, 0x2C5A, 0x0231, 0x3920, 0x1C0D,
                               0x011B, 0x0E08, 0x0F09, 0x2E03};
  for (uint16_t e : expected) {
    uint16_t k = 0;
    ASSERT_TRUE(bios_key_ready(k));
    EXPECT_EQ(k, e);
    EXPECT_TRUE(bios_key_ready(k));  // function 1 leaves the key in the buffer
    EXPECT_EQ(bios_read_key(), e);
  }
  uint16_t k;
  EXPECT_FALSE(bios_key_ready(k));
  EXPECT_EQ(bios_read_key(), 0);  // no terminal: no waiting for ever

  std::string long_line(1000, 'y');  // a test may type ahead more than a BIOS buffer holds
  bios_push_text(long_line);
  std::string got;
  while (bios_key_ready(k)) got += char(bios_read_key() & 0xFF);
  EXPECT_EQ(got, long_line);
}

TEST(Keyboard, StandardInputReadsTypedKeysUpToTheEndOfTheLine) {
  drain_keys();
  bios_push_key(0x3B00);  // an extended key has no character for DOS input
  bios_push_text("ok\rnext");
  char buf[16];
  uint16_t done = 0;
  ASSERT_EQ(dos_read(DOS_STDIN, buf, sizeof buf, done), DOS_OK);
  EXPECT_EQ(std::string(buf, done), "ok\r\n");
  ASSERT_EQ(dos_read(DOS_STDIN, buf, 2, done), DOS_OK);
  EXPECT_EQ(std::string(buf, done), "ne");
  ASSERT_EQ(dos_read(DOS_STDIN, buf, sizeof buf, done), DOS_OK);
  EXPECT_EQ(std::string(buf, done), "xt");  // no terminal: what was typed, then no more
  ASSERT_EQ(dos_read(DOS_STDIN, buf, sizeof buf, done), DOS_OK);
  EXPECT_EQ(done, 0);
}

TEST(Keyboard, TerminalKeysBecomeExtendedCodes) {
  struct Case {
    int key;
    int following;
    uint16_t code;
    bool used;
  } cases[] = {
      {KEY_F(1), -1, 0x3B00, false},
      {KEY_F(10), -1, 0x4400, false},
      {KEY_F(5), -1, 0x3F00, false},
      {KEY_HOME, -1, 0x4700, false},
      {KEY_UP, -1, 0x4800, false},
      {KEY_PPAGE, -1, 0x4900, false},
      {KEY_LEFT, -1, 0x4B00, false},
      {KEY_RIGHT, -1, 0x4D00, false},
      {KEY_END, -1, 0x4F00, false},
      {KEY_DOWN, -1, 0x5000, false},
      {KEY_NPAGE, -1, 0x5100, false},
      {KEY_IC, -1, 0x5200, false},
      {KEY_DC, -1, 0x5300, false},
      {KEY_F(11), -1, 0x8500, false},
      {KEY_F(12), -1, 0x8600, false},
      // Shift-F1..F10 (the sysop's macros), F11, F12; Ctrl-F1..; Alt-F1..
      {KEY_F(13), -1, 0x5400, false},
      {KEY_F(22), -1, 0x5D00, false},
      {KEY_F(23), -1, 0x8700, false},
      {KEY_F(24), -1, 0x8800, false},
      {KEY_F(25), -1, 0x5E00, false},
      {KEY_F(34), -1, 0x6700, false},
      {KEY_F(36), -1, 0x8A00, false},
      {KEY_F(49), -1, 0x6800, false},
      {KEY_F(58), -1, 0x7100, false},
      {KEY_F(60), -1, 0x8C00, false},
      {KEY_F(37), -1, 0, false},
      {KEY_F(0), -1, 0, false},
      {27, 'x', 0x2D00, true},
      {27, 'X', 0x2D00, true},
      {27, 'c', 0x2E00, true},
      {27, 'j', 0x2400, true},
      {27, '1', 0x7800, true},
      {27, -1, 0x011B, false},
      {27, '[', 0x011B, false},
      {'q', -1, 0x1071, false},
      {13, -1, 0x1C0D, false},
      {127, -1, 0x0E08, false},
      {KEY_BACKSPACE, -1, 0x0E08, false},
      {KEY_MOUSE, -1, 0, false},
  };
  for (const Case& c : cases) {
    bool used = true;
    EXPECT_EQ(bios_key_of_terminal(c.key, c.following, used), c.code)
        << c.key << "," << c.following;
    EXPECT_EQ(used, c.used) << c.key;
  }
}

// A device model for the bus tests: a host pipe as its line, one port, and an
// interrupt raised while a byte waits.
struct TestDevice {
  int pipe_fds[2] = {-1, -1};
  uint8_t data = 0;
  bool has_data = false;
  bool irq_enabled = true;
  bool suspended = false;
  int handled = 0;
  bool flag_in_handler = true;
};
TestDevice g_dev;

void test_poll() {
  if (g_dev.has_data || g_dev.suspended) return;
  pollfd p{g_dev.pipe_fds[0], POLLIN, 0};
  if (::poll(&p, 1, 0) == 1 && ::read(g_dev.pipe_fds[0], &g_dev.data, 1) == 1)
    g_dev.has_data = true;
}
uint8_t test_read(uint16_t) {
  g_dev.has_data = false;
  return g_dev.data;
}
void test_write(uint16_t, uint8_t value) { g_dev.irq_enabled = value != 0; }
int test_wait_fds(pollfd* fds, int room) {
  if (room < 1 || g_dev.suspended) return 0;
  fds[0] = pollfd{g_dev.pipe_fds[0], POLLIN, 0};
  return 1;
}
int test_pending() { return g_dev.has_data && g_dev.irq_enabled ? 0x0C : -1; }
void test_suspend(bool child) { g_dev.suspended = child; }
void test_handler() {
  g_dev.flag_in_handler = interrupts_enabled();
  g_dev.handled++;
  port_in(0x3F8);  // reading the byte ends the request; no nested delivery
}

TEST(Bus, InterruptsArriveOnlyAtDeliveryPointsWhileEnabled) {
  ASSERT_EQ(pipe(g_dev.pipe_fds), 0);
  PortDevice d;
  d.first_port = 0x3F8;
  d.last_port = 0x3FF;
  d.read = test_read;
  d.write = test_write;
  d.poll = test_poll;
  d.wait_fds = test_wait_fds;
  d.pending_interrupt = test_pending;
  d.suspend = test_suspend;
  register_port_device(d);
  set_interrupt_vector(0x0C, test_handler);
  EXPECT_EQ(get_interrupt_vector(0x0C), &test_handler);

  EXPECT_EQ(port_in(0x2F8), 0xFF);  // no device there
  ASSERT_EQ(::write(g_dev.pipe_fds[1], "A", 1), 1);
  disable_interrupts();
  port_out(0x3F9, 1);  // a delivery point, but the flag is clear
  EXPECT_EQ(g_dev.handled, 0);
  EXPECT_TRUE(g_dev.has_data);
  enable_interrupts();  // delivers what waits
  EXPECT_EQ(g_dev.handled, 1);
  EXPECT_FALSE(g_dev.flag_in_handler);  // handlers run with interrupts disabled
  EXPECT_TRUE(interrupts_enabled());
  EXPECT_EQ(g_dev.data, 'A');

  // The idle wait wakes for the device's descriptor and delivers.
  ASSERT_EQ(::write(g_dev.pipe_fds[1], "B", 1), 1);
  pc_clock_use_real();
  int64_t before = pc_clock_now_ms();
  pc_idle_wait(5000);
  EXPECT_LT(pc_clock_now_ms() - before, 1000);
  EXPECT_EQ(g_dev.handled, 2);
  EXPECT_EQ(g_dev.data, 'B');

  // A masked device is not served; a keyboard check is a delivery point too.
  port_out(0x3F9, 0);
  ASSERT_EQ(::write(g_dev.pipe_fds[1], "C", 1), 1);
  uint16_t k;
  bios_key_ready(k);
  EXPECT_EQ(g_dev.handled, 2);
  port_out(0x3F9, 1);
  EXPECT_EQ(g_dev.handled, 3);
  EXPECT_EQ(g_dev.data, 'C');

  suspend_devices(true);
  EXPECT_TRUE(g_dev.suspended);
  suspend_devices(false);
  EXPECT_FALSE(g_dev.suspended);
}

TEST(Multitasker, GiveUpTimeSliceWaitsBriefly) {
  EXPECT_EQ(dos_multitasker_query(), 1);
  EXPECT_EQ(bios_desqview_version(), 0);
  pc_clock_set_virtual(0);
  multitasker_give_up_slice();
  int64_t slice = pc_clock_now_ms();
  EXPECT_GT(slice, 0);
  EXPECT_LE(slice, 55);  // a few milliseconds, at most a timer tick
  pc_clock_use_real();
}

}  // namespace
