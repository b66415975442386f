// Program start and door_startup: the command line, local mode, reading PCBoard's
// files, line 1 of the node configuration file (the port mode), the serial port,
// the status line, the derived names, the LINDEBUG trace and the event check.
#pragma once

// Step list A: resets door_state and captures the command line (pc_start must
// have run). Call before door_startup.
void program_start();
// The rest of the start-up; returns only when it succeeded.
void door_startup();
// Outside local mode: line 1 of the node configuration file chooses the serial
// path (port_mode: "I"/"H" the UART driver, "P" the driver's own local echo).
void apply_port_mode_line();
