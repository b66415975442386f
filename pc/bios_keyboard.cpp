// BIOS keyboard (interrupt 16h functions 0 and 1): the key buffer filled by the
// terminal or by tests, with the PC's scan codes; and the multitasker calls.
#include <deque>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

// Typed keys beyond this are dropped, as a full BIOS buffer does; tests may push more.
constexpr size_t KEY_BUFFER_SIZE = 256;
constexpr size_t PUSHED_KEYS_MAX = 65536;

struct KeyboardState {
  std::deque<uint16_t> keys;
};
KeyboardState g_keyboard;

// Scan codes of the US keyboard for the printable characters 32..126.
struct CharKey {
  char c;
  uint8_t scan;
};
constexpr CharKey KEY_ROWS[] = {
    {'1', 0x02},
    {'2', 0x03},
    {'3', 0x04},
    {'4', 0x05},
    {'5', 0x06},
    {'6', 0x07},
    {'7', 0x08},
    {'8', 0x09},
    {'9', 0x0A},
    {'0', 0x0B},
    {'-', 0x0C},
    {'=', 0x0D},
    {'q', 0x10},
    {'w', 0x11},
    {'e', 0x12},
    {'r', 0x13},
    {'t', 0x14},
    {'y', 0x15},
    {'u', 0x16},
    {'i', 0x17},
    {'o', 0x18},
    {'p', 0x19},
    {'[', 0x1A},
    {']', 0x1B},
    {'a', 0x1E},
    {'s', 0x1F},
    {'d', 0x20},
    {'f', 0x21},
    {'g', 0x22},
    {'h', 0x23},
    {'j', 0x24},
    {'k', 0x25},
    {'l', 0x26},
    {';', 0x27},
    {'\'', 0x28},
    {'`', 0x29},
    {'\\', 0x2B},
    {'z', 0x2C},
    {'x', 0x2D},
    {'c', 0x2E},
    {'v', 0x2F},
    {'b', 0x30},
    {'n', 0x31},
    {'m', 0x32},
    {',', 0x33},
    {'.', 0x34},
    {'/', 0x35},
    {' ', 0x39},
    // shifted characters share the key of their unshifted one
    {'!', 0x02},
    {'@', 0x03},
    {'#', 0x04},
    {'$', 0x05},
    {'%', 0x06},
    {'^', 0x07},
    {'&', 0x08},
    {'*', 0x09},
    {'(', 0x0A},
    {')', 0x0B},
    {'_', 0x0C},
    {'+', 0x0D},
    {'{', 0x1A},
    {'}', 0x1B},
    {':', 0x27},
    {'"', 0x28},
    {'~', 0x29},
    {'|', 0x2B},
    {'<', 0x33},
    {'>', 0x34},
    {'?', 0x35},
};

uint8_t scan_of(char c) {
  if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const CharKey& k : KEY_ROWS)
    if (k.c == c) return k.scan;
  return 0;
}

// Looks at the devices and the terminal, and draws the screen: the keyboard
// calls are delivery points.
void keyboard_delivery_point() {
  deliver_interrupts();
  terminal_pump_keys();
  terminal_refresh_due();
}

}  // namespace

uint16_t key_of_char(uint8_t c) {
  switch (c) {
    case 8:
      return 0x0E08;
    case 9:
      return 0x0F09;
    case 10:
    case 13:
      return 0x1C0D;
    case 27:
      return 0x011B;
    default:
      break;
  }
  if (c >= 1 && c <= 26) return uint16_t(scan_of(char('a' + c - 1)) << 8 | c);  // Ctrl-letters
  if (c == 127) return 0x0E7F;
  return uint16_t(scan_of(char(c)) << 8 | c);
}

bool keyboard_put(uint16_t key) {
  if (g_keyboard.keys.size() >= KEY_BUFFER_SIZE) return false;
  g_keyboard.keys.push_back(key);
  return true;
}

bool bios_key_ready(uint16_t& key) {
  keyboard_delivery_point();
  if (g_keyboard.keys.empty()) return false;
  key = g_keyboard.keys.front();
  return true;
}

uint16_t bios_read_key() {
  keyboard_delivery_point();
  while (g_keyboard.keys.empty()) {
    // Without a terminal no key can come but a pushed one: do not wait for ever.
    if (!terminal_active()) return 0;
    pc_idle_wait(1000);
  }
  uint16_t key = g_keyboard.keys.front();
  g_keyboard.keys.pop_front();
  return key;
}

void bios_push_key(uint16_t key) {
  if (g_keyboard.keys.size() < PUSHED_KEYS_MAX) g_keyboard.keys.push_back(key);
}

void bios_push_text(const std::string& text) {
  for (char c : text) bios_push_key(key_of_char(uint8_t(c)));
}

uint16_t bios_desqview_version() { return 0; }

void bios_desqview_pause(int max_ms) { pc_idle_wait(max_ms); }

void multitasker_give_up_slice(int max_ms) { pc_idle_wait(max_ms); }

uint8_t dos_multitasker_query() { return 1; }
