// dsz: the command lines it knows and the lrzsz programs they map to.
#include "outside/dsz_command.h"

#include <cctype>

namespace {

struct Protocol {
  const char* word;     // as DSZ names it
  const char* program;  // the lrzsz program
  bool receive;
  const char* allowed;  // options it takes, as letters
  const char* passed;   // of those, the ones lrzsz takes with the same meaning
};

// lrzsz has no Ymodem-G: its Ymodem batch programs run without it. rx takes
// 1024-byte blocks whenever the sender sends them, so -k needs no counterpart.
constexpr Protocol PROTOCOLS[] = {
    {"sx", "sx", false, "k", "k"},                                  // Xmodem, -k: 1024-byte blocks
    {"rx", "rx", true, "ck", "c"},                                  // Xmodem, -c: CRC
    {"sz", "sz", false, "", ""},                                    // Zmodem
    {"rz", "rz", true, "", ""},    {"sb", "sb", false, "kg", "k"},  // Ymodem batch, -g: Ymodem-G
    {"rb", "rb", true, "g", ""},
};

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool is_number(const std::string& text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    if (!text.empty()) text += ' ';
    text += w;
  }
  return text;
}

}  // namespace

const char* const DSZ_USAGE =
    "usage: dsz [DSZ] port N handshake both COMMAND FILE\n"
    "  COMMAND: sx | sx -k | rx -c | rx -c -k | sz | rz | sb -k -g | rb -g\n"
    "  N names the line: the environment variable QUILL_COM<N>\n";

bool parse_dsz_command(const std::vector<std::string>& words, DszCommand& command,
                       std::string& error) {
  command = DszCommand{};
  size_t i = 0;
  auto word = [&](size_t at) { return at < words.size() ? lower(words[at]) : std::string(); };
  auto fail = [&](const std::string& what) {
    error = what + " in \"" + joined(words) + "\"";
    return false;
  };
  if (word(i) == "dsz") ++i;
  if (word(i) != "port") return fail("expected \"port N\"");
  if (!is_number(word(i + 1)) || std::stoi(word(i + 1)) == 0)
    return fail("expected a port number after \"port\"");
  command.port = std::stoi(word(i + 1));
  i += 2;
  if (word(i) == "handshake") {
    if (word(i + 1) != "both") return fail("expected \"handshake both\"");
    i += 2;
  }
  const Protocol* protocol = nullptr;
  for (const Protocol& p : PROTOCOLS)
    if (word(i) == p.word) protocol = &p;
  if (protocol == nullptr) return fail("unknown transfer command \"" + word(i) + "\"");
  ++i;
  command.protocol = protocol->word;
  command.program = protocol->program;
  command.receive = protocol->receive;
  std::string seen;
  while (i < words.size() && words[i].size() == 2 && words[i][0] == '-') {
    char letter = char(std::tolower(static_cast<unsigned char>(words[i][1])));
    if (std::string(protocol->allowed).find(letter) == std::string::npos)
      return fail("option " + words[i] + " does not go with " + protocol->word);
    if (seen.find(letter) == std::string::npos) seen += letter;
    ++i;
  }
  for (char letter : std::string(protocol->passed))
    if (seen.find(letter) != std::string::npos)
      command.options.push_back(std::string("-") + letter);
  if (i >= words.size()) return fail("no file named");
  if (i + 1 != words.size()) return fail("more than one file named");
  command.file = words[i];
  return true;
}

std::vector<std::string> lrzsz_arguments(const DszCommand& command, const std::string& send_path,
                                         const std::string& received_name) {
  std::vector<std::string> argv = {command.program, "-q", "-b"};
  for (const std::string& o : command.options) argv.push_back(o);
  if (!command.receive)
    argv.push_back(send_path);
  else if (command.program == "rx")
    argv.push_back(received_name);
  return argv;
}
