// The record of the kill file <codename>.KIL in the reply packet: one message the
// caller asks to have killed.
#pragma once
#include <cstddef>

#include "records/fields.h"

struct KillRequest {
  LeI16 message_number;
  LeU16 conference;
};
constexpr size_t KILL_REQUEST_SIZE = 4;
static_assert(sizeof(KillRequest) == KILL_REQUEST_SIZE && is_record_image<KillRequest>);
static_assert(offsetof(KillRequest, message_number) == 0);
static_assert(offsetof(KillRequest, conference) == 2);
