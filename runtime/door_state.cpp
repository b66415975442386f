// The runtime's one state record.
#include "runtime/door_state.h"

DoorState door_state;

void reset_door_state() { door_state = DoorState(); }
