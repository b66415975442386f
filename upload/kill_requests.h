// The caller's kill requests: the kill file work<n>\<codename>.KIL of the reply
// packet, and process_kills, which marks each permitted message killed in its base
// and takes it out of the base's index.
#pragma once
#include "records/kill_request.h"

// Runs the kill file's requests in file order, as the caller's security level
// (kill_own_level, kill_any_level of the node configuration) allows.
void process_kills();
