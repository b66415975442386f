// The line while a child program owns it, alike on a pseudo-terminal and on a
// socket: every byte the door did not read is the child's, a hang-up while
// the child ran is seen after it, and a terminal gets the door's modes back
// whatever the child left set.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>

#include "line_pair.h"
#include "pc/ports.h"
#include "pc/uart.h"

namespace {

constexpr uint16_t BASE = COM1_BASE;

// One line kind: the caller's end, and the descriptor a child would read.
struct Line {
  LinePair pty;
  int socket_caller = -1;
  int socket_door = -1;
  int child = -1;  // the child's own descriptor of the line
  bool is_pty = true;

  explicit Line(bool pty_line) : is_pty(pty_line) {
    if (is_pty) {
      set_line(1, pty.slave);
      child = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    } else {
      int pair[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
      socket_door = pair[0];
      socket_caller = pair[1];
      set_line(1, "fd:" + std::to_string(socket_door));
      child = socket_door;  // inherited as it is
    }
  }
  ~Line() {
    if (is_pty) close(child);
    if (socket_caller >= 0) close(socket_caller);
    if (socket_door >= 0) close(socket_door);
  }
  void type(const std::string& bytes) const {
    if (is_pty)
      pty.type(bytes);
    else
      send(socket_caller, bytes.data(), bytes.size(), 0);
  }
  void hang_up() {
    if (is_pty) {
      pty.hang_up();
    } else {
      close(socket_caller);
      socket_caller = -1;
    }
  }
  // What the child reads within a bounded wait for count bytes.
  std::string child_reads(size_t count) const {
    std::string got;
    for (int i = 0; i < 200 && got.size() < count; ++i) {
      char buf[64];
      ssize_t n = recv_or_read(buf, sizeof buf);
      if (n > 0)
        got.append(buf, size_t(n));
      else {
        pollfd p{child, POLLIN, 0};
        poll(&p, 1, 10);
      }
    }
    return got;
  }
  ssize_t recv_or_read(char* buf, size_t size) const {
    if (is_pty) return read(child, buf, size);
    return recv(child, buf, size, MSG_DONTWAIT);
  }
};

class ChildLine : public ::testing::Test {
 protected:
  void SetUp() override {
    install_serial_hardware();
    uart_reset(uart_com1);
    enable_interrupts();
  }
  void TearDown() override {
    uart_reset(uart_com1);
    set_line(1, "");
  }
  static bool data_ready() {
    for (int i = 0; i < 200; ++i) {
      if (port_in(BASE + UART_LINE_STATUS) & LSR_DATA_READY) return true;
      pc_idle_wait(2);
    }
    return false;
  }
};

TEST_F(ChildLine, BytesTheDoorDidNotReadAreAllTheChilds) {
  for (bool pty : {true, false}) {
    SCOPED_TRACE(pty ? "pseudo-terminal" : "socket");
    uart_reset(uart_com1);
    Line line(pty);
    line.type("abc");
    ASSERT_TRUE(data_ready()) << "the UART shows a byte waiting";
    suspend_devices(true);
    EXPECT_EQ(line.child_reads(3), "abc") << "the byte shown waiting was never taken";
    line.type("d");
    EXPECT_EQ(line.child_reads(1), "d");
    suspend_devices(false);
    EXPECT_EQ(port_in(BASE + UART_LINE_STATUS) & LSR_DATA_READY, 0)
        << "nothing left over for the door";
    line.type("e");
    ASSERT_TRUE(data_ready());
    EXPECT_EQ(port_in(BASE + UART_DATA), 'e');
    uart_reset(uart_com1);
  }
}

TEST_F(ChildLine, AHangUpWhileTheChildRanIsSeenAfterIt) {
  for (bool pty : {true, false}) {
    SCOPED_TRACE(pty ? "pseudo-terminal" : "socket");
    uart_reset(uart_com1);
    Line line(pty);
    EXPECT_EQ(port_in(BASE + UART_MODEM_STATUS) & MSR_CARRIER, MSR_CARRIER);
    suspend_devices(true);
    line.hang_up();
    suspend_devices(false);
    pc_idle_wait(1);
    EXPECT_EQ(port_in(BASE + UART_MODEM_STATUS) & MSR_CARRIER, 0);
    uart_reset(uart_com1);
  }
}

TEST_F(ChildLine, ATerminalGetsTheDoorsModesBackWhateverTheChildSet) {
  Line line(true);
  port_in(BASE + UART_LINE_STATUS);  // the door opens the line
  termios door{};
  ASSERT_EQ(tcgetattr(line.child, &door), 0);
  suspend_devices(true);
  termios child = door;
  child.c_lflag |= ECHO | ICANON;
  child.c_iflag |= ICRNL | IXON;
  child.c_cflag |= HUPCL | CSTOPB | CRTSCTS;
  cfsetispeed(&child, B1200);
  cfsetospeed(&child, B1200);
  ASSERT_EQ(tcsetattr(line.child, TCSANOW, &child), 0);
  suspend_devices(false);
  termios after{};
  ASSERT_EQ(tcgetattr(line.child, &after), 0);
  EXPECT_EQ(after.c_lflag, door.c_lflag);
  EXPECT_EQ(after.c_iflag, door.c_iflag);
  EXPECT_EQ(after.c_oflag, door.c_oflag);
  EXPECT_EQ(after.c_cflag, door.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&door));
}

}  // namespace
