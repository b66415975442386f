// The serial port driver: the BIOS serial service and the door's own
// interrupt-driven 8250 driver behind one set of operations.
#include "runtime/serial_port.h"

#include "pc/bios_serial.h"
#include "platform/bios_screen.h"
#include "platform/run_tools.h"
#include "runtime/door_state.h"

SerialState serial_state;

namespace {

// The vector is 8 plus the IRQ number and the mask bit is 1 shifted left by it: IRQ 4 gives 0Ch
// and 10h, IRQ 3 gives 0Bh and 08h.
struct PortEntry {
  int16_t index;
  uint16_t base;
  uint8_t vector;
  uint8_t mask_bit;
};
// The port table of port_setup (index -1 shares COM1's entry).
constexpr PortEntry PORT_TABLE[] = {
    {-1, 0x3F8, 0x0C, 0x10},
    {0, 0x3F8, 0x0C, 0x10},
    {1, 0x2F8, 0x0B, 0x08},
};

// The old bytes stay in the slots. Head and tail are equal in an empty queue and in a full one, so
// count alone tells the two apart.
void empty_queue(SerialQueue& queue) {
  queue.head = 1;
  queue.tail = 1;
  queue.count = 0;
}

// Slot 2999 is followed by 3000, and 3000 by 1, which keeps slot 0 out of use.
int16_t next_slot(int16_t slot) { return slot >= SERIAL_QUEUE_SIZE ? 1 : int16_t(slot + 1); }

// The queue's one way in: the byte into the head slot. The caller has seen
// room (count below SERIAL_QUEUE_SIZE).
void queue_push(SerialQueue& queue, uint8_t byte) {
  queue.slot[queue.head] = byte;
  queue.head = next_slot(queue.head);
  ++queue.count;
}

// The queue's one way out: the byte of the tail slot. The caller has seen a
// byte there (count above 0).
uint8_t queue_pop(SerialQueue& queue) {
  uint8_t byte = queue.slot[queue.tail];
  queue.tail = next_slot(queue.tail);
  --queue.count;
  return byte;
}

uint16_t uart_register(int offset) { return uint16_t(serial_state.uart_base + offset); }

bool have_uart() { return serial_state.uart_base >= 0; }

// A loss of carrier releases a paused output, so waits for output can end.
void release_pause() {
  // The flag must fall first: with it still set, uart_service would look for a received byte
  // instead of sending.
  serial_state.output_paused = false;
  uart_service();
}

// Counts the bytes from ESC up to the first letter, then rubs out that many screen columns. ESC [
// 3 2 m counts to 5 at the "m", so five backspace-blank-backspace groups are written. Bytes
// outside a sequence change nothing, and the count lives in serial_state, so a sequence may be
// split between two sends.
void erase_escape_locally(uint8_t byte) {
  if (byte == 27) {
    serial_state.escape_counting = true;
    serial_state.escape_length = 0;
  }
  if (!serial_state.escape_counting) return;
  ++serial_state.escape_length;
  bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
  if (!letter) return;
  for (int i = 0; i < serial_state.escape_length; ++i) screen_write("\b \b", 3);
  serial_state.escape_counting = false;
  serial_state.escape_length = 0;
}

}  // namespace

void reset_queues() {
  serial_state.receive_queue = SerialQueue{};
  serial_state.transmit_queue = SerialQueue{};
  door_state.debug_trace = false;
}

// ---- the shared operations ----

void open_port() {
  // uart_open can switch bios_serial back on when the port has no UART address, so read the flag
  // again after this call.
  if (serial_state.bios_serial)
    port_setup(door_state.port_index);
  else
    uart_open(door_state.port_index);
}

void close_port() {
  if (!serial_state.bios_serial) uart_close();
  // Later operations now take the BIOS path, and a second close_port skips uart_close.
  serial_state.bios_serial = true;
}

void send_to_caller(std::string_view text) {
  serial_state.xoff_char = XOFF_CHARACTER;
  if (serial_state.bios_serial)
    bios_send(text);
  else
    uart_send(text);
}

