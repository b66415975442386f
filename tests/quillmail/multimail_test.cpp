// The QWK bridge judged by a real reader: the sample board's caller downloads a
// mail packet through the door chain, quillmail turns it into a QWK packet, and
// Debian's MultiMail (mm, in tmux, with a home directory of the test's own and a
// scripted editor) opens it, shows every conference with its message count and a
// message in code page 437 as the base holds it, and writes a reply; quillmail
// turns the reader's reply packet into the door's, and the door's upload posts
// it. MultiMail shows the code page's characters in Latin-1 (its Charset
// setting); luit turns them into the UTF-8 that tmux keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "mail_chain.h"
#include "support/tmux_screen.h"

namespace {

constexpr int SCREEN_WAIT_MS = 20000;
const std::string E3(1, char(0xE3));

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string padded(const std::string& s, size_t width) {
  return (s + std::string(width, ' ')).substr(0, width);
}

// The first message of the main board: its one text block, in code page 437.
const std::string CP437_TEXT = "First line of the test message." + E3 +
                               "Caf\x82 au lait for M\x81ller, \x9c"
                               "5 a cup." +
                               E3 + "Se\xa4or pays \xab of it." + E3;
const std::vector<std::string> CP437_SHOWN = {
    "First line of the test message.", "Café au lait for Müller, £5 a cup.", "Señor pays ½ of it."};

class MultiMailReader : public MailChain {
 public:
  void SetUp() override {
    for (const char* program :
         {"/usr/bin/mm", "/usr/bin/tmux", "/usr/bin/luit", "/usr/bin/zip", "/usr/bin/unzip"})
      ASSERT_TRUE(std::filesystem::exists(program)) << program << " (scripts/deps installs it)";
    ASSERT_NO_FATAL_FAILURE(make_chain_board("multimail"));
    home = root + "/home";
    std::filesystem::create_directories(home + "/mmail/down");
    std::filesystem::create_directories(home + "/mmail/up");
  }
  void TearDown() override {
    tmux_stop(screen);
    MailChain::TearDown();
  }

  // MultiMail's settings: everything in the test's home, no colours, every area
  // and letter listed, letters by number, Latin-1 on the console, and the editor
  // a script that writes the reply and leaves a mark.
  void write_settings() {
    const std::string editor = root + "/editor.sh";
    std::ofstream(editor) << "#!/bin/sh\n"
                             "printf 'Thanks for the message.\\nA second line of my reply.\\n"
                             "Caf\\351 for all.\\n' > \"$1\"\n"
                             // Later than the file MultiMail wrote, so it sees the change.
                             "touch -d \"@$(( $(date +%s) + 5 ))\" \"$1\"\n"
                             "touch '"
                          << root << "/edited'\n";
    chmod(editor.c_str(), 0755);
    const std::string mmail = home + "/mmail";
    std::ofstream(home + "/.mmailrc")
        << "Version: 0.52\nUserName: \nInetAddr: \nQuoteHead: -=> %f wrote to %t <=-\n"
        << "InetQuote: On %d, %f wrote:\nmmHomeDir: " << mmail << "\nTempDir: " << mmail
        << "\nsignature: \neditor: " << editor << "\nPacketDir: " << mmail
        << "/down\nReplyDir: " << mmail << "/up\nSaveDir: " << mmail << "/save\n"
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
  }

  // Waits for text on MultiMail's screen; a failure shows the screen.
  void expect_screen(const std::string& text) {
    ASSERT_TRUE(tmux_wait_for(screen, text, SCREEN_WAIT_MS))
        << "MultiMail never showed: " << text << "\nscreen:\n"
        << screen.last;
  }

