// Whole host files for quillmail: reading one into memory, and replacing one
// with new contents through a temporary file in the same directory, so that a
// failure leaves neither a half-written file nor a changed old one.
#pragma once
#include <string>

// On failure error is "<path>: <reason>".
bool read_host_file(const std::string& path, std::string& bytes, std::string& error);
bool replace_host_file(const std::string& path, const std::string& bytes, std::string& error);