void wait_output_room() {
  if (serial_state.bios_serial || !have_uart()) return;
  enable_interrupts();
  uart_service();
  // A caller who paused the output and sends nothing more would hold the node for
  // ever: once the pause has lasted the keyboard limit, output goes on, and the
  // next wait for a key ends the call when the caller is still silent.
  const int32_t limit = door_state.pcboard_dat.keyboard_limit;
  // -1 means that no pause is being timed. With a limit of 5 minutes the pause is released after
  // 300000 ms; with a limit of 0 it lasts until the caller sends a byte or carrier goes. During
  // chat the timing starts afresh at each pass.
  int32_t paused_since = -1;
  while (serial_state.transmit_queue.count > OUTPUT_ROOM_LEVEL) {
    give_up_time_slice();
    if (!carrier_present()) release_pause();
    const int32_t now = milliseconds_today();
    if (!serial_state.output_paused || door_state.chat_active) {
      paused_since = -1;
    } else if (paused_since < 0 || now < paused_since) {  // also after midnight
      paused_since = now;
    } else if (limit > 0 && now - paused_since >= limit * 60000) {
      release_pause();
    }
    uart_service();
  }
}

// Waits for the queue to empty and the last byte to be handed over, but not without end: output
// that stays paused makes no progress and is given up after DRAIN_PATIENCE_MS.
void drain_output() {
  if (serial_state.bios_serial || !have_uart()) return;
  int16_t last_count = serial_state.transmit_queue.count;
  int32_t last_progress = milliseconds_today();
  for (;;) {
    give_up_time_slice();
    int32_t now = milliseconds_today();
    // The clock returns to 0 at midnight; a time below last_progress restarts the patience instead
    // of giving a negative difference.
    if (serial_state.transmit_queue.count < last_count || now < last_progress) {
      last_count = serial_state.transmit_queue.count;
      last_progress = now;
    }
    uart_service();
    if (!carrier_present()) release_pause();
    // An empty queue is not enough. transmit_active falls when a later transmit interrupt finds
    // nothing more to send, and uart_service does not do this, as it returns at once on an empty
    // queue.
    if (serial_state.transmit_queue.count == 0 && !serial_state.transmit_active) return;
    if (now - last_progress >= DRAIN_PATIENCE_MS) return;
  }
}

bool receive_ready() {
  if (serial_state.bios_serial)
    bios_poll();
  else
    uart_service();
  return serial_state.receive_queue.count > 0;
}

uint8_t receive_char() {
  if (!serial_state.bios_serial) return uart_receive();
  SerialQueue& queue = serial_state.receive_queue;
  for (;;) {
    bios_poll();
    if (queue.count > 0) break;
    // The look at carrier polls too: a byte it found is given before the loss.
    if (!carrier_present()) {
      if (queue.count == 0) return lost_carrier_key;
      break;
    }
    give_up_time_slice();
  }
  return queue_pop(queue);
}

bool carrier_present() {
  if (!serial_state.bios_serial && have_uart())
    return (port_in(uart_register(UART_MODEM_STATUS)) & MSR_CARRIER) != 0;
  bios_poll();
  // The BIOS status word holds the modem status in its low byte and the line status in its high
  // byte, which bios_poll tests.
  return (bios_serial_status(serial_state.bios_port) & MSR_CARRIER) != 0;
}

void raise_dtr() {
  if (door_state.local_login || !have_uart()) return;
  uint16_t mcr = uart_register(UART_MODEM_CONTROL);
  // The register is read and written back so that its other bits survive, OUT2 among them; without
  // OUT2 the UART's interrupt does not reach the controller.
  port_out(mcr, uint8_t(port_in(mcr) | MCR_DTR | MCR_RTS));
}

void drop_dtr() {
  if (door_state.local_login || !have_uart()) return;
  uint16_t mcr = uart_register(UART_MODEM_CONTROL);
  port_out(mcr, uint8_t(port_in(mcr) & ~MCR_DTR));
}

void cancel_output() {
  // Only queued bytes are discarded; a byte already handed to the UART still goes out, and
  // transmit_active is left for transmit_one to settle.
  empty_queue(serial_state.transmit_queue);
  door_state.line_count = LINE_COUNT_ABORTED;
  door_state.pending_keys.assign(1, '\r');
}

// ---- the UART driver ----

