// The door core's shared test fixture (a door directory, a local caller, the
// caller's output captured), built into this test program as well.
#include "tests/door/door_test_support.cpp"
