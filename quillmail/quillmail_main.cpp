// quillmail: the caller's side of the door's packets. Lists and reads a mail or
// reply packet, turns a mail packet into a QWK packet for any QWK reader, turns
// the reader's QWK reply packet into the door's reply packet, and adds kill
// requests. Exit code 0 on success; a failure is one line on standard error and
// exit code 1 (2 for a wrong command line), and leaves no output file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/helpers.h"
#include "quillmail/commands.h"
#include "quillmail/door_packet.h"

namespace {

// Parses the command line and hands it to one command. The --max-output option is taken out first,
// wherever it stands, so that the bound is set before a packet is read and the commands see only
// their own arguments. Each command fills out or error, and finish turns its result into output
// and an exit code; a wrong command line goes through usage instead.
constexpr const char* USAGE =
    "usage: quillmail list PACKET\n"
    "       quillmail read PACKET CONF NUMBER|#k\n"
    "       quillmail to-qwk PACKET.ML OUT.QWK --caller NAME [--names FILE] [--board NAME]\n"
    "       quillmail from-qwk REPLY.REP OUT.REP\n"
    "       quillmail kill OUT.REP CONF NUMBER...\n"
    "       --max-output BYTES (with K, M or G; default 64M): the most a packet read may\n"
    "       expand to; a packet that would pass it is refused before it is decoded\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "quillmail: %s\n%s", why.c_str(), USAGE);
  return 2;
}

// A count of bytes: digits, then K, M or G (times 1024, 1048576, 1073741824).
bool parse_bytes(const std::string& text, uint64_t& value) {
  // For "64M" digits becomes 2 and the unit is "M", so the value is 64 * 1048576 = 67108864.
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // At most 12 digits reach std::stoull, which therefore cannot throw here. A text without leading
  // digits, such as "M", is refused.
  if (digits == 0 || digits > 12) return false;
  uint64_t scale = 1;
  const std::string unit = text.substr(digits);
  if (unit == "k" || unit == "K")
    scale = uint64_t{1} << 10;
  else if (unit == "m" || unit == "M")
    scale = uint64_t{1} << 20;
  else if (unit == "g" || unit == "G")
    scale = uint64_t{1} << 30;
  else if (!unit.empty())
    return false;
  value = std::stoull(text.substr(0, digits)) * scale;
  // Zero is refused as a bound, so "0" and "0K" lead to the usage text.
  return value > 0;
}

// The parameters are references, so the texts that the command writes while the first argument is
// evaluated are the ones seen here.
int finish(bool ok, const std::string& out, const std::string& error) {
  if (!ok) {
    std::fprintf(stderr, "quillmail: %s\n", error.c_str());
    return 1;
  }
  // The flush is part of the test because fwrite may only fill the buffer; a full disk can show up
  // as late as the flush.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "quillmail: standard output cannot be written\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--max-output") continue;
    if (i + 1 >= args.size() || !parse_bytes(args[i + 1], packet_bounds.output))
      return usage("--max-output needs a number of bytes (with K, M or G)");
    args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    // Steps back onto the argument that moved into this place. At i = 0 the unsigned value wraps,
    // and the loop's ++i brings it back to 0.
    --i;
  }
  if (args.empty()) return usage("no command given");
  // Help is recognised only as the sole argument left, and goes to standard output with exit code
  // 0, unlike the usage error.
  if (args.size() == 1 && is_help_parameter(args[0])) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  const std::string command = args[0];
  std::string out, error;
  if (command == "list") {
    if (args.size() != 2) return usage("list takes one packet");
    return finish(list_command(args[1], out, error), out, error);
  }
  if (command == "read") {
    if (args.size() != 4) return usage("read takes a packet, a conference and a number");
    return finish(read_command(args[1], args[2], args[3], out, error), out, error);
  }
  if (command == "to-qwk") {
    ToQwkOptions o;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--caller" || a == "--names" || a == "--board") {
        // The next argument is taken as the value whatever it looks like, even with a leading '-'.
        // When an option is repeated, the last value stays.
        if (i + 1 >= args.size()) return usage(a + " needs a value");
        (a == "--caller" ? o.caller : a == "--names" ? o.names_file : o.board) = args[++i];
      } else if (a.size() > 1 && a[0] == '-') {
        return usage("unknown option " + a);
      } else {
        files.push_back(a);
      }
    }
    if (files.size() != 2) return usage("to-qwk takes a mail packet and the QWK packet to write");
    if (o.caller.empty())
      return usage("to-qwk needs --caller NAME: your name on the board, the From of your replies");
    return finish(to_qwk_command(files[0], files[1], o, error), out, error);
  }
  if (command == "from-qwk") {
    if (args.size() != 3) return usage("from-qwk takes a QWK reply packet and the packet to write");
    return finish(from_qwk_command(args[1], args[2], error), out, error);
  }
  if (command == "kill") {
    // Four arguments are the command word, the packet, the conference and at least one number; the
    // rest from index 3 on are further numbers.
    if (args.size() < 4) return usage("kill takes a reply packet, a conference and numbers");
    return finish(kill_command(args[1], args[2], {args.begin() + 3, args.end()}, error), out,
                  error);
  }
  return usage("unknown command " + command);
}
