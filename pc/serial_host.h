// The host side of the emulated serial lines: what QUILL_COM1 and QUILL_COM2
// name (a serial device or pseudo-terminal path, "fd:N" for an inherited
// descriptor, or nothing), opened raw and non-blocking, with its carrier rules:
// DCD where the host reports modem lines, otherwise present until hang-up.
#pragma once
#include <cstdint>
#include <string>

struct pollfd;

// Bytes the line holds between the transmitter and the host descriptor: the
// transmitter hands a byte on at once while there is room here, and stays busy
// while this is full and the descriptor takes nothing.
constexpr int SERIAL_HOST_OUT_SIZE = 4096;

struct SerialHost {
  int com = 0;               // 1 or 2
  int fd = -1;               // -1: no device
  bool tried = false;        // the environment has been looked at
  bool owned = false;        // opened by us (a path), not inherited
  bool modem_lines = false;  // the host reports DCD and takes DTR (a real serial device)
  bool is_tty = false;
  bool hung_up = false;     // end of file, EIO or POLLHUP seen
  bool suspended = false;   // a child program owns the line
  int original_flags = -1;  // file status flags as found (restored at exit)
  bool termios_saved = false;
  uint8_t out[SERIAL_HOST_OUT_SIZE] = {};
  int out_count = 0;
  int out_polls = 0;    // delivery points passed since out last became non-empty
  unsigned writes = 0;  // writes to the descriptor that took bytes
  std::string error;    // why the device could not be opened
};

// Opens the line a QUILL_COM<n> value names. fd:N uses descriptor N as it is;
// a path is opened read/write without becoming the controlling terminal. A
// terminal is switched to raw 8-bit mode, its speed left alone. With
// nonblocking the descriptor is made non-blocking. Returns -1 with error set
// when the value is malformed or the device cannot be opened.
int serial_line_open(const std::string& value, bool nonblocking, bool& owned, std::string& error);
// True when a QUILL_COM<n> value names an inherited descriptor.
bool serial_line_is_fd(const std::string& value);

// Opens the host line of COM1 or COM2 on first use (unset: no device).
void serial_host_attach(SerialHost& host, int com);
// True when a device is attached and has not hung up.
bool serial_host_connected(const SerialHost& host);
// Reads one byte without blocking: 1 a byte, 0 nothing yet, -1 hung up or no device.
int serial_host_read(SerialHost& host, uint8_t& byte);
// True when out has room for one more byte (after trying to write out what it holds).
bool serial_host_can_take(SerialHost& host);
// Hands one byte to the line (the caller checked serial_host_can_take); bytes
// for a line without device or after hang-up are lost with the line.
void serial_host_put(SerialHost& host, uint8_t byte);
// Writes what out holds without blocking; with force_all, waits (bounded by
// max_ms) until the descriptor has taken everything.
void serial_host_flush(SerialHost& host, bool force_all = false, int max_ms = 0);
// Counts a delivery point; writes out when it is full or its oldest byte has
// waited for enough delivery points. (Idle waits write out at once.)
void serial_host_flush_if_due(SerialHost& host);
// Carrier detect: DCD on a real serial device, otherwise present until hang-up.
bool serial_host_carrier(SerialHost& host);
// Drives DTR and RTS on a real serial device (DTR low hangs up the modem).
void serial_host_set_modem_control(SerialHost& host, bool dtr, bool rts);
// The modem-control lines a real device shows at open (DTR and RTS high otherwise).
void serial_host_modem_control(SerialHost& host, bool& dtr, bool& rts);
// A child program owns the line (true: out is written first), or no longer.
void serial_host_suspend(SerialHost& host, bool child_running);
// Adds the descriptor an idle wait should wake for; returns how many were added.
int serial_host_wait_fds(SerialHost& host, bool want_input, pollfd* fds, int room);
// Writes out what is left (bounded), restores the descriptor's modes and flags
// as found, and closes it when it was opened here.
void serial_host_release(SerialHost& host);
// Microseconds of a monotonic clock.
int64_t serial_host_now_us();
