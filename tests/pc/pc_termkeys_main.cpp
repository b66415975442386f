// A stand-in program for the terminal tests: starts the emulated PC (on the
// terminal it is given), draws a coloured line with code page 437 frame
// characters, then collects BIOS keys until 'q' or ten seconds have passed
// (waiting in long time slices that each key ends at once, as the door's key
// wait does), showing a count of the keys taken, and writes their codes, in hexadecimal one a line,
// to the file PC_TERMKEYS_OUT names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
  pc_start(argc, argv);
  const char text[] = "\x1b[2J\x1b[1;31mHi \xC9\xCD\xBB\x1b[0m ready\r\n";
  uint16_t done;
  dos_write(DOS_STDOUT, text, sizeof text - 1, done);
  std::vector<uint16_t> keys;
  int64_t end = pc_clock_now_ms() + 10000;
  while (pc_clock_now_ms() < end) {
    uint16_t key;
    if (bios_key_ready(key)) {
      keys.push_back(bios_read_key());
      if ((key & 0xFF) == 'q') break;
      // Each key taken shows on a line of its own, so the test sends the next
      // one when it sees this one taken.
      char line[24];
      int length = std::snprintf(line, sizeof line, "\r\ntaken%02zu", keys.size());
      dos_write(DOS_STDOUT, line, uint16_t(length), done);
    } else {
      multitasker_give_up_slice(60000);  // a key ends the slice at once
    }
  }
  const char* out = std::getenv("PC_TERMKEYS_OUT");
  if (FILE* f = out ? std::fopen(out, "w") : nullptr) {
    for (uint16_t k : keys) std::fprintf(f, "%04X\n", k);
    std::fclose(f);
  }
  dos_exit(0);
}
