// QUILLRUN, the door: program start and the runtime's start-up, then the door's
// main line, which ends the run through close_door.
#include "door/door_core.h"
#include "pc/pc.h"
#include "runtime/startup.h"

int main(int argc, char** argv) {
  pc_start(argc, argv);
  program_start();
  door_startup();
  door_main();
}
