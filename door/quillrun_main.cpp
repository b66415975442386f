// QUILLRUN, the door: program start and the runtime's start-up, then the door's
// main line, which ends the run through close_door.
#include <cstdio>

#include "common/helpers.h"
#include "door/door_core.h"
#include "pc/pc.h"
#include "runtime/startup.h"

namespace {

// Asked for with --help, -h or /? as the first parameter: printed before the
// PC starts, so nothing of the door's start-up runs.
const char HELP[] =
    "Usage: quillrun CONFIG_FILE SYSTEM_DIR [START_CODE] [LOCAL]\n"
    "The Quillpost door. The node batch file quill<n>.bat that quillset wrote starts\n"
    "it in the door's directory when a caller opens the door.\n"
    "\n"
    "  CONFIG_FILE  the node configuration file quill<n>.cnf\n"
    "  SYSTEM_DIR   the node's PCBoard directory, where PCBOARD.SYS, PCBOARD.DAT and\n"
    "               the $DOOR files are (for example C:\\PCB)\n"
    "  START_CODE   its first character: - (the default) for a call as PCBoard\n"
    "               starts it; N the same without the time warnings; R or any\n"
    "               other character without the time limit\n"
    "  LOCAL        as the last parameter: a test at the local console without a\n"
    "               caller; PCBOARD.SYS is not read and USERS record 1 calls\n"
    "  -h, --help, /?  show this text\n"
    "\n"
    "DOS drives are host directories: QUILL_DRIVE_C (and any other QUILL_DRIVE_X)\n"
    "names them; QUILL_COM1 and QUILL_COM2 name the serial lines; LINDEBUG=ON\n"
    "writes the debug trace. Quote DOS paths in a shell:\n"
    "  quillrun quill1.cnf 'C:\\PCB' LOCAL\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && is_help_parameter(argv[1])) {
    std::fputs(HELP, stdout);
    return 0;
  }
  pc_start(argc, argv);
  program_start();
  door_startup();
  door_main();
}
