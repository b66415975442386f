// PString: the length-prefixed byte string of fixed capacity (1..255) used in
// the door's records and state. Longer values are cut to the capacity without
// notice; in files it takes one length byte followed by exactly capacity bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <int Capacity>
struct PString {
  static_assert(Capacity >= 1 && Capacity <= 255, "a PString holds 1 to 255 characters");
  static constexpr int capacity = Capacity;
  // Bytes taken in a file: the length byte and the capacity bytes.
  static constexpr size_t file_size = size_t(Capacity) + 1;

  uint8_t length = 0;
  char text[size_t(Capacity)] = {};

  PString() = default;
  PString(std::string_view value) { assign(value); }
  PString(const char* value) { assign(value); }
  PString(const std::string& value) { assign(value); }

  // Takes the value, cut to the capacity; the unused bytes become 0.
  void assign(std::string_view value) {
    size_t n = value.size() < size_t(Capacity) ? value.size() : size_t(Capacity);
    if (n > 0) std::memcpy(text, value.data(), n);
    if (n < size_t(Capacity)) std::memset(text + n, 0, size_t(Capacity) - n);
    length = uint8_t(n);
  }
  // Appends as much of the value as still fits.
  void append(std::string_view value) {
    size_t room = size_t(Capacity) - length;
    size_t n = value.size() < room ? value.size() : room;
    if (n > 0) std::memcpy(text + length, value.data(), n);
    length = uint8_t(length + n);
  }
  std::string_view view() const { return std::string_view(text, length); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(text, length); }
  size_t size() const { return length; }
  bool empty() const { return length == 0; }
  char operator[](size_t i) const { return text[i]; }

  // File layout: byte 0 the length, bytes 1..capacity the characters. Every
  // byte of the field is written (also those past the length), so a record
  // read and written back stays byte for byte the same.
  void write(uint8_t* out) const {
    out[0] = length;
    std::memcpy(out + 1, text, size_t(Capacity));
  }
  // A stored length above the capacity is cut to the capacity.
  void read(const uint8_t* in) {
    std::memcpy(text, in + 1, size_t(Capacity));
    length = in[0] <= Capacity ? in[0] : uint8_t(Capacity);
  }
};

template <int A, int B>
bool operator==(const PString<A>& a, const PString<B>& b) {
  return a.view() == b.view();
}
template <int A>
bool operator==(const PString<A>& a, std::string_view b) {
  return a.view() == b;
}
