// Program start and door_startup: the command line, local mode, reading PCBoard's
// files, line 1 of the node configuration file (the port mode), the serial port,
// the status line, the derived names, the LINDEBUG trace and the event check.
#pragma once

// Step list A: resets door_state and captures the command line (pc_start must
// have run). Call before door_startup.
void program_start();
// The rest of the start-up; returns only when it succeeded.
void door_startup();
// The one place that refuses a remote caller until the serial driver serves one:
// a PCBOARD.SYS whose connect speed is not "Local" ends with a fatal error.
void refuse_remote_caller();
