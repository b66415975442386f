// A caller over telnet: the real door chain (the door file through dosbatch,
// pkarc, pkxarc, the restarted door, dsz) on an inherited socket that speaks
// telnet (QUILL_COM1=telnet:fd:N), and the test as the caller's telnet client:
// it answers the door's option offers, mixes IAC commands between its keys and
// ends its lines with CR NUL. It downloads the mail packet with the real rz and
// uploads a reply packet holding every byte value with the real sz, each
// through a relay that takes telnet's coding off and puts it on. A second
// client refuses binary throughout: a network terminal both ways, CR NUL for
// a CR, during the transfers too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "pc/host_process.h"
#include "pc/telnet_codec.h"
#include "sampleboard/sample_board.h"
#include "support/board_run.h"
#include "support/pty_session.h"
#include "support/tmux_screen.h"

namespace {

constexpr const char* PROMPT = "Quillpost Door Command -> ";
constexpr int WAIT_MS = 20000;
constexpr uint8_t IAC = TELNET_IAC, DONT = TELNET_DONT, DO = TELNET_DO, WONT = TELNET_WONT,
                  WILL = TELNET_WILL, SB = TELNET_SB, SE = TELNET_SE, NOP = 241;
constexpr uint8_t BINARY = TELNET_BINARY, SGA = TELNET_SUPPRESS_GO_AHEAD, WINDOW_SIZE = 31;

// The caller's telnet client: what the door sends, decoded and answered.
struct TelnetClient {
  int state = 0;  // 0 data, 1 after IAC, 2 after a verb, 3 in a subnegotiation, 4 IAC in it
  uint8_t verb = 0;
  bool him[256] = {};           // the door's side of an option is on
  bool us[256] = {};            // ours
  bool binary_out = false;      // we send binary (only while a protocol program runs)
  bool refuses_binary = false;  // binary neither way, ever
  bool after_cr = false;        // the last data byte from the door was CR
  std::string answers;
  int negotiations = 0;  // option commands the door sent

  void command(uint8_t v, uint8_t option) {
    ++negotiations;
    auto send = [&](uint8_t verb_out) {
      answers += std::string{char(IAC), char(verb_out), char(option)};
    };
    if (v == WILL) {
      bool agree = option == TELNET_ECHO || option == SGA || (option == BINARY && !refuses_binary);
      if (agree && !him[option]) him[option] = true, send(DO);
      if (!agree) send(DONT);
    } else if (v == WONT) {
      if (him[option]) him[option] = false, send(DONT);
    } else if (v == DO) {
      // We send binary only while a protocol program has the line: at the
      // keyboard we are a plain network terminal.
      bool agree = option == SGA || (option == BINARY && binary_out);
      if (agree && !us[option]) us[option] = true, send(WILL);
      if (!agree && !us[option]) send(WONT);
    } else if (v == DONT) {
      if (us[option]) us[option] = false, send(WONT);
    }
  }
  // The data bytes among what came from the door.
  std::string decode(const uint8_t* in, size_t n) {
    std::string data;
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = in[i];
      switch (state) {
        case 0:
          if (c == IAC)
            state = 1;
          else if (!(after_cr && c == 0 && !him[BINARY]))  // CR NUL is a bare CR
            data += char(c);
          after_cr = c == '\r';
          break;
        case 1:
          if (c == IAC) {
            data += char(c);
            after_cr = false;
            state = 0;
          } else if (c >= WILL) {
            verb = c;
            state = 2;
          } else {
            state = c == SB ? 3 : 0;
          }
          break;
        case 2:
          command(verb, c);
          state = 0;
          break;
        case 3:
          if (c == IAC) state = 4;
          break;
        case 4:
          state = c == SE ? 0 : 3;
          break;
      }
    }
    return data;
  }
  // Data bytes as they go on the connection.
  std::string encode(const std::string& data) const {
    std::string out;
    for (char c : data) {
      out += c;
      if (uint8_t(c) == IAC) out += char(IAC);
      if (c == '\r' && !binary_out) out += '\0';
    }
    return out;
  }
};

SampleReply reply(int conference, const std::string& to, const std::string& subject,
                  const std::string& text) {
  SampleReply r;
  r.conference = conference;
  r.from = "JOHN DOE";
  r.to = to;
  r.subject = subject;
  r.text = text;
  return r;
}

