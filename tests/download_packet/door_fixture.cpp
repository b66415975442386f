// The door core's test fixture (a door directory, a local caller, the caller's
// output captured), shared with the door's own tests.
#include "door/door_test_support.cpp"
