// File presence and deletion through DOS names, and the shared text helpers.
#include "common/helpers.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/run_error.h"
#include "pc/dos.h"

bool file_exists(std::string_view name) {
  std::string dos_name(name);
  int16_t handle = -1;
  if (dos_open(dos_name.c_str(), DOS_ACCESS_READ | DOS_DENY_NONE, handle) != DOS_OK) return false;
  // A directory may open on the host, but it cannot be read as a file.
  uint8_t byte = 0;
  uint16_t done = 0;
  bool readable = dos_read(handle, &byte, 1, done) == DOS_OK;
  dos_close(handle);
  return readable;
}

void delete_if_exists(std::string_view name) {
  if (!file_exists(name)) return;
  std::string dos_name(name);
  int16_t handle = -1;
  uint16_t error = dos_open(dos_name.c_str(), DOS_ACCESS_READ_WRITE | DOS_DENY_NONE, handle);
  if (error != DOS_OK) run_error(error);
  dos_close(handle);
  error = dos_delete(dos_name.c_str());
  if (error != DOS_OK) run_error(error);
}

int32_t decimal_digits_value(std::string_view text) {
  uint32_t value = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') value = value * 10 + uint32_t(c - '0');
  return int32_t(value);
}

std::string pad_right(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string number_text(double number) {
  double whole = std::round(number);  // halves away from zero
  if (!std::isfinite(whole)) return "0";
  // Whole numbers of up to 18 digits (every message number and size) are the
  // digits of their integer (-0 gives "0"); printf's formatting of a double
  // costs far more.
  if (whole > -1e18 && whole < 1e18) return std::to_string(static_cast<long long>(whole));
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", whole);
  std::string out;
  for (const char* p = text; *p; ++p)
    if (*p != ' ') out += *p;
  if (out == "-0") return std::string(1, '0');
  return out;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_char(c);
  return out;
}

bool equals_upper_case(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != upper_char(name[i])) return false;
  return true;
}

bool is_help_parameter(std::string_view word) {
  return word == "--help" || word == "-h" || word == "/?";
}

std::string trim_right(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

bool is_transfer_directory_name(std::string_view host_name) {
  constexpr size_t UNIQUE_PART = 6;  // what mkdtemp puts in place of XXXXXX
  if (host_name.size() != TRANSFER_DIRECTORY_PREFIX.size() + UNIQUE_PART ||
      host_name.substr(0, TRANSFER_DIRECTORY_PREFIX.size()) != TRANSFER_DIRECTORY_PREFIX)
    return false;
  for (char c : host_name.substr(TRANSFER_DIRECTORY_PREFIX.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}
