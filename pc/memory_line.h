// A serial line in memory, for tests of the UART model: the test types the
// caller's bytes, reads what the line took, fills it up, and drops and raises
// carrier; changes reach the model as a host line's would.
#pragma once
#include <cstddef>
#include <string>

struct Uart;

struct MemoryLine {
  Uart* uart = nullptr;
  std::string input;  // the caller's bytes; the program has taken the first `taken`
  size_t taken = 0;
  std::string output;     // the bytes the line took from the transmitter
  size_t room = 1 << 20;  // how many more bytes the line takes before it is full
  bool connected = true;
  bool carrier = true;
  bool dtr = false;
  bool rts = false;
};

// Puts the line behind the UART (in place of the one QUILL_COMn names).
void memory_line_attach(MemoryLine& line, Uart& uart);
// The caller sends bytes; the model sees them at its next look for input.
void memory_line_type(MemoryLine& line, const std::string& bytes);
// The line's modem lines change; the model is told at once.
void memory_line_set_modem(MemoryLine& line, bool connected, bool carrier);
