// A stand-in program for the terminal tests: starts the emulated PC on the
// terminal it is given, writes a line and a prompt on the screen, runs itself
// through DOS exec as a child that prints CHILD-MARKER (the argument "child"),
// then writes "back" and waits for 'q' (at most ten seconds) before it ends.
// With PC_TERMEXEC_CHILD_WAITS set, the child first turns the terminal's echo
// off (modes of its own) and after the marker waits for a line.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "child") == 0) {
    const bool waits = argc > 2 && std::strcmp(argv[2], "waits") == 0;
    termios modes{};
    if (waits && tcgetattr(STDIN_FILENO, &modes) == 0) {
      modes.c_lflag &= tcflag_t(~ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    std::printf("CHILD-MARKER\n");
    std::fflush(stdout);
    char line[64];
    if (waits && !std::fgets(line, sizeof line, stdin)) return 1;
    return 0;
  }
  pc_start(argc, argv);
  const char text[] = "\x1b[2J\x1b[3;5HType EXIT to return \xC9\xCD\xBB    \r\n\r\n  C:\\PCB>";
  uint16_t done;
  dos_write(DOS_STDOUT, text, sizeof text - 1, done);
  uint8_t code = 0;
  uint16_t err =
      dos_exec(argv[0], std::getenv("PC_TERMEXEC_CHILD_WAITS") ? "child waits" : "child", code);
  char after[64];
  int n = std::snprintf(after, sizeof after, "\x1b[20;1Hback %u %u", unsigned(err), unsigned(code));
  dos_write(DOS_STDOUT, after, uint16_t(n), done);
  int64_t end = pc_clock_now_ms() + 10000;
  while (pc_clock_now_ms() < end) {
    uint16_t key;
    if (bios_key_ready(key)) {
      if ((bios_read_key() & 0xFF) == 'q') break;
    } else {
      multitasker_give_up_slice();
    }
  }
  dos_exit(0);
}
