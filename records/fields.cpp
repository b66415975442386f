// The MBF message number as a whole number and the value of decimal text.
#include "records/fields.h"

#include <cmath>
#include <limits>

int32_t whole_number(const MbfSingle& value) {
  const double v = std::trunc(mbf_to_real(value));
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}
