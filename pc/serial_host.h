// The host side of the emulated serial lines: what QUILL_COM1 and QUILL_COM2
// name (a serial device or pseudo-terminal path, "fd:N" for an inherited
// descriptor, "telnet:fd:N" for an inherited socket that speaks telnet, or
// nothing), opened raw and non-blocking, with its carrier rules: DCD where the
// host reports modem lines, otherwise present until hang-up. A host line is a
// serial line (serial_line.h) behind a UART model.
#pragma once
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct Uart;

// Bytes a host line holds between the transmitter and the descriptor: the
// transmitter hands a byte on at once while there is room here, and stays busy
// while this is full and the descriptor takes nothing. A pseudo-terminal or a
// socket takes the whole of it in one write; a serial device with a modem,
// whose bytes leave at the line's speed, holds less, so that a caller's pause
// or cancel is not followed by seconds of text already handed over.
constexpr int SERIAL_HOST_OUT_SIZE = 16384;
constexpr int SERIAL_DEVICE_OUT_SIZE = 4096;

// What a QUILL_COM<n> value names.
enum class SerialLineKind { path, fd, telnet_fd };
struct SerialLineName {
  SerialLineKind kind = SerialLineKind::path;
  std::string path;  // for a path
  int fd = -1;       // for fd:N and telnet:fd:N
};

// Parses a QUILL_COM<n> value; false with error set when it is malformed.
bool serial_line_parse(const std::string& value, SerialLineName& name, std::string& error);
// Opens the line a QUILL_COM<n> value names. fd:N and telnet:fd:N use
// descriptor N as it is; a path is opened read/write without becoming the
// controlling terminal. A terminal is switched to raw 8-bit mode, its speed
// left alone. With nonblocking the descriptor is made non-blocking. Returns -1
// with error set when the value is malformed or the device cannot be opened;
// telnet tells whether the line speaks telnet.
int serial_line_open(const std::string& value, bool nonblocking, bool& owned, std::string& error,
                     bool* telnet = nullptr);

// One host descriptor behind a UART.
struct HostLine {
  Uart* uart = nullptr;      // the model it reports to
  int fd = -1;               // -1: no device
  bool owned = false;        // opened by us (a path), not inherited
  bool modem_lines = false;  // the host reports DCD and takes DTR (a real serial device)
  bool is_tty = false;
  bool socket = false;
  bool hung_up = false;     // end of file, EIO or a hang-up seen
  bool suspended = false;   // a child program owns the line
  bool carrier = false;     // DCD as last reported to the model
  int original_flags = -1;  // file status flags as found (restored at exit)
  bool termios_saved = false;
  termios saved{};         // the terminal's modes as found (restored at exit)
  termios before_child{};  // the modes the door used, put back after a child ran
  uint8_t out[SERIAL_HOST_OUT_SIZE] = {};
  int out_limit = SERIAL_HOST_OUT_SIZE;  // how much of out is used
  int out_count = 0;
  int out_polls = 0;  // delivery points passed since out last became non-empty
  std::string error;  // why the device could not be opened
};

// Opens the line QUILL_COM<com> names behind the UART (unset: no line) and
// tells the model its modem lines; dtr and rts are what a real device shows.
void serial_host_attach(Uart& uart, int com, bool& dtr, bool& rts);

// The pieces of a host line the telnet line builds on.
// Takes a descriptor: modes saved, terminal made raw, non-blocking.
void host_line_take(HostLine& line, int fd, bool owned);
// Free room in out after trying to write out what it holds.
size_t host_line_room(HostLine& line);
// Appends to out what fits (writing out first when out is full); returns how
// many bytes it took: 0 when nothing fits, all of them after a hang-up, which
// loses them.
size_t host_line_queue(HostLine& line, const uint8_t* bytes, size_t count);
// Writes what out holds without blocking; with max_ms > 0 waits that long at
// most until the descriptor has taken everything.
void host_line_flush(HostLine& line, int max_ms);
// The end of the connection: the model is told.
void host_line_hang_up(HostLine& line);
// The writing part of a delivery point, and the reports of a device's DCD.
void host_line_service_output(HostLine& line);
void host_line_check_carrier(HostLine& line);
int host_line_wait_fds(HostLine& line, bool want_input, struct pollfd* fds, int room);
void host_line_suspend(HostLine& line, bool child_running);
void host_line_release(HostLine& line);