void port_setup(int16_t port_index) {
  serial_state.bios_port = port_index;
  serial_state.transmit_active = false;
  serial_state.output_paused = false;
  // An index outside the table, such as 2, leaves uart_base as it was: -1 after program start,
  // which makes uart_open fall back to the BIOS.
  for (const PortEntry& entry : PORT_TABLE) {
    if (entry.index != port_index) continue;
    serial_state.uart_base = entry.base;
    serial_state.interrupt_vector = entry.vector;
    serial_state.interrupt_mask_bit = entry.mask_bit;
  }
  empty_queue(serial_state.receive_queue);
  empty_queue(serial_state.transmit_queue);
  raise_dtr();
}

void uart_open(int16_t port_index) {
  port_setup(port_index);
  if (!have_uart()) {
    // A port without a UART address is left to the BIOS service.
    serial_state.bios_serial = true;
    return;
  }
  // A second open must not get past this line: it would save uart_interrupt as the old vector, and
  // uart_close would then leave the door's handler installed.
  if (serial_state.vector_saved) return;
  serial_state.saved_vector = get_interrupt_vector(serial_state.interrupt_vector);
  set_interrupt_vector(serial_state.interrupt_vector, uart_interrupt);
  serial_state.vector_saved = true;

  disable_interrupts();
  serial_state.saved_line_control = port_in(uart_register(UART_LINE_CONTROL));
  serial_state.saved_modem_control = port_in(uart_register(UART_MODEM_CONTROL));
  serial_state.saved_interrupt_enable = port_in(uart_register(UART_INTERRUPT_ENABLE));
  serial_state.saved_controller_mask = port_in(PIC_MASK_PORT);
  port_out(uart_register(UART_MODEM_CONTROL), uint8_t(serial_state.saved_modem_control | MCR_OUT2));
  // Bits 0 and 1 enable the received-data and transmitter-empty interrupts. The handler is already
  // installed by now, so the first interrupt finds it.
  port_out(uart_register(UART_INTERRUPT_ENABLE), 0x03);
  // A clear bit in the controller's mask lets the interrupt through: mask BCh with bit 10h becomes
  // ACh.
  port_out(PIC_MASK_PORT,
           uint8_t(serial_state.saved_controller_mask & ~serial_state.interrupt_mask_bit));
  enable_interrupts();

  disable_interrupts();
  empty_queue(serial_state.receive_queue);
  enable_interrupts();
}

void uart_close() {
  if (!have_uart() || !serial_state.vector_saved) return;
  // Draining comes before the vector is restored and while interrupts are enabled, since the queue
  // is emptied by the handler.
  drain_output();
  disable_interrupts();
  set_interrupt_vector(serial_state.interrupt_vector, serial_state.saved_vector);
  port_out(uart_register(UART_LINE_CONTROL), serial_state.saved_line_control);
  port_out(uart_register(UART_MODEM_CONTROL), serial_state.saved_modem_control);
  port_out(uart_register(UART_INTERRUPT_ENABLE), serial_state.saved_interrupt_enable);
  uint8_t bit = serial_state.interrupt_mask_bit;
  uint8_t mask = port_in(PIC_MASK_PORT);
  // Just this port's bit returns to its saved state; the others keep their present value. With
  // mask A8h, saved mask BCh and bit 10h the result is B8h.
  port_out(PIC_MASK_PORT, uint8_t((mask & ~bit) | (serial_state.saved_controller_mask & bit)));
  enable_interrupts();
  serial_state.saved_vector = nullptr;
  serial_state.vector_saved = false;
}