// The parameter: the client refuses binary throughout.
class TelnetCall : public BoardRun, public ::testing::WithParamInterface<bool> {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_root("telnet"));
    board.remote = true;
    board.messages = 20;
    board.logon_minute = 10 * 60;
    board.keyboard_limit = 0;
    board.reply_packet = false;
    ASSERT_NO_FATAL_FAILURE(make_board());
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    line = pair[0];
    door_line = pair[1];
    fcntl(line, F_SETFD, FD_CLOEXEC);
    fcntl(line, F_SETFL, fcntl(line, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    if (line >= 0) close(line);
    if (door_line >= 0) close(door_line);
    BoardRun::TearDown();
  }
  void start() {
    PtyOptions o = door_options("1991-06-14T10:00:00");
    o.argv = {std::string(QUILL_BIN) + "/dosbatch", "C:\\PCB\\quillrun"};
    o.cwd = host(SAMPLE_PCB_DIRECTORY);
    const char* path = std::getenv("PATH");
    o.env.push_back({"PATH", std::string(QUILL_BIN) + ":" + (path ? path : "/usr/bin:/bin")});
    o.env.push_back({"QUILL_COM1", "telnet:fd:" + std::to_string(door_line)});
    std::string error;
    ASSERT_TRUE(pty_start(session, o, &error)) << error;
    close(door_line);  // the door chain holds it now
    door_line = -1;
  }

  void send_raw(const std::string& bytes) {
    size_t at = 0;
    int64_t end = pty_now_ms() + WAIT_MS;
    while (at < bytes.size() && pty_now_ms() < end) {
      ssize_t n = send(line, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n > 0)
        at += size_t(n);
      else
        poll(nullptr, 0, 5);
    }
  }
  // Reads from the connection: data to received, answers sent back.
  size_t read_line(int wait_ms) {
    pty_pump(session, 0);
    pollfd p{line, POLLIN, 0};
    poll(&p, 1, wait_ms);
    uint8_t buf[65536];
    ssize_t n = recv(line, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return 0;
    received += client.decode(buf, size_t(n));
    if (!client.answers.empty()) {
      send_raw(client.answers);
      client.answers.clear();
    }
    return size_t(n);
  }
  bool caller_waits_for(const std::string& text, int timeout_ms = WAIT_MS) {
    int64_t end = pty_now_ms() + timeout_ms;
    for (;;) {
      size_t at = received.find(text, mark);
      if (at != std::string::npos) {
        mark = at + text.size();
        return true;
      }
      if (pty_now_ms() >= end) return false;
      read_line(20);
    }
  }
  // Keys as a telnet client sends them: CR NUL line ends, and between the keys
  // a no-operation, a window size, an offer the door declines.
  void caller_types(const std::string& keys) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
      out += client.encode(keys.substr(i, 1));
      if (i % 3 == 0) out += std::string{char(IAC), char(NOP)};
      if (i % 5 == 1)
        out +=
            std::string{char(IAC), char(SB), char(WINDOW_SIZE), 0, 80, 0, 25, char(IAC), char(SE)};
      if (i == 2) out += std::string{char(IAC), char(WILL), char(WINDOW_SIZE)};
    }
    send_raw(out);
  }

  // The caller's protocol program takes over from the first byte of marker
  // (what dsz's program says first) until it ends, on a socket this relays to
  // the connection: telnet's coding off what comes, on what goes, the client
  // sending binary meanwhile. Returns its exit code.
  int caller_transfer(const std::vector<std::string>& argv, const std::string& dir,
                      const std::string& marker) {
    int64_t end = pty_now_ms() + 60000;
    size_t at;
    while ((at = received.find(marker, mark)) == std::string::npos) {
      if (pty_now_ms() >= end) return -2;
      read_line(20);
    }
    std::string to_program = received.substr(at);
    received.resize(at);
    if (!client.refuses_binary) {
      client.binary_out = true;
      client.us[BINARY] = true;
      send_raw({char(IAC), char(WILL), char(BINARY)});
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -3;
    HostLaunch launch;
    launch.argv = argv;
    launch.search_path = true;
    launch.dir = dir;
    launch.descriptors = {{0, pair[1]}, {1, pair[1]}};
    HostProcess program;
    int start_errno = 0;
    if (!host_process_start(launch, program, start_errno)) return -4;
    close(pair[1]);
    int to = pair[0];
    fcntl(to, F_SETFL, fcntl(to, F_GETFL) | O_NONBLOCK);
    std::string to_line;
    bool open = true;
    while (pty_now_ms() < end) {
      host_process_wait(program, 0);
      if (program.ended && !open && to_line.empty()) break;
      pty_pump(session, 0);
      pollfd fds[3] = {
          {line, POLLIN, 0}, {open ? to : -1, POLLIN, 0}, {program.ended_fd, POLLIN, 0}};
      if (!to_line.empty()) fds[0].events |= POLLOUT;
      if (!to_program.empty()) fds[1].events |= POLLOUT;
      poll(fds, 3, 10);
      uint8_t buf[65536];
      ssize_t n = recv(line, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        to_program += client.decode(buf, size_t(n));
        to_line += client.answers;
        client.answers.clear();
      }
      if (open) {
        n = recv(to, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) to_line += client.encode(std::string(reinterpret_cast<char*>(buf), size_t(n)));
        if (n == 0 || (n < 0 && errno != EAGAIN)) open = false;
      }
      if (open && !to_program.empty()) {
        n = send(to, to_program.data(), to_program.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) to_program.erase(0, size_t(n));
      }
      if (program.ended && open) {
        // What it said is in the socket by now; what it left unread is the
        // terminal's again.
        while ((n = recv(to, buf, sizeof buf, MSG_DONTWAIT)) > 0)
          to_line += client.encode(std::string(reinterpret_cast<char*>(buf), size_t(n)));
        open = false;
        received += to_program;
        to_program.clear();
      }
      if (!to_line.empty()) {
        n = send(line, to_line.data(), to_line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) to_line.erase(0, size_t(n));
      }
    }
    close(to);
    // Back at the keyboard: a plain network terminal again.
    if (!client.refuses_binary) {
      client.binary_out = false;
      client.us[BINARY] = false;
      send_raw({char(IAC), char(WONT), char(BINARY)});
    }
    return host_process_end(program, 0);
  }

  std::string log_text() { return pty_file_text(host("C:\\PCB\\MAIN\\CALLER1")); }

  int line = -1, door_line = -1;
  TelnetClient client;
  std::string received;
  size_t mark = 0;
};

