// The caller's kill requests: the kill file work<n>\<codename>.KIL of the reply
// packet, and process_kills, which marks each permitted message killed in its base
// and takes it out of the base's index.
#pragma once
#include <cstddef>
#include <cstdint>

// One record of the kill file (4 bytes, little-endian).
struct KillRequest {
  int16_t message_number = 0;  // 0: signed 16 bits
  uint16_t conference = 0;     // 2
};
constexpr size_t KILL_REQUEST_SIZE = 4;
static_assert(KILL_REQUEST_SIZE == sizeof(int16_t) + sizeof(uint16_t));
KillRequest decode_kill_request(const uint8_t* bytes);
void encode_kill_request(const KillRequest& request, uint8_t* bytes);

// Runs the kill file's requests in file order, as the caller's security level
// (kill_own_level, kill_any_level of the node configuration) allows.
void process_kills();