void uart_interrupt() {
  // Loops until bit 0 of the identification register reports nothing pending. The controller
  // reacts to a rising edge, so a condition left unserved would hold the line up and block further
  // interrupts.
  for (;;) {
    uint8_t id = port_in(uart_register(UART_INTERRUPT_ID));
    if (id & 0x01) break;
    switch (id & 0x06) {
      case 0x02:
        transmit_one();
        break;
      case 0x04:
        receive_one();
        break;
      case 0x06:  // line status: reading it ends the condition
        port_in(uart_register(UART_LINE_STATUS));
        break;
      default:  // modem status: likewise
        port_in(uart_register(UART_MODEM_STATUS));
        break;
    }
  }
  port_out(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
}

void transmit_one() {
  // The main line gets here through uart_service with interrupts enabled, so the handler can
  // arrive in the middle; the guard keeps it from taking a second byte for the same empty
  // register.
  if (serial_state.in_transmit_one) return;
  serial_state.in_transmit_one = true;
  if (port_in(uart_register(UART_LINE_STATUS)) & LSR_TRANSMIT_EMPTY) {
    SerialQueue& queue = serial_state.transmit_queue;
    // False when the queue is empty or paused. No further transmit interrupt will then come by
    // itself, and uart_service sees from the flag that it has to start the output again.
    serial_state.transmit_active = queue.count > 0 && !serial_state.output_paused;
    if (serial_state.transmit_active) {
      uint8_t byte = queue_pop(queue);
      port_out(uart_register(UART_DATA), byte);
    }
  }
  serial_state.in_transmit_one = false;
}

void receive_one() {
  if (!(port_in(uart_register(UART_LINE_STATUS)) & LSR_DATA_READY)) return;
  uint8_t byte = port_in(uart_register(UART_DATA));
  SerialQueue& queue = serial_state.receive_queue;
  // Tested before the other cases: while output is paused, whatever byte arrives resumes it and is
  // discarded, even a Ctrl-S or Ctrl-K.
  if (serial_state.output_paused) {
    serial_state.output_paused = false;
    uart_service();
  } else if (byte == serial_state.xoff_char) {
    serial_state.output_paused = true;
  } else if (byte == CANCEL_CHARACTER) {
    // Ctrl-K acts on arrival and never enters the receive queue.
    cancel_output();
  } else if (byte == lost_carrier_key || queue.count >= SERIAL_QUEUE_SIZE) {
    // dropped
  } else {
    queue_push(queue, byte);
  }
}

void uart_service() {
  if (serial_state.transmit_queue.count == 0 || door_state.local_login || !have_uart()) return;
  if (serial_state.output_paused) {
    // Looks for the resuming byte by polling, so a pause can end without a receive interrupt.
    receive_one();
    return;
  }
  if ((port_in(uart_register(UART_LINE_STATUS)) & LSR_TRANSMIT_EMPTY) ||
      !serial_state.transmit_active)
    transmit_one();
}

void uart_send(std::string_view text) {
  SerialQueue& queue = serial_state.transmit_queue;
  // At a level of 2700 a text of 255 bytes still fits, as 2955 is below 3000, so the usual text
  // goes in without waiting inside the loop.
  if (queue.count > OUTPUT_SEND_LEVEL) wait_output_room();
  // The bytes go in with interrupts disabled, the text as a whole.
  disable_interrupts();
  for (char c : text) {
    // Texts are at most 255 bytes; a longer one waits for room instead of
    // overrunning the queue.
    if (queue.count >= SERIAL_QUEUE_SIZE) {
      enable_interrupts();
      wait_output_room();
      disable_interrupts();
    }
    queue_push(queue, uint8_t(c));
  }
  enable_interrupts();
  // The transmit interrupt follows a byte that has been sent, so an idle line needs this first
  // push.
  uart_service();
}

uint8_t uart_receive() {
  SerialQueue& queue = serial_state.receive_queue;
  for (;;) {
    uart_service();
    if (queue.count > 0) {
      disable_interrupts();
      uint8_t byte = queue_pop(queue);
      enable_interrupts();
      // Applied on the way out of the queue, so receive_one compares the control characters with
      // all eight bits.
      if (serial_state.seven_bit) byte &= 0x7F;
      return byte;
    }
    give_up_time_slice();
    if (!carrier_present()) {
      // Lets output that is still queued flow again, so that a later drain is not held by a pause
      // nobody can end.
      release_pause();
      return lost_carrier_key;
    }
  }
}

// ---- the BIOS driver ----

void bios_poll() {
  // Takes at most one byte per call, and only when one is ready, so the receive call does not have
  // to wait. A byte fetched while the queue is full is dropped.
  uint16_t status = bios_serial_status(serial_state.bios_port);
  if (!((status >> 8) & LSR_DATA_READY)) return;
  uint8_t byte = uint8_t(bios_serial_receive(serial_state.bios_port) & 0xFF);
  SerialQueue& queue = serial_state.receive_queue;
  if (queue.count >= SERIAL_QUEUE_SIZE) return;
  queue_push(queue, byte);
}

void bios_send(std::string_view text) {
  for (char c : text) {
    bios_serial_send(serial_state.bios_port, uint8_t(c));
    if (!door_state.local_echo) erase_escape_locally(uint8_t(c));
  }
}
