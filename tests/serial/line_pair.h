// Test helper: a pseudo-terminal pair standing in for a caller's line. The
// slave is what QUILL_COM1 or QUILL_COM2 names; the test plays the caller on
// the master. Every read is bounded.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "pc/clock.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/uart.h"

struct LinePair {
  int master = -1;
  std::string slave;

  LinePair() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return;
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~LinePair() { hang_up(); }
  LinePair(const LinePair&) = delete;
  LinePair& operator=(const LinePair&) = delete;

  void hang_up() {
    if (master >= 0) close(master);
    master = -1;
  }
  void type(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += size_t(n);
      else {
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  // What the caller has received within wait_ms; the emulated PC idles while it waits,
  // so bytes handed to the line are written out.
  std::string received(int wait_ms = 200, size_t want = 0) const {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end) {
      pc_idle_wait(1);
      char buf[4096];
      ssize_t n;
      while ((n = read(master, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
      if (want > 0 && got.size() >= want) break;
    }
    return got;
  }
};

inline void set_line(int com, const std::string& value) {
  std::string name = "QUILL_COM" + std::to_string(com);
  if (value.empty())
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), value.c_str(), 1);
}

// A clean bus for each test: COM1 on the pair's slave, COM2 without a line,
// both UARTs and the controller reset, no handlers, interrupts enabled.
inline void reset_serial_bus(const LinePair& line) {
  install_serial_hardware();
  set_line(1, line.slave);
  set_line(2, "");
  uart_reset(uart_com1);
  uart_reset(uart_com2);
  pic_reset();
  set_interrupt_vector(0x0C, nullptr);
  set_interrupt_vector(0x0B, nullptr);
  enable_interrupts();
}
