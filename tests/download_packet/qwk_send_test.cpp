// The QWK download of a caller whose packet format is QWK: the selection's
// messages go into <C>.QWK in the same run, the packet is sent at once (no
// hand-off), and a good transfer moves the pointers and counts the transfer
// where a failed one leaves both as they were; the caller log says which.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "board/transfer_protocol.h"
#include "download/download_dialogue.h"
#include "download/packet_builder.h"
#include "packet_fixture.h"

namespace {

class QwkDownload : public PacketBoard {
 protected:
  void SetUp() override {
    PacketBoard::SetUp();
    node_config.dsz_path = std::string(QUILL_BIN) + "/fakedsz";
    node_config.protocol_commands[PROTOCOL_Z].send_command = "port 1 sz";
    write_host_file(path("CNFN"), "  0   Main Board\r\n  1   Programming\r\n  3   Sales\r\n");
    UserSettings record;
    record.name.set("JOHN DOE");
    record.packet_format = PACKET_FORMAT_QWK;
    write_host_file(path("quill.dat"), settings_bytes(record));
    set_caller_name("JOHN DOE");
    check_caller_record();  // the run knows the caller's format from here on
    set_pointer_value(last_read_table[1], 12);
    set_pointer_value(last_read_table[3], 13);
    door_state.users.last_read_messages[1] = real_to_mbf(0);
    door_state.local_login = false;
    door_state.carrier_watch = CARRIER_DONE;  // no line in these tests: carrier is not watched
    std::memcpy(door_state.pcboard_sys.connect_speed.chars, "9600 ", 5);
  }
  // D's dialogue: conference 1 all mail since last time with its pointer moved,
  // conference 3 the first 4 without; then the protocol and the Enter of Ready.
  std::string download(int dsz_exit) {
    write_host_file(path("dsz.exit"), std::to_string(dsz_exit));
    output();
    bios_push_text("1 A Y 3 F 4 N N\rZ\r\r");
    download_command();
    return output();
  }
  std::string log() { return read_host_file(path("CALLER.LOG")); }
};

TEST_F(QwkDownload, AGoodTransferMovesThePointersAndAFailedOneNothing) {
  for (int dsz_exit : {0, 3}) {
    SCOPED_TRACE(dsz_exit);
    const std::string shown = download(dsz_exit);
    // Sent in this run: no hand-off, the packet named as QWK throughout.
    EXPECT_FALSE(host_file_exists(path("down1")));
    EXPECT_FALSE(host_file_exists(path("sub1.bat")));
    EXPECT_EQ("port 1 sz work1\\TEST.QWK\n", read_host_file(path("dsz.args")));
    EXPECT_TRUE(contains(shown, "Ready to send TEST.QWK.  ")) << shown;
    EXPECT_TRUE(contains(log(), " bytes) : TEST.QWK")) << log();
    EXPECT_FALSE(contains(shown, "TEST.ML"));
    EXPECT_FALSE(host_file_exists(path("work1/TEST.QWK")));
    const UserSettings stored = stored_settings();
    EXPECT_EQ(PACKET_FORMAT_QWK, stored.packet_format);
    if (dsz_exit == 0) {
      EXPECT_TRUE(contains(shown, "Updating last read pointers...")) << shown;
      EXPECT_TRUE(contains(log(), "Packet successfully transmitted."));
      EXPECT_EQ(1, stored.transfers);
      EXPECT_EQ(20u, pointer_value(stored.last_read[1]));
      EXPECT_EQ(13u, pointer_value(stored.last_read[3]));
      EXPECT_EQ(20.0, mbf_to_real(door_state.users.last_read_messages[1]));
    } else {
      EXPECT_TRUE(contains(shown, "Transfer aborted!")) << shown;
      EXPECT_TRUE(contains(log(), "Transfer aborted!"));
      EXPECT_FALSE(contains(log(), "Packet successfully transmitted."));
      EXPECT_FALSE(host_file_exists(path("queue.1")));
      EXPECT_EQ(0, stored.transfers);
      EXPECT_EQ(0u, pointer_value(stored.last_read[1]));
      EXPECT_EQ(0.0, mbf_to_real(door_state.users.last_read_messages[1]));
    }
    unlink(path("CALLER.LOG").c_str());
    UserSettings fresh;
    fresh.name.set("JOHN DOE");
    fresh.packet_format = PACKET_FORMAT_QWK;
    write_host_file(path("quill.dat"), settings_bytes(fresh));
    set_pointer_value(last_read_table[1], 12);
    door_state.users.last_read_messages[1] = real_to_mbf(0);
  }
}

TEST_F(QwkDownload, NothingToSendLeavesNoPacket) {
  output();
  bios_push_text("1 L 0 N N\r");
  download_command();
  const std::string shown = output();
  EXPECT_FALSE(contains(shown, "Ready to send")) << shown;
  EXPECT_FALSE(host_file_exists(path("work1/TEST.QWK")));
  EXPECT_TRUE(host_file_exists(path("queue.1")));
}

}  // namespace
