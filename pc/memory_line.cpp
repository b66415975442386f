// A serial line in memory (see memory_line.h).
#include "pc/memory_line.h"

#include "pc/serial_line.h"
#include "pc/uart.h"

namespace {

MemoryLine& of(void* self) { return *static_cast<MemoryLine*>(self); }

size_t memory_send(void* self, const uint8_t* bytes, size_t count) {
  MemoryLine& line = of(self);
  if (!line.connected) return count;
  // Only what fits is taken: with room 3 and count 5, three bytes are appended, 3 is returned and
  // room drops to 0.
  if (count > line.room) count = line.room;
  line.output.append(reinterpret_cast<const char*>(bytes), count);
  line.room -= count;
  return count;
}

// Matches memory_send, which accepts and drops everything while unconnected, whatever room holds.
size_t memory_room(void* self) { return of(self).connected ? of(self).room : 1 << 20; }

void memory_set_modem_control(void* self, bool dtr, bool rts) {
  of(self).dtr = dtr;
  of(self).rts = rts;
}

void memory_deliver(void*) {}

void memory_look(void* self, Uart& uart, bool thorough) {
  (void)thorough;
  MemoryLine& line = of(self);
  // Only announces a byte; memory_take consumes it. Input typed while unconnected stays queued
  // until a look after reconnecting.
  if (line.connected && line.taken < line.input.size()) uart_line_data_ready(uart);
}

uint8_t memory_take(void* self) {
  MemoryLine& line = of(self);
  // An empty line gives 0, which the caller cannot tell from a real zero byte.
  if (line.taken >= line.input.size()) return 0;
  // Taken bytes are counted, not erased one by one (a long input stays linear).
  uint8_t byte = uint8_t(line.input[line.taken++]);
  // Both are reset together; a stale count would skip bytes typed later.
  if (line.taken == line.input.size()) {
    line.input.clear();
    line.taken = 0;
  }
  return byte;
}

int memory_wait_fds(void*, bool, pollfd*, int) { return 0; }
void memory_suspend(void*, bool) {}
// Input and output survive release; later typing or modem changes then no longer reach the UART.
void memory_release(void* self) { of(self).uart = nullptr; }

const SerialLineOps MEMORY_LINE_OPS = {memory_send,     memory_room,    memory_set_modem_control,
                                       memory_deliver,  memory_look,    memory_take,
                                       memory_wait_fds, memory_suspend, memory_release};

}  // namespace

void memory_line_attach(MemoryLine& line, Uart& uart) {
  // The UART gets the line's address, so the line must outlive the attachment.
  uart_attach_line(uart, SerialLine{&MEMORY_LINE_OPS, &line});
  line.uart = &uart;
  uart_line_modem(uart, line.connected, line.carrier);
}

void memory_line_type(MemoryLine& line, const std::string& bytes) {
  line.input += bytes;
  if (line.uart) line.uart->look_next = true;
}

void memory_line_set_modem(MemoryLine& line, bool connected, bool carrier) {
  line.connected = connected;
  line.carrier = carrier;
  // Without a UART the stored values wait for memory_line_attach to report them.
  if (line.uart) uart_line_modem(*line.uart, connected, carrier);
}
