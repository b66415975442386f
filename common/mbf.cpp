// Conversions between the MBF numbers and the system's floating value.
#include "common/mbf.h"

#include <cmath>
#include <limits>

namespace {

// Splits a finite, non-zero magnitude into its MBF exponent and the leading
// `bits` mantissa bits (top bit set), cut toward zero. False when the value
// cannot be held (too small: it becomes 0; too large: clamped by the caller).
enum class Fit { zero, fits, too_large };

Fit split_real(double magnitude, int bits, int& exponent, uint64_t& mantissa) {
  if (!(magnitude > 0.0) || std::isnan(magnitude)) return Fit::zero;
  if (std::isinf(magnitude)) return Fit::too_large;
  int k = 0;
  double m = std::frexp(magnitude, &k);  // 0.5 <= m < 1
  exponent = k + 128;
  if (exponent < 1) return Fit::zero;
  if (exponent > 255) return Fit::too_large;
  // m * 2^bits is exact (a power-of-two scale); floor cuts the low bits.
  mantissa = uint64_t(std::floor(std::ldexp(m, bits)));
  return Fit::fits;
}

}  // namespace

double mbf_to_real(const MbfSingle& value) {
  const uint8_t* b = value.bytes;
  if (b[3] == 0) return 0.0;
  uint32_t mantissa = 0x800000u | (uint32_t(b[2] & 0x7F) << 16) | (uint32_t(b[1]) << 8) | b[0];
  double magnitude = std::ldexp(double(mantissa), int(b[3]) - 152);
  return (b[2] & 0x80) ? -magnitude : magnitude;
}

MbfSingle real_to_mbf(double value) {
  MbfSingle out;
  int exponent = 0;
  uint64_t mantissa = 0;
  Fit fit = split_real(std::fabs(value), 24, exponent, mantissa);
  if (fit == Fit::zero) return out;
  if (fit == Fit::too_large) {
    exponent = 255;
    mantissa = 0xFFFFFF;
  }
  out.bytes[3] = uint8_t(exponent);
  out.bytes[2] = uint8_t(((mantissa >> 16) & 0x7F) | (std::signbit(value) ? 0x80 : 0));
  out.bytes[1] = uint8_t((mantissa >> 8) & 0xFF);
  out.bytes[0] = uint8_t(mantissa & 0xFF);
  return out;
}

double mbf_double_to_real(const MbfDouble& value) {
  const uint8_t* b = value.bytes;
  if (b[7] == 0) return 0.0;
  // The implied 1 and the 39 bits of b6..b2: 40 bits, worth M * 2^(e - 168).
  uint64_t mantissa = (uint64_t(0x80 | (b[6] & 0x7F)) << 32) | (uint64_t(b[5]) << 24) |
                      (uint64_t(b[4]) << 16) | (uint64_t(b[3]) << 8) | b[2];
  double magnitude = std::ldexp(double(mantissa), int(b[7]) - 168);
  return (b[6] & 0x80) ? -magnitude : magnitude;
}

int32_t mbf_double_trunc(const MbfDouble& value) {
  double real = std::trunc(mbf_double_to_real(value));
  if (real >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (real <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(real);
}

MbfDouble real_to_mbf_double(double value) {
  MbfDouble out;
  int exponent = 0;
  uint64_t mantissa = 0;
  Fit fit = split_real(std::fabs(value), 40, exponent, mantissa);
  if (fit == Fit::zero) return out;
  if (fit == Fit::too_large) {
    exponent = 255;
    mantissa = 0xFFFFFFFFFFull;
  }
  out.bytes[7] = uint8_t(exponent);
  out.bytes[6] = uint8_t(((mantissa >> 32) & 0x7F) | (std::signbit(value) ? 0x80 : 0));
  out.bytes[5] = uint8_t((mantissa >> 24) & 0xFF);
  out.bytes[4] = uint8_t((mantissa >> 16) & 0xFF);
  out.bytes[3] = uint8_t((mantissa >> 8) & 0xFF);
  out.bytes[2] = uint8_t(mantissa & 0xFF);
  return out;
}

MbfSingle read_mbf_single(const uint8_t* in) {
  MbfSingle value;
  for (int i = 0; i < 4; ++i) value.bytes[i] = in[i];
  return value;
}

void write_mbf_single(const MbfSingle& value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = value.bytes[i];
}

MbfDouble read_mbf_double(const uint8_t* in) {
  MbfDouble value;
  for (int i = 0; i < 8; ++i) value.bytes[i] = in[i];
  return value;
}

void write_mbf_double(const MbfDouble& value, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = value.bytes[i];
}
