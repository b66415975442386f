// The door's main line: start-up after the runtime, the reentry decision by the
// flag files, the node's work directory, and the main command loop with its
// commands ?, H, X, G and Q.
#pragma once

// The program's entry after program start; ends the run through close_door.
[[noreturn]] void door_main();
// The start-up steps after the global tests, then the prompt loop. Returns on Q or
// when logged_off is set.
void main_command_loop();
// Shows DOOR.HLP.
void show_help();
// The X command: flips expert_mode and stores it in the caller's record.
void toggle_expert_mode();
