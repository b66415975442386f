// Host files for quillmail: reading one whole into memory or at offsets (the
// QWK library's source), and replacing one with new contents through a
// temporary file in the same directory, so that a failure leaves neither a
// half-written file nor a changed old one.
#pragma once
#include <cstdint>
#include <string>

#include "qwk/zip_reader.h"

// On failure error is "<path>: <reason>".
bool read_host_file(const std::string& path, std::string& bytes, std::string& error);
bool replace_host_file(const std::string& path, const std::string& bytes, std::string& error);
// The size of a regular file.
bool host_file_size(const std::string& path, uint64_t& size, std::string& error);

// A regular file opened for reading at offsets; source reads it.
struct HostSource {
  int fd = -1;
  ZipSource source;
};
bool open_host_source(const std::string& path, HostSource& file, std::string& error);
void close_host_source(HostSource& file);