  std::string home;
  TmuxScreen screen;
};

TEST_F(MultiMailReader, ReadsTheDoorsMailAndItsReplyIsPosted) {
  // The main board's first message gets a text in code page 437 (one block, as before).
  const SampleConference& main_board = sample_conferences()[0];
  {
    std::string base = pty_file_text(host(main_board.path));
    ASSERT_EQ(2, uint8_t(base[128 + 9]));  // header and one text block
    base.replace(256, 128, padded(CP437_TEXT, 128));
    std::ofstream(host(main_board.path), std::ios::binary) << base;
  }
  const std::string packet = download("0 F 200 N 1 F 200 N 3 F 200 N N");
  ASSERT_FALSE(packet.empty());

  // What the packet holds, unpacked by another ARC reader.
  const std::string unpacked = root + "/unpacked";
  std::filesystem::create_directories(unpacked);
  ASSERT_EQ(
      0, std::system(("cd '" + unpacked + "' && nomarch -U '" + packet + "' >/dev/null").c_str()));
  std::map<int, int> counts;
  std::string first_header;
  for (int c : {0, 1, 3}) {
    const std::string data = pty_file_text(unpacked + "/SAMPLE." + std::to_string(c));
    for (size_t b = 1; (b + 1) * 128 <= data.size(); ++counts[c]) {
      if (c == 0 && b == 1) first_header = data.substr(128, 128);
      b += std::stoul(trimmed(data.substr(b * 128 + 116, 6)));
    }
    ASSERT_GT(counts[c], 0) << c;
  }
  ASSERT_EQ(CP437_TEXT, trimmed(pty_file_text(unpacked + "/SAMPLE.0").substr(256, 128)));

  std::ofstream(root + "/names") << "0 Main Board\n1 Support\n3 Buy and Sell\n";
  const QuillmailRun convert =
      run_quillmail({"to-qwk", packet, home + "/mmail/down/SAMPLE.QWK", "--caller", CHAIN_CALLER,
                     "--names", root + "/names"});
  ASSERT_EQ(0, convert.exit_code) << convert.err;

  write_settings();
  ASSERT_TRUE(tmux_start(screen, root + "/tmux.sock",
                         "cd '" + root + "' && exec env HOME='" + home +
                             "' LANG=C.UTF-8 luit -encoding ISO8859-1 -- mm"));
  // The packet list, then the packet's areas with their totals.
  ASSERT_NO_FATAL_FAILURE(expect_screen("SAMPLE  .QWK"));
  tmux_keys(screen, {"Down", "Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Letters addressed to you"));
  const std::string areas = screen.last;
  for (const auto& [c, name] :
       std::map<int, std::string>{{0, "Main Board"}, {1, "Support"}, {3, "Buy and Sell"}}) {
    // The area's line: its number, its name, then its total.
    const std::string shown = " " + std::to_string(c) + "  " + name + " ";
    const size_t at = areas.find(shown);
    ASSERT_NE(std::string::npos, at) << name << "\n" << areas;
    const size_t total = areas.find_first_not_of(' ', at + shown.size());
    EXPECT_EQ(std::to_string(counts[c]) + " ",
              areas.substr(total, std::to_string(counts[c]).size() + 1))
        << name << "\n"
        << areas;
  }

  // The main board's first letter, as the base holds it.
  tmux_keys(screen, {"Home", "Down", "Down", "Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("All in Main Board"));
  tmux_keys(screen, {"Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Subj: " + trimmed(first_header.substr(71, 25))));
  for (const std::string& shown : CP437_SHOWN) ASSERT_NO_FATAL_FAILURE(expect_screen(shown));

  // A reply, written by the scripted editor and saved into MultiMail's reply packet.
  tmux_keys(screen, {"R"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Reply goes to area:"));
  tmux_keys(screen, {"Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Subj: Re: "));
  tmux_keys(screen, {"Enter"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Make letter private?"));
  tmux_keys(screen, {"Enter"});
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(root + "/edited"); }, SCREEN_WAIT_MS))
      << screen.last;
  tmux_keys(screen, {"q"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("All in Main Board"));
  tmux_keys(screen, {"q"});
  ASSERT_NO_FATAL_FAILURE(expect_screen("Letters written by you"));
  const std::string reply_packet = home + "/mmail/up/sample.rep";
  // MultiMail packs its reply packet when a reply is saved, and asks before
  // packing over one; the one it made is taken away (MultiMail waits for a key
  // now), so that the packet read below is the one this command makes.
  const std::string overwrite = "overwrite the existing reply packet";
  std::filesystem::remove(reply_packet);
  tmux_keys(screen, {"!"});
  ASSERT_TRUE(wait_until(
      [&] {
        return tmux_capture(screen).find(overwrite) != std::string::npos ||
               std::filesystem::exists(reply_packet);
      },
      SCREEN_WAIT_MS))
      << screen.last;
  if (screen.last.find(overwrite) != std::string::npos) tmux_keys(screen, {"Enter"});
  // Packing leaves the screen to the archiver; MultiMail's areas come back after it.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string now = tmux_capture(screen);
        return now.find(overwrite) == std::string::npos &&
               now.find("Letters written by you") != std::string::npos &&
               std::filesystem::exists(reply_packet);
      },
      SCREEN_WAIT_MS))
      << screen.last;

  // The reply through quillmail and the door's upload.
  const std::string rep = root + "/SAMPLE.REP";
  const QuillmailRun back = run_quillmail({"from-qwk", reply_packet, rep});
  ASSERT_EQ(0, back.exit_code) << back.err;
  const std::string before = pty_file_text(host(main_board.path));
  const std::string trace = upload(rep);
  EXPECT_NE(std::string::npos, trace.find("Message Left: Main Board # ")) << trace;
  const std::string after = pty_file_text(host(main_board.path));
  ASSERT_GT(after.size(), before.size());
  const std::string h = after.substr(before.size(), 128);
  const std::string original_from = trimmed(first_header.substr(46, 25));
  EXPECT_EQ(padded(CHAIN_CALLER, 25), h.substr(58, 25));
  // The door posts a letter to its sysop's alias to SYSOP.
  EXPECT_EQ(padded(original_from == board.sysop_alias ? "SYSOP" : original_from, 25),
            h.substr(23, 25));
  EXPECT_EQ(padded("Re: " + trimmed(first_header.substr(71, 25)), 25), h.substr(83, 25));
  const std::string text = after.substr(before.size() + 128);
  EXPECT_EQ(0u, text.find("Thanks for the message." + E3 + "A second line of my reply." + E3 +
                          "Caf\x82 for all." + E3))
      << text;
}

}  // namespace