TEST_P(TelnetCall, DownloadsTheMailAndUploadsRepliesOfEveryByteValue) {
  client.refuses_binary = GetParam();
  std::filesystem::create_symlink(std::string(QUILL_BIN) + "/dsz", door("DSZ"));
  const std::string caller_dir = root + "/caller";
  std::filesystem::create_directories(caller_dir);

  // A reply whose text holds every byte value (and incompressible bytes, so
  // that the packed packet holds every value too).
  std::string text;
  for (int b = 0; b < 256; ++b) text += char(b);
  std::mt19937 gen(11);
  while (text.size() < 30 * 128) text += char(gen());
  const std::string staging = root + "/STAGE";
  std::filesystem::create_directories(staging);
  for (const ReplyPacketFile& f :
       reply_packet_files("SAMPLE",
                          {reply(0, "MARY SMITH", "EVERY BYTE", text),
                           reply(3, "ALL", "SALES REPLY", std::string(256, 'd'))},
                          {}))
    std::ofstream(staging + "/" + f.name, std::ios::binary) << f.bytes;
  const std::string pack = "cd '" + staging + "' && '" + QUILL_BIN + "/pkarc' m '" + caller_dir +
                           "/MINE.REP' 'SAMPLE.*' >/dev/null";
  ASSERT_EQ(0, std::system(pack.c_str()));
  const std::string rep = pty_file_text(caller_dir + "/MINE.REP");
  ASSERT_EQ(256u, std::set<char>(rep.begin(), rep.end()).size()) << "every byte value";

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
  EXPECT_TRUE(client.him[TELNET_ECHO] && client.him[SGA] && client.him[BINARY] != GetParam())
      << "the door's offers";
  const std::string settings_before = pty_file_text(door("quill.dat"));

  // The mail packet, by Zmodem.
  caller_types("D\r0 F 8 Y 3 L 30 N N\r");
  ASSERT_TRUE(caller_waits_for("Which Protocol would you like ?")) << received.substr(mark);
  caller_types("Z\r");
  ASSERT_TRUE(caller_waits_for("Press (enter) to continue or (A)bort -> "))
      << received.substr(mark);
  std::string packet;
  for (const auto& e : std::filesystem::directory_iterator(door("work1")))
    if (e.path().extension() == ".ml") packet = pty_file_text(e.path());
  ASSERT_FALSE(packet.empty()) << "the packed mail is in the work directory";
  caller_types("\r");
  EXPECT_EQ(0, caller_transfer({"rz", "-q", "-b"}, caller_dir,
                               "**\x18"
                               "B00"));
  ASSERT_TRUE(caller_waits_for("Updating last read pointers...")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
  std::string got;
  for (const auto& e : std::filesystem::directory_iterator(caller_dir))
    if (e.path().extension() == ".ml") got = pty_file_text(e.path());
  EXPECT_TRUE(got == packet) << "received " << got.size() << " bytes of " << packet.size();
  EXPECT_NE(log_text().find("Packet successfully transmitted."), std::string::npos);
  EXPECT_NE(pty_file_text(door("quill.dat")), settings_before) << "the last-read pointers moved";

  // The reply packet, by Zmodem the other way.
  caller_types("U\rZ\r");
  ASSERT_TRUE(caller_waits_for("Ready to receive SAMPLE.REP.")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for("-> ")) << received.substr(mark);
  caller_types("\r");
  EXPECT_EQ(0, caller_transfer({"sz", "-q", "-b", "MINE.REP"}, caller_dir,
                               "**\x18"
                               "B01"));
  ASSERT_TRUE(caller_waits_for("Message Left: Main Board # ")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for("Message Left: SALES Conference # ")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
  EXPECT_NE(log_text().find("SAMPLE.REP successfully received."), std::string::npos);
  // The reply's bytes, posted as they were written.
  const std::string main_base = pty_file_text(host(sample_conferences()[0].path));
  EXPECT_NE(main_base.find(text.substr(256, 1024)), std::string::npos) << "the reply's text";
  caller_types("Q\r");
  EXPECT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
  EXPECT_EQ(0, session.exit_code) << screen_tail();
  EXPECT_GT(client.negotiations, 0);
}

// A client that sends binary from the start and goes on ending its lines with
// CR LF or CR NUL: the second byte is part of the line end, never a key that
// the door refuses (its refusal echo would wipe the end of the prompt).
class TelnetBinaryCall : public TelnetCall {};

TEST_F(TelnetBinaryCall, CrLfAndCrNulEndALineAtThePrompt) {
  client.binary_out = true;
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
  ASSERT_TRUE(client.us[BINARY]) << "the client sends binary";
  for (const std::string& line_end : {std::string("\r\n"), std::string("\r\0", 2)}) {
    SCOPED_TRACE(line_end[1] == '\n' ? "CR LF" : "CR NUL");
    const size_t from = received.size();
    send_raw(line_end);
    ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
    send_raw("?" + line_end);
    ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
    const std::string shown = received.substr(from);
    EXPECT_EQ(shown.find('\x18'), std::string::npos) << "no refusal echo: " << shown;
    EXPECT_EQ(shown.find('\0'), std::string::npos) << shown;
  }
  send_raw("Q\r\0");
  EXPECT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
  EXPECT_EQ(0, session.exit_code) << screen_tail();
  EXPECT_EQ(received.find('\x18'), std::string::npos) << received;
}

// The whole chain for a caller with a telnet client and MultiMail: P makes the
// caller's packets QWK, D builds SAMPLE.QWK in the same run and rz takes it;
// mm shows every conference with its count and a letter, and writes a reply
// with a subject of 40 letters and Latin-1 letters in its text (MultiMail's
// console is Latin-1, its packets code page 437); sz sends MultiMail's reply
// packet through U, and the door posts it into the main board with the
// subject cut to the header's 25 and the letters in code page 437.
class TelnetMultiMail : public TelnetCall {};

TEST_F(TelnetMultiMail, ReadsTheQwkPacketAndItsReplyIsPosted) {
  for (const char* program :
       {"/usr/bin/mm", "/usr/bin/tmux", "/usr/bin/luit", "/usr/bin/zip", "/usr/bin/unzip"})
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " (scripts/deps installs it)";
  std::filesystem::create_symlink(std::string(QUILL_BIN) + "/dsz", door("DSZ"));
  const std::string caller_dir = root + "/caller", home = root + "/home";
  std::filesystem::create_directories(caller_dir + "/up");
  std::filesystem::create_directories(home);

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received;
  caller_types("P\r");
  ASSERT_TRUE(caller_waits_for("Do you want QWK packets (SAMPLE.QWK) instead -> "))
      << received.substr(mark);
  caller_types("Y");
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
  caller_types("D\r0 F 200 N 1 F 200 N 3 F 200 N N\r");
  ASSERT_TRUE(caller_waits_for("Which Protocol would you like ?")) << received.substr(mark);
  caller_types("Z\r");
  ASSERT_TRUE(caller_waits_for("Ready to send SAMPLE.QWK.  ")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for("Press (enter) to continue or (A)bort -> "))
      << received.substr(mark);
  caller_types("\r");
  ASSERT_EQ(0, caller_transfer({"rz", "-q", "-b"}, caller_dir,
                               "**\x18"
                               "B00"));
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);

  // The letters of each conference in the packet, by their headers.
  ProgramRun unzip;
  unzip.argv = {"/usr/bin/unzip", "-p", caller_dir + "/SAMPLE.QWK", "MESSAGES.DAT"};
  ASSERT_TRUE(run_program(unzip) && unzip.exit_code == 0) << unzip.err;
  std::map<int, int> counts;
  for (size_t at = 128; at + 128 <= unzip.out.size();) {
    ++counts[uint8_t(unzip.out[at + 123]) + 256 * uint8_t(unzip.out[at + 124])];
    at += 128 * std::stoul(unzip.out.substr(at + 116, 6));
  }
  ASSERT_EQ(3u, counts.size()) << "conferences 0, 1 and 3";

  // MultiMail with everything in the test's home; its editor a script that
  // writes the reply's text in Latin-1 and leaves a mark.
  const std::string editor = root + "/editor.sh";
  std::ofstream(editor)
      << "#!/bin/sh\n"
         "printf 'Caf\\351 for M\\374ller, \\2435 a cup.\\nSe\\361or pays \\275.\\n'"
         " > \"$1\"\n"
         "touch -d \"@$(( $(date +%s) + 5 ))\" \"$1\"\n"
         "touch '"
      << root << "/edited'\n";
  chmod(editor.c_str(), 0755);
  const std::string mmail = home + "/mmail";
  std::ofstream(home + "/.mmailrc")
      << "Version: 0.52\nUserName: \nInetAddr: \nQuoteHead: -=> %f wrote to %t <=-\n"
      << "InetQuote: On %d, %f wrote:\nmmHomeDir: " << mmail << "\nTempDir: " << mmail
      << "\nsignature: \neditor: " << editor << "\nPacketDir: " << caller_dir
      << "\nReplyDir: " << caller_dir << "/up\nSaveDir: " << mmail << "/save\n"
      << "AddressBook: " << mmail << "/addressbook\nTaglineFile: " << mmail
      << "/taglines\nColorFile: " << mmail << "/colors\n"
      << "UseColors: No\nTransparency: No\nBackFill: No\n"
      << "zipUncompressCommand: unzip -joLq\nzipCompressCommand: zip -jkq\n"
      << "PacketSort: Name\nAreaMode: All\nLetterSort: Number\nLetterMode: All\n"
      << "ClockMode: Off\nCharset: Latin-1\nUseTaglines: No\nAutoSaveReplies: Yes\n"
      << "StripSoftCR: No\nBeepOnPers: No\nUseLynxNav: Yes\nReOnReplies: Yes\n"
      << "QuoteWrapCols: 78\nMaxLines: 0\noutCharset: iso-8859-1\n"
      << "UseQPMailHead: Yes\nUseQPNewsHead: Yes\nUseQPMail: Yes\nUseQPNews: No\n"
      << "ExpertMode: No\nIgnoreNDX: No\nMouse: No\n";
  TmuxScreen screen;
  struct StopScreen {
    TmuxScreen& s;
    ~StopScreen() { tmux_stop(s); }
  } stop_screen{screen};
  auto expect_screen = [&](const std::string& text) {
    ASSERT_TRUE(tmux_wait_for(screen, text, WAIT_MS))
        << "MultiMail never showed: " << text << "\nscreen:\n"
        << screen.last;
  };
  ASSERT_TRUE(tmux_start(screen, root + "/tmux.sock",
                         "cd '" + root + "' && exec env HOME='" + home +
                             "' LANG=C.UTF-8 luit -encoding ISO8859-1 -- mm"));
  ASSERT_NO_FATAL_FAILURE(expect_screen("SAMPLE  .QWK"));
  tmux_keys(screen, {"Down", "Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Letters addressed to you"));
  const std::string areas = screen.last;
  const std::map<int, std::string> names = {
      {0, "Main Board"}, {1, "Modem and Software Support"}, {3, "Buy and Sell"}};
  for (const auto& [c, name] : names) {
    const size_t at = areas.find(" " + std::to_string(c) + "  " + name);
    ASSERT_NE(std::string::npos, at) << name << "\n" << areas;
    const size_t total = areas.find_first_not_of(' ', areas.find("  ", at + 3 + name.size()));
    EXPECT_EQ(std::to_string(counts[c]) + " ",
              areas.substr(total, std::to_string(counts[c]).size() + 1))
        << name << "\n"
        << areas;
  }
  tmux_keys(screen, {"Home", "Down", "Down", "Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("All in Main Board"));
  tmux_keys(screen, {"Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Subj: "));

  const std::string subject = "A subject of forty letters for the door!";
  ASSERT_EQ(40u, subject.size());
  tmux_keys(screen, {"R"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Reply goes to area:"));
  tmux_keys(screen, {"Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Subj: Re: "));
  tmux_keys(screen, {"-l", subject});
  ASSERT_NO_FATAL_FAILURE(expect_screen(subject));
  tmux_keys(screen, {"Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Make letter private?"));
  tmux_keys(screen, {"Enter"});
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(root + "/edited"); }, WAIT_MS))
      << screen.last;
  tmux_keys(screen, {"q"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("All in Main Board"));
  tmux_keys(screen, {"q"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Letters written by you"));
  // MultiMail packs its reply packet when a reply is saved, and asks before
  // packing over one; the one it made is taken away so that the packet sent is
  // the one this command makes.
  const std::string reply_packet = caller_dir + "/up/sample.rep";
  const std::string overwrite = "overwrite the existing reply packet";
  std::filesystem::remove(reply_packet);
  tmux_keys(screen, {"!"});
  ASSERT_TRUE(wait_until(
      [&] {
        return tmux_capture(screen).find(overwrite) != std::string::npos ||
               std::filesystem::exists(reply_packet);
      },
      WAIT_MS))
      << screen.last;
  if (screen.last.find(overwrite) != std::string::npos) tmux_keys(screen, {"Enter"});
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string now = tmux_capture(screen);
        return now.find(overwrite) == std::string::npos &&
               now.find("Letters written by you") != std::string::npos &&
               std::filesystem::exists(reply_packet);
      },
      WAIT_MS))
      << screen.last;

  // The whole subject is in a line of the reply's text.
  ProgramRun reply_msg;
  reply_msg.argv = {"/usr/bin/unzip", "-p", reply_packet, "SAMPLE.MSG"};
  ASSERT_TRUE(run_program(reply_msg) && reply_msg.exit_code == 0) << reply_msg.err;
  ASSERT_NE(std::string::npos, reply_msg.out.find("Subject: " + subject)) << reply_msg.out;

  // MultiMail's reply packet, by Zmodem through U, posted in the same run.
  const SampleConference& main_board = sample_conferences()[0];
  const std::string before = pty_file_text(host(main_board.path));
  caller_types("U\rZ\r");
  ASSERT_TRUE(caller_waits_for("Ready to receive SAMPLE.REP.")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for("-> ")) << received.substr(mark);
  caller_types("\r");
  ASSERT_EQ(0, caller_transfer({"sz", "-q", "-b", "sample.rep"}, caller_dir + "/up",
                               "**\x18"
                               "B01"));
  ASSERT_TRUE(caller_waits_for("Message Left: Main Board # ")) << received.substr(mark);
  ASSERT_TRUE(caller_waits_for(PROMPT)) << received.substr(mark);
  caller_types("Q\r");
  EXPECT_TRUE(pty_wait_exit(session, 2 * WAIT_MS)) << screen_tail();
  EXPECT_EQ(0, session.exit_code) << screen_tail();
  const std::string after = pty_file_text(host(main_board.path));
  ASSERT_GT(after.size(), before.size());
  const std::string header = after.substr(before.size(), 128);
  EXPECT_EQ(subject.substr(0, 25), header.substr(83, 25));
  const std::string text = after.substr(before.size() + 128);
  const std::string E3(1, char(0xE3));
  EXPECT_EQ(0u, text.find("Caf\x82 for M\x81ller, \x9c"
                          "5 a cup." +
                          E3 + "Se\xa4or pays \xab." + E3))
      << text;
  EXPECT_EQ(std::string::npos, text.find("Subject:")) << text;
}

INSTANTIATE_TEST_SUITE_P(Clients, TelnetCall, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "RefusesBinary" : "BinaryForTransfers";
                         });

}  // namespace
