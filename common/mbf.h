// The Microsoft Binary Format numbers that PCBoard keeps in its files (message
// numbers, block numbers, user-record fields) and their exact conversions to
// and from the system's floating value (a 64-bit double). Conversions to MBF
// truncate the mantissa, they never round.
#pragma once
#include <cstdint>

// 4 bytes b0 b1 b2 b3: b3 exponent, b2 bit 7 sign, 24-bit mantissa with its
// leading 1 implied. Value 0 when b3 is 0, else +-M * 2^(b3 - 152).
struct MbfSingle {
  uint8_t bytes[4] = {};
};
static_assert(sizeof(MbfSingle) == 4);

// 8 bytes b0..b7: b7 exponent, b6 bit 7 sign, 56-bit mantissa with its
// leading 1 implied. Value 0 when b7 is 0, else +-M * 2^(b7 - 184).
struct MbfDouble {
  uint8_t bytes[8] = {};
};
static_assert(sizeof(MbfDouble) == 8);

double mbf_to_real(const MbfSingle& value);
// Zero gives 00 00 00 00; the 24 leading mantissa bits are kept, the rest cut.
// Magnitudes too small for the format give 0, too large the largest value.
MbfSingle real_to_mbf(double value);

// Uses the sign and the 40 leading mantissa bits (b6..b2); b1 and b0 are dropped.
double mbf_double_to_real(const MbfDouble& value);
// mbf_double_to_real truncated toward zero to a signed 32-bit number (values
// outside that range give its nearest end).
int32_t mbf_double_trunc(const MbfDouble& value);
// b7 the exponent, b6..b2 the sign and 40 leading mantissa bits, b1 = b0 = 0.
MbfDouble real_to_mbf_double(double value);

// Explicit byte access for record encoders (storage order b0 first).
MbfSingle read_mbf_single(const uint8_t* in);
void write_mbf_single(const MbfSingle& value, uint8_t* out);
MbfDouble read_mbf_double(const uint8_t* in);
void write_mbf_double(const MbfDouble& value, uint8_t* out);
