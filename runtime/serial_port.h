// The serial port driver: the door's line to the caller. Two drivers sit behind
// one set of operations: the BIOS serial service (interrupt 14h) and the door's
// own interrupt-driven driver for the 8250 UART with its 3000-byte queues, XOFF
// flow control and the Ctrl-K cancel (cancel_output) in the receive interrupt.
#pragma once
#include <cstdint>
#include <string_view>

#include "pc/ports.h"
#include "pc/uart_registers.h"

constexpr int SERIAL_QUEUE_SIZE = 3000;
// wait_output_room waits until at most this many bytes are queued ...
constexpr int OUTPUT_ROOM_LEVEL = 2400;
// ... and uart_send calls it first when more than this many are.
constexpr int OUTPUT_SEND_LEVEL = 2700;
// drain_output gives up after this long without progress.
constexpr int DRAIN_PATIENCE_MS = 100;

constexpr uint8_t XOFF_CHARACTER = 19;    // Ctrl-S, while send_to_caller runs
constexpr uint8_t XOFF_NONE = 255;        // while get_key waits: Ctrl-S is a key
constexpr uint8_t CANCEL_CHARACTER = 11;  // Ctrl-K

// A cyclic queue of slots 1..3000 (slot 0 is never used); empty when count is 0.
struct SerialQueue {
  uint8_t slot[SERIAL_QUEUE_SIZE + 1] = {};
  int16_t head = 1;  // the slot written next
  int16_t tail = 1;  // the slot read next
  int16_t count = 0;
};

// The driver's state. The interrupt handler writes the receive queue's head and
// count, the transmit queue's tail and count, output_paused and transmit_active;
// the main line changes queue indices only with interrupts disabled.
struct SerialState {
  bool bios_serial = true;                  // true: BIOS service; false: UART driver
  int16_t bios_port = -1;                   // the port index port_setup remembered
  int32_t uart_base = -1;                   // 3F8h or 2F8h; -1: no port
  uint8_t interrupt_vector = 0;             // 0Ch (IRQ 4) or 0Bh (IRQ 3)
  uint8_t interrupt_mask_bit = 0;           // 10h or 08h in the controller's mask
  InterruptHandler saved_vector = nullptr;  // while the UART driver is open
  bool vector_saved = false;                // the handler is installed (the old one may be null)
  uint8_t saved_line_control = 0;
  uint8_t saved_modem_control = 0;
  uint8_t saved_interrupt_enable = 0;
  uint8_t saved_controller_mask = 0;
  SerialQueue receive_queue;
  SerialQueue transmit_queue;
  bool transmit_active = false;  // the last transmit_one handed a byte over
  bool output_paused = false;    // the caller sent XOFF
  uint8_t xoff_char = XOFF_CHARACTER;
  bool seven_bit = false;        // clear bit 7 of received bytes (UART driver)
  bool in_transmit_one = false;  // re-entry guard of transmit_one
  // bios_send's erasing of escape sequences on the local screen.
  bool escape_counting = false;
  int16_t escape_length = 0;
};

// The one instance of the run.
extern SerialState serial_state;

// Program start: both queues zero-filled with their indices reset, the driver
// back to the BIOS service.
void reset_queues();

// The operations both drivers share. The port index is door_state.port_index
// (0 = COM1, 1 = COM2, -1 = none or local login).
void open_port();
void close_port();
void send_to_caller(std::string_view text);
void wait_output_room();
void drain_output();
bool receive_ready();
// One received byte, or lost_carrier_key (227) when carrier goes while waiting.
uint8_t receive_char();
bool carrier_present();
// DTR and RTS raised / DTR dropped (RTS unchanged); nothing in local login.
void raise_dtr();
void drop_dtr();
// The output-cancel action (Ctrl-K from either side): the transmit queue
// emptied, the listing aborted (line_count 2000) and a CR queued as the only
// pending key, so that an input in progress ends. The receive interrupt calls
// it; the main line calls it with interrupts disabled.
void cancel_output();

// The UART driver.
void port_setup(int16_t port_index);
void uart_open(int16_t port_index);
void uart_close();
// The handler installed on the port's interrupt vector.
void uart_interrupt();
void transmit_one();
void receive_one();
void uart_service();
void uart_send(std::string_view text);
uint8_t uart_receive();

// The BIOS driver.
void bios_poll();
void bios_send(std::string_view text);
