// The field types of the file and wire records. Each is a byte array that holds
// the field as the file holds it and knows its encoding: little-endian integers,
// MBF numbers (common/mbf.h), "-1"/" 0" flags, blank-padded texts, decimal texts
// and counted texts. Their alignment is 1, so a struct built from them is the
// record's image: decode_record and encode_record copy it in and out whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/helpers.h"
#include "common/mbf.h"

// An integer of sizeof(T) bytes, low byte first; it converts to and from T.
template <typename T>
struct LeInt {
  static_assert(std::is_integral_v<T>, "LeInt holds an integer");
  using Unsigned = std::make_unsigned_t<T>;
  uint8_t bytes[sizeof(T)] = {};

  LeInt() = default;
  LeInt(T value) { set(value); }
  LeInt& operator=(T value) {
    set(value);
    return *this;
  }
  operator T() const { return get(); }
  T get() const {
    Unsigned v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = Unsigned(Unsigned(v << 8) | bytes[i]);
    return T(v);
  }
  void set(T value) {
    const Unsigned v = Unsigned(value);
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8_t(v >> (8 * i));
  }
};
using LeU16 = LeInt<uint16_t>;
using LeI16 = LeInt<int16_t>;
using LeU32 = LeInt<uint32_t>;
using LeI32 = LeInt<int32_t>;

// A two-character flag: "-1" on, " 0" off. Read as on when its first character
// is "-".
struct Flag {
  char chars[2] = {};
  bool on() const { return chars[0] == '-'; }
  // True when the first character is a blank (as in " 0").
  bool starts_blank() const { return chars[0] == ' '; }
  void set(bool value) { std::memcpy(chars, value ? "-1" : " 0", 2); }
};

// The first width characters of value into chars, blanks after it.
inline void lay_in_blanks(char* chars, size_t width, std::string_view value) {
  for (size_t i = 0; i < width; ++i) chars[i] = i < value.size() ? value[i] : ' ';
}

// Text of exactly N characters, padded with blanks, without a length byte.
template <size_t N>
struct BlankText {
  static constexpr size_t width = N;
  char chars[N] = {};

  // All N characters, blanks included.
  std::string text() const { return std::string(chars, N); }
  std::string_view view() const { return std::string_view(chars, N); }
  // The text without its trailing blanks and control characters.
  std::string trimmed() const {
    size_t n = N;
    while (n > 0 && uint8_t(chars[n - 1]) <= ' ') --n;
    return std::string(chars, n);
  }
  // The first N characters of value, blanks after it.
  void set(std::string_view value) { lay_in_blanks(chars, N, value); }
  friend bool operator==(const BlankText& a, std::string_view b) { return a.view() == b; }
};

// A whole number as decimal text of N characters: left-aligned, padded with
// blanks; a longer number keeps its first N characters.
template <size_t N>
struct NumberText {
  static constexpr size_t width = N;
  char chars[N] = {};

  std::string text() const { return std::string(chars, N); }
  // decimal_digits_value of the field.
  int32_t value() const { return decimal_digits_value(std::string_view(chars, N)); }
  // The number as decimal text (a "-" for a negative one, halves rounded away
  // from zero), padded with blanks.
  void set(double number) { set_text(number_text(number)); }
  // Text laid in as it is: its first N characters, blanks after it.
  void set_text(std::string_view value) { lay_in_blanks(chars, N, value); }
};

// Text of capacity N kept as a length byte and N characters. A stored length
// above N reads as N.
template <size_t N>
struct CountedText {
  static_assert(N >= 1 && N <= 255, "a counted text holds 1 to 255 characters");
  static constexpr size_t capacity = N;
  uint8_t length = 0;
  char chars[N] = {};

  CountedText() = default;
  CountedText(std::string_view value) { set(value); }
  CountedText(const char* value) { set(value); }
  CountedText(const std::string& value) { set(value); }
  std::string_view view() const { return std::string_view(chars, length <= N ? length : N); }
  std::string text() const { return std::string(view()); }
  // The first N characters of value; the unused characters become 0.
  void set(std::string_view value) {
    const size_t n = value.size() < N ? value.size() : N;
    std::memset(chars, 0, N);
    if (n > 0) std::memcpy(chars, value.data(), n);
    length = uint8_t(n);
  }
  friend bool operator==(const CountedText& a, std::string_view b) { return a.view() == b; }
};

// A record type: an image of fixed size made only of the field types above and
// single bytes, so it may be copied to and from its bytes.
template <typename Record>
constexpr bool is_record_image =
    std::is_trivially_copyable_v<Record>&& std::is_standard_layout_v<Record> &&
    alignof(Record) == 1;

// The record from its sizeof(Record) bytes, and its bytes from the record.
template <typename Record>
void decode_record(const uint8_t* bytes, Record& record) {
  static_assert(is_record_image<Record>);
  std::memcpy(&record, bytes, sizeof record);
}
template <typename Record>
Record decode_record(const uint8_t* bytes) {
  Record record;
  decode_record(bytes, record);
  return record;
}
template <typename Record>
void encode_record(const Record& record, uint8_t* bytes) {
  static_assert(is_record_image<Record>);
  std::memcpy(bytes, &record, sizeof record);
}

// A message or block number stored as an MbfSingle, truncated toward zero to a
// signed 32-bit number (values beyond that range give its nearest end).
int32_t whole_number(const MbfSingle& value);
