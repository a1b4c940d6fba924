// The card reader: its frames, ACK/NAK/ENQ, the exchange states, reads and
// writes of the three tracks, the card file with its ".bak" copy, and the
// reader on the MIE board's card channel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "games/game.h"
#include "io/card_reader.h"
#include "io/mie_board.h"
#include "mie_board_test_util.h"

namespace vesk {
namespace {

using Bytes = std::vector<uint8_t>;
using test::TempFolder;
using test::EnvScope;

// The codes are not reserved inside a frame: a command without data has LEN 0x06, the value of
// ACK. A byte's meaning therefore depends on where it stands in the exchange.
constexpr uint8_t STX = 0x02, ETX = 0x03, ENQ = 0x05, ACK = 0x06, NAK = 0x15;

// STX LEN command, three status bytes, data, ETX and the XOR of LEN to ETX.
Bytes frame(uint8_t command, const std::string& data = "") {
  // LEN counts itself, the command, the three status bytes and ETX, which makes the 6 added to the
  // data size. The whole frame is LEN + 2 bytes, as STX and the check byte are left out. LEN is
  // one byte, so data must not exceed 249 bytes.
  Bytes f = {STX, static_cast<uint8_t>(data.size() + 6), command, 0, 0, 0};
  for (char c : data) f.push_back(static_cast<uint8_t>(c));
  f.push_back(ETX);
  uint8_t x = 0;
  for (size_t i = 1; i < f.size(); ++i) x ^= f[i];
  f.push_back(x);
  return f;
}

// 0xFF, 69 data bytes, 0xFF and the complement of the data's XOR.
Bytes track(const Bytes& data) {
  // Sized for the longer of 70 bytes and the data given, so the copy below cannot run past the
  // end. The resize to 70 then drops anything after the 69th data byte, while shorter data stays
  // padded with zeros.
  Bytes t(std::max<size_t>(70, 1 + data.size()), 0);
  t[0] = 0xFF;
  std::copy(data.begin(), data.end(), t.begin() + 1);
  t.resize(70);
  t.push_back(0xFF);
  uint8_t x = 0;
  for (size_t i = 1; i < 70; ++i) x ^= t[i];
  // An all-zero track has an XOR of 0 and so a check byte of 0xFF. That keeps a written empty
  // track apart from a blank one of 72 zeros.
  t.push_back(static_cast<uint8_t>(~x));
  return t;
}

// Three tracks of 72 bytes give the 216-byte image, so track n (from 0) starts at n * 72 and its
// check byte is at n * 72 + 71.
Bytes card(const Bytes& t1, const Bytes& t2, const Bytes& t3) {
  Bytes c = t1;
  c.insert(c.end(), t2.begin(), t2.end());
  c.insert(c.end(), t3.begin(), t3.end());
  return c;
}

// Even parity in bit 7, as plain ("0") writes store the bytes.
uint8_t with_parity(uint8_t v) { return static_cast<uint8_t>(__builtin_popcount(v) & 1 ? v | 0x80 : v); }

// Values wrap at 0x7F, so bit 7 stays clear throughout: pattern(40, 69) runs from 40 to 108, while
// pattern(3, 207) starts again from 0 after 127.
Bytes pattern(uint8_t from, size_t count) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>((from + i) & 0x7F);
  return b;
}

// Joins a reader to a temporary log, so a test can check both what is sent and what is told. The
// log must be declared before the reader, since members are initialised in that order and the
// reader is given the open file.
struct Reader {
  explicit Reader(const std::string& file = "") : log(tmpfile()), reader(file, log, nullptr) {}
  ~Reader() { fclose(log); }
  void send(const Bytes& bytes) {
    for (uint8_t b : bytes) reader.receive(b);
  }
  // Empties the send queue, so each later check sees only the bytes queued since the last drain.
  Bytes drain() {
    Bytes out;
    while (reader.has_byte()) out.push_back(reader.take_byte());
    return out;
  }
  // A command frame, its ACK, then ENQ and the reply.
  Bytes command(uint8_t cmd, const std::string& data = "") {
    // The ACK is drained and checked before ENQ is sent, which leaves only the reply to return.
    // The result is empty if ENQ queues nothing.
    send(frame(cmd, data));
    EXPECT_EQ(drain(), Bytes{ACK});
    reader.receive(ENQ);
    return drain();
  }
  // Returns the whole log from its start at each call, not just what was added since the last one.
  // The flush comes first so that buffered text is in the file before it is read.
  std::string logged() {
    fflush(log);
    rewind(log);
    std::string s;
    // An int, so that EOF stays distinct from a byte of 0xFF.
    int c;
    while ((c = fgetc(log)) != EOF) s.push_back(static_cast<char>(c));
    return s;
  }
  FILE* log;
  CardReader reader;
};

// The reply's command and two status characters; its frame checked.
struct Reply {
  uint8_t command = 0, status = 0;
  char s1 = 0, s2 = 0;
  Bytes data;
};
// Checks the framing with non-fatal expectations and then splits the fields, so a caller's own
// checks still run after a framing failure.
Reply parse(const Bytes& f) {
  Reply r;
  EXPECT_GE(f.size(), 8u);
  // The shortest frame is 8 bytes: LEN 6, ETX at index 6 and the check byte at 7. Anything shorter
  // returns a zeroed Reply, as the fields below could not be indexed.
  if (f.size() < 8) return r;
  EXPECT_EQ(f[0], STX);
  EXPECT_EQ(f.size(), f[1] + 2u);
  // LEN is also the index of ETX, because STX at index 0 is not counted in it.
  EXPECT_EQ(f[f[1]], ETX);
  uint8_t x = 0;
  // Stops before the last byte, which is the check byte itself, and starts after STX.
  for (size_t i = 1; i + 1 < f.size(); ++i) x ^= f[i];
  EXPECT_EQ(f.back(), x);
  r.command = f[2];
  r.status = f[3];
  r.s1 = static_cast<char>(f[4]);
  r.s2 = static_cast<char>(f[5]);
  r.data.assign(f.begin() + 6, f.end() - 2);
  return r;
}

TEST(CardReader, StatusFrameAnsweredAfterEnq) {
  Reader r;
  // The frame of the reader's own example: BCC 06 ^ 20 ^ 03 = 25.
  r.send({0x02, 0x06, 0x20, 0x00, 0x00, 0x00, 0x03, 0x25});
  EXPECT_EQ(r.drain(), Bytes{ACK});
  // State 2 holds between the ACK and the ENQ: the command is accepted but its reply is not yet
  // queued.
  EXPECT_EQ(r.reader.exchange_state, 2);
  r.reader.receive(ENQ);
  // A new reader: no card, status bit 5, mode flag clear (bit 6).
  EXPECT_EQ(r.drain(), (Bytes{0x02, 0x06, 0x20, 0x60, '0', '0', 0x03, 0x06 ^ 0x20 ^ 0x60 ^ '0' ^ '0' ^ 0x03}));
  EXPECT_EQ(r.reader.exchange_state, 0);
}

TEST(CardReader, TraceOfTheExchange) {
  FILE* trace = tmpfile();
  // The trace is a stream separate from the log, which is null here, so the expected text below
  // holds everything written about the exchange.
  CardReader reader("", nullptr, trace);
  for (uint8_t b : frame(0x20)) reader.receive(b);
  reader.receive(ENQ);
  // The same unknown command goes twice, to show that the line about refusing it appears only the
  // first time, while both replies still carry "2".
  for (int i = 0; i < 2; ++i) {
    for (uint8_t b : frame(0x99)) reader.receive(b);
    reader.receive(ENQ);
  }
  // The NAK brings the last reply again with "0" in place of "2", so its check byte changes too:
  // fe becomes fc.
  reader.receive(NAK);
  // A 38-byte frame, longer than the trace prints in full: the line gives the true size and ends
  // in "...". No ENQ follows, so the ACK is the last line.
  for (uint8_t b : frame(0x20, std::string(30, '0'))) reader.receive(b);
  fflush(trace);
  rewind(trace);
  std::string text;
  for (int c; (c = fgetc(trace)) != EOF;) text.push_back(static_cast<char>(c));
  fclose(trace);
  const std::string expected =
      "card: rx (8 bytes) 02 06 20 00 00 00 03 25\n"
      "card: tx ACK\n"
      "card: rx ENQ\n"
      "card: tx (8 bytes) 02 06 20 60 30 30 03 45\n"
      "card: rx (8 bytes) 02 06 99 00 00 00 03 9c\n"
      "card: tx ACK\n"
      "card: rx ENQ\n"
      "card: command 99: not answered as the program does: refused\n"
      "card: tx (8 bytes) 02 06 99 60 30 32 03 fe\n"
      "card: rx (8 bytes) 02 06 99 00 00 00 03 9c\n"
      "card: tx ACK\n"
      "card: rx ENQ\n"
      "card: tx (8 bytes) 02 06 99 60 30 32 03 fe\n"
      "card: rx NAK\n"
      "card: tx (8 bytes) 02 06 99 60 30 30 03 fc\n"
      "card: rx (38 bytes) 02 24 20 00 00 00 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 30 "
      "30 30 ...\n"
      "card: tx ACK\n";
  EXPECT_EQ(text, expected);
}

// A refusal is reported once. Sending the reply again keeps the command but turns the second
// status character from "2" to "0", so the caller must act on the first copy.
TEST(CardReader, SecondEnqSendsTheReplyAgain) {
  Reader r;
  Reply first = parse(r.command(0x40));  // refused: "0" "2"
  EXPECT_EQ(first.command, 0x40);
  EXPECT_EQ(first.s2, '2');
  r.reader.receive(ENQ);
  Reply again = parse(r.drain());
  EXPECT_EQ(again.command, 0x40);
  EXPECT_EQ(again.s1, '0');
  EXPECT_EQ(again.s2, '0');
  // A NAK asks for it once more.
  r.reader.receive(NAK);
  EXPECT_EQ(parse(r.drain()).command, 0x40);
}

TEST(CardReader, DamagedFrames) {
  Reader r;
  // LEN 5: dropped without an answer.
  r.send({STX, 0x05, 0x20, 0, 0, 0, ETX, 0x00});
  EXPECT_TRUE(r.drain().empty());
  EXPECT_EQ(r.reader.exchange_state, 0);
  // A wrong BCC gets NAK, told once; the exchange stays idle.
  Bytes bad = frame(0x20);
  bad.back() ^= 0x5A;
  r.send(bad);
  EXPECT_EQ(r.drain(), Bytes{NAK});
  EXPECT_EQ(r.reader.exchange_state, 0);
  Bytes no_etx = frame(0x20);
  no_etx[6] = 0x04;
  // Changing the ETX from 03 to 04 would also upset the XOR. Correcting the check byte from 25 to
  // 22 leaves the ETX as the only thing wrong.
  no_etx.back() ^= 0x04 ^ ETX;  // the BCC right, the ETX not
  r.send(no_etx);
  EXPECT_EQ(r.drain(), Bytes{NAK});
  char told[64];
  // The log names the check byte as received, here 25 ^ 5A = 7f. The whole log is compared, so it
  // also shows that the second bad frame added no line.
  snprintf(told, sizeof told, "card: bad frame, BCC %02x\n", bad.back());
  EXPECT_EQ(r.logged(), told);
  // A good frame after them is taken.
  r.send(frame(0x20));
  EXPECT_EQ(r.drain(), Bytes{ACK});
}

TEST(CardReader, FrameOf256BytesDropped) {
  Reader r;
  r.send(frame(0x20, std::string(248, '0')));  // LEN 254: 256 bytes
  EXPECT_TRUE(r.drain().empty());
  EXPECT_EQ(r.reader.exchange_state, 0);
  EXPECT_EQ(r.logged(), "card: frame longer than 256 bytes dropped\n");
  // Follows the dropped frame with no reset between them, so it also shows that the receiver
  // starts afresh at the next STX.
  r.send(frame(0x20, std::string(247, '0')));  // 255 bytes are taken
  EXPECT_EQ(r.drain(), Bytes{ACK});
}

TEST(CardReader, NewCardWrittenAndReadBack) {
  Reader r;
  EXPECT_EQ(parse(r.command(0xB0)).s2, '0');
  EXPECT_EQ(r.reader.position, 7);
  EXPECT_TRUE(r.reader.new_card);
  // Tracks "6", data as stored ("1"), 10 bytes: the first 10 bytes of
  // track 1; everything else zero and each track whole.
  const Bytes ten = {0x81, 0x02, 0x83, 0x04, 0x85, 0x06, 0x87, 0x08, 0x89, 0x0A};
  // The three parameters are the mode, the way data is stored and the tracks. In these tests the
  // last digit picks track 1, 2 or 3 alone with "0", "1" or "2", tracks 1 and 2 with "3", tracks 1
  // and 3 with "4", and all three with "6".
  Reply w = parse(r.command(0x53, "016" + std::string(ten.begin(), ten.end())));
  EXPECT_EQ(w.command, 0x53);
  EXPECT_EQ(w.s2, '0');
  EXPECT_EQ(r.reader.position, 8);
  Bytes expect = card(track(ten), track({}), track({}));
  EXPECT_EQ(Bytes(r.reader.image, r.reader.image + 216), expect);
  Reply read = parse(r.command(0x33, "016"));
  EXPECT_EQ(read.s1, '0');
  EXPECT_EQ(read.s2, '0');
  Bytes data = ten;
  // A read of "6" returns 69 bytes from each track, without the 0xFF marks or check bytes: 3 * 69
  // = 207. The ten written bytes are followed by zeros.
  data.resize(207, 0);
  EXPECT_EQ(read.data, data);
  // Position 8 (0x18), status bit 5, mode flag clear.
  EXPECT_EQ(read.status, 0x18 | 0x20 | 0x40);
}

TEST(CardReader, PlainWritesCarryParity) {
  Reader r;
  r.command(0xB0);
  EXPECT_EQ(parse(r.command(0x53, "002ABC")).s2, '0');  // track 3, plain
  // Track 3 starts at 2 * 72 = 144, and its data begins one byte later, after the 0xFF.
  const uint8_t* t3 = r.reader.image + 144;
  EXPECT_EQ(t3[1], with_parity('A'));
  EXPECT_EQ(t3[2], with_parity('B'));
  // "A" (41) and "B" (42) have two bits set and are stored unchanged. "C" (43) has three, so it is
  // stored as C3.
  EXPECT_EQ(t3[3], with_parity('C'));
  Reply read = parse(r.command(0x33, "002"));
  EXPECT_EQ(read.s1, '0');
  ASSERT_EQ(read.data.size(), 69u);
  EXPECT_EQ(read.data[0], 'A');  // sent with bit 7 cleared
  // A plain write of a byte with bit 7 set is refused.
  EXPECT_EQ(parse(r.command(0x53, "000\x81")).s2, '2');
}

// A failed track is named in the first status character, while the second stays "0" because the
// command itself was carried out. A failed track's 69 bytes still count in the reply, except when
// it was the only one picked: then no data is sent.
TEST(CardReader, ReadJudgesEachTrack) {
  struct Case {
    const char* name;
    int broken;      // track made to fail, -1 none
    const char* parameters;
    char s1;
    size_t data;
  };
  const Case cases[] = {
      {"all good", -1, "016", '0', 207},
      {"track 2 fails", 1, "016", 'R', 207},
      {"track 1 fails of two", 0, "013", 'Q', 138},
      {"tracks of 1 and 3, 3 fails", 2, "014", 'S', 138},
      {"one track picked and failed", 1, "011", '1', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r;
    r.command(0xB0);
    r.command(0x53, "016" + std::string(69 * 3, 'x'));
    // Damages the image directly, since a write through the reader would compute a matching check
    // byte. The index is the track's last byte: 1 * 72 + 71 = 143 for track 2.
    if (c.broken >= 0) r.reader.image[c.broken * 72 + 71] ^= 1;  // a wrong check byte
    Reply read = parse(r.command(0x33, c.parameters));
    EXPECT_EQ(read.s1, c.s1);
    EXPECT_EQ(read.s2, '0');
    EXPECT_EQ(read.data.size(), c.data);
    // A good read leaves the card at position 8, while a read with a failed track moves it to 2.
    EXPECT_EQ(r.reader.position, c.broken < 0 ? 8 : 2);
  }
}

TEST(CardReader, TwoFailedTracksNamed) {
  Reader r;
  r.command(0xB0);
  r.command(0x53, "016" + std::string(69 * 3, 'x'));
  r.reader.image[71] ^= 1;
  r.reader.image[2 * 72] = 0;  // track 3 blank-looking: not 0xFF
  Reply read = parse(r.command(0x33, "116"));  // mode "1" read as "0"
  // "U" names tracks 1 and 3 together, where a single failure gives "Q", "R" or "S".
  EXPECT_EQ(read.s1, 'U');
  ASSERT_EQ(read.data.size(), 207u);
  EXPECT_EQ(read.data[69], 'x');
  EXPECT_EQ(read.data[138], 0);  // a track without 0xFF reads as zeros
}

TEST(CardReader, RefusedCommands) {
  // One reader serves the whole table, so the rows run in order and share its state. No row may
  // insert a card or set the mode flag, or the later refusals would change.
  Reader r;
  struct Case {
    uint8_t command;
    std::string data;
    uint8_t reply;
    char s2;
  };
  const Case cases[] = {
      {0x10, "", 0x10, '2'},   {0x10, "2", 0x10, '2'}, {0x10, "0", 0x10, '0'},  {0x10, "1", 0x10, '0'},
      {0x1C, "", 0x10, '2'},   {0xE0, "", 0x10, '2'},  {0xE0, "x", 0x10, '0'},  {0x20, "", 0x20, '0'},
      {0x33, "01", 0x33, '2'}, {0x33, "016", 0x33, '2'},  // no card, mode flag clear
      {0x53, "016", 0x53, '2'},  // no card
      {0x7A, "\x14", 0x7A, '0'}, {0x7A, "\x15", 0x7A, '2'}, {0x7C, "", 0x7C, '2'},
      {0x80, "", 0x80, '2'},   {0xA0, "", 0xA0, '2'},  {0xC1, "9", 0xC1, '0'},  {0xC1, "0", 0xC1, '2'},
      {0xD0, "0", 0xD0, '2'},  {0x99, "", 0x99, '2'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Reply reply = parse(r.command(c.command, c.data));
    EXPECT_EQ(reply.command, c.reply);
    EXPECT_EQ(reply.s2, c.s2);
  }
  // The 9 came from the accepted 0xC1 row. The refused "0" after it left the setting alone.
  EXPECT_EQ(r.reader.setting, 9);
  r.reader.status_bit5 = false;
  // Clearing status bit 5 makes 0xB0 fail with "5", a code distinct from the "2" of the refusals
  // above.
  EXPECT_EQ(parse(r.command(0xB0)).s2, '5');
}

TEST(CardReader, WaitingReadCancelledOrReset) {
  Reader r;
  // With the mode flag set, a read without a card waits and answers "4". With it clear, the same
  // read is refused with "2".
  r.command(0xD0, "1");
  Reply wait = parse(r.command(0x33, "016"));
  EXPECT_EQ(wait.s2, '4');
  EXPECT_EQ(wait.status & 0x80, 0x80);  // mode flag set
  EXPECT_EQ(r.reader.exchange_state, 3);
  // Polls with ENQ go on waiting; a write is taken (ACK) but dropped.
  r.reader.receive(ENQ);
  EXPECT_EQ(parse(r.drain()).s2, '4');
  // Sent without ENQ, as that would be another poll of the waiting read. The cancel below answers
  // "0", where an idle reader gives "2", so the dropped write did not end the wait.
  r.send(frame(0x53, "016"));
  EXPECT_EQ(r.drain(), Bytes{ACK});
  EXPECT_EQ(r.reader.short_length, 0u);
  // 0x40 cancels.
  Reply cancel = parse(r.command(0x40));
  EXPECT_EQ(cancel.command, 0x40);
  EXPECT_EQ(cancel.s2, '0');
  EXPECT_EQ(r.reader.exchange_state, 0);
  // Waiting again; 0xFF resets at once, queueing nothing.
  r.command(0x33, "016");
  ASSERT_EQ(r.reader.exchange_state, 3);
  r.send(frame(0xFF));
  EXPECT_EQ(r.drain(), Bytes{ACK});
  r.reader.receive(ENQ);
  EXPECT_TRUE(r.drain().empty());
  EXPECT_EQ(r.reader.exchange_state, 0);
  EXPECT_FALSE(r.reader.mode_flag);
  // The next ENQ sends the reset's reply.
  r.reader.receive(ENQ);
  Reply after = parse(r.drain());
  EXPECT_EQ(after.command, 0x10);
  EXPECT_EQ(after.status, 0x60);
}

TEST(CardReader, CardFileEntersAtAWaitingReadAndIsSavedBack) {
  TempFolder folder;
  const std::string path = folder / "card.bin";
  const Bytes t1 = track(pattern(1, 69)), t2 = track({}), t3 = track(pattern(40, 69));
  const Bytes old = card(t1, t2, t3);
  test::put_file(path, old);

  Reader r(path);
  // Loading only holds the card ready. It enters at position 7 during the waiting read below, and
  // that same read still answers "4".
  ASSERT_TRUE(r.reader.load_card_file());
  EXPECT_EQ(r.reader.position, 0);  // no card until the game asks for one
  r.command(0xD0, "1");
  EXPECT_EQ(parse(r.command(0x33, "016")).s2, '4');
  EXPECT_EQ(r.reader.position, 7);
  EXPECT_FALSE(r.reader.new_card);
  // The next poll reads the card, and the read is over.
  r.reader.receive(ENQ);
  Reply read = parse(r.drain());
  EXPECT_EQ(read.command, 0x33);
  EXPECT_EQ(read.s1, '0');
  EXPECT_EQ(read.s2, '0');
  // The reply joins the 69 data bytes of each track, so bytes 0, 70 and 71 of every track are left
  // out.
  Bytes data(3 * 69);
  std::copy(t1.begin() + 1, t1.begin() + 70, data.begin());
  std::copy(t2.begin() + 1, t2.begin() + 70, data.begin() + 69);
  std::copy(t3.begin() + 1, t3.begin() + 70, data.begin() + 138);
  EXPECT_EQ(read.data, data);
  EXPECT_EQ(r.reader.exchange_state, 0);

  // A write goes to the file; the card it held is kept as "card.bin.bak".
  EXPECT_EQ(parse(r.command(0x53, "010" + std::string(69, 'z'))).s2, '0');
  const Bytes written = card(track(Bytes(69, 'z')), t2, t3);
  // The write reaches the file at once, before any eject.
  EXPECT_EQ(test::slurp(path), written);
  EXPECT_EQ(test::slurp(path + ".bak"), old);
  // Ejecting saves the same card again: nothing changes.
  EXPECT_EQ(parse(r.command(0x80)).s2, '0');
  EXPECT_EQ(r.reader.position, 1);
  EXPECT_TRUE(r.reader.card_out);
  EXPECT_EQ(test::slurp(path), written);
  // Were the copy renewed at every save, this eject would replace the old card with the one just
  // written, and the earlier contents would be lost.
  EXPECT_EQ(test::slurp(path + ".bak"), old);
  // An ejected card is not read.
  EXPECT_EQ(parse(r.command(0x33, "016")).s2, '2');
  EXPECT_EQ(r.logged(), "");
}

TEST(CardReader, EjectSavesTheCardFromTheFile) {
  TempFolder folder;
  const std::string path = folder / "card.bin";
  // A 207-byte file of track data: whole by its form, copied before it is
  // overwritten.
  const Bytes short_file = pattern(3, 207);
  test::put_file(path, short_file);
  Reader r(path);
  ASSERT_TRUE(r.reader.load_card_file());
  r.command(0xD0, "1");
  // The read starts the wait that lets the card in, and the ENQ after it completes the read. Both
  // are needed before there is a card to eject; the reply itself is not of interest.
  r.command(0x33, "016");
  r.reader.receive(ENQ);
  r.drain();
  EXPECT_EQ(parse(r.command(0x10, "1")).s2, '0');  // eject
  EXPECT_EQ(r.reader.position, 1);
  // The 207 bytes are three runs of 69 without marks or check bytes. Saving adds these and gives
  // the 216-byte form, so the file changes although no track data did, and the original goes to
  // the copy.
  const Bytes full = card(track(Bytes(short_file.begin(), short_file.begin() + 69)),
                          track(Bytes(short_file.begin() + 69, short_file.begin() + 138)),
                          track(Bytes(short_file.begin() + 138, short_file.end())));
  EXPECT_EQ(test::slurp(path), full);
  EXPECT_EQ(test::slurp(path + ".bak"), short_file);
}

// A card made by 0xB0 does not come from the file, so neither writing nor ejecting it may create
// one, even though the reader was given a path.
TEST(CardReader, NewCardNeverWrittenToTheFile) {
  TempFolder folder;
  const std::string path = folder / "card.bin";
  Reader r(path);
  EXPECT_FALSE(r.reader.load_card_file());
  r.command(0xD0, "1");
  // No card file: a waiting read stays waiting.
  r.command(0x33, "016");
  r.reader.receive(ENQ);
  EXPECT_EQ(parse(r.drain()).s2, '4');
  r.command(0x40);
  r.command(0xB0);
  r.command(0x53, "016abc");
  r.command(0x80);
  EXPECT_EQ(r.reader.position, 1);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CardReader, LoadCard) {
  TempFolder folder;
  struct Case {
    const char* name;
    Bytes file;
    bool exists;
    int result;
  };
  // Track 2 is 72 zeros with no 0xFF and no valid check byte. A blank track like this still counts
  // as whole.
  Bytes whole = card(track(pattern(0, 69)), Bytes(72, 0), track({}));
  Bytes broken = whole;
  broken[71] ^= 0xFF;
  // Result 2 means every track is blank or whole, 1 that the size is right but a track is broken,
  // and 0 that nothing usable was loaded.
  const Case cases[] = {
      {"216 whole", whole, true, 2},
      {"216 not whole", broken, true, 1},
      {"207", pattern(9, 207), true, 2},
      {"217", Bytes(217, 0), true, 0},
      {"empty", Bytes{}, true, 0},
      {"missing", Bytes{}, false, 0},
  };
  {
    // A FIFO without a writer would block a plain open for ever.
    const std::string path = folder / "fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Reader r;
    uint8_t image[216] = {};
    EXPECT_EQ(r.reader.load_card(path, image), 0);
    EXPECT_EQ(r.logged(), "card: file '" + path + "' is not a regular file\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.name;
    if (c.exists) test::put_file(path, c.file);
    Reader r;
    uint8_t image[216] = {};
    EXPECT_EQ(r.reader.load_card(path, image), c.result);
    // Only a 216-byte file is copied byte for byte. A 207-byte one gains marks and check bytes, so
    // it would not match the image.
    if (c.result != 0 && c.file.size() == 216) {
      EXPECT_EQ(Bytes(image, image + 216), c.file);
    }
    // A file of the wrong size is reported, even an empty one, but a missing file is silent, as
    // having no card is an ordinary case.
    if (c.exists && c.result == 0) {
      char told[256];
      snprintf(told, sizeof told, "card: file '%s' holds %zu bytes, 216 or 207 expected\n", path.c_str(),
               c.file.size());
      EXPECT_EQ(r.logged(), told);
    } else {
      EXPECT_EQ(r.logged(), "");
    }
  }
}

TEST(CardReader, BrokenFileGivesWayToItsCopy) {
  TempFolder folder;
  const std::string path = folder / "card.bin";
  Bytes whole = card(track(pattern(5, 69)), track({}), track({}));
  Bytes broken = whole;
  // Byte 70 is the closing 0xFF of track 1, so this breaks the mark and leaves the data and check
  // byte correct.
  broken[70] = 0;
  test::put_file(path, broken);
  test::put_file(path + ".bak", whole);
  Reader r(path);
  EXPECT_TRUE(r.reader.load_card_file());
  EXPECT_EQ(Bytes(r.reader.image, r.reader.image + 216), whole);
  EXPECT_EQ(r.logged(), "card: '" + path + "' is not whole: its copy '" + path + ".bak' taken\n");

  // Without a whole copy the broken card is the player's, and it is never
  // written back while a track stays broken.
  test::put_file(path + ".bak", Bytes(3, 0));
  Reader r2(path);
  EXPECT_TRUE(r2.reader.load_card_file());
  EXPECT_EQ(Bytes(r2.reader.image, r2.reader.image + 216), broken);
  write_card_file(path, r2.reader.image, r2.log);
  EXPECT_EQ(test::slurp(path), broken);
  // Searched for, not compared whole, because loading may have told of the unusable copy first.
  EXPECT_NE(r2.logged().find("card: '" + path + "' not written: a track is neither blank nor whole\n"),
            std::string::npos);
}

TEST(CardReader, BoardResetKeepsTheCard) {
  Reader r;
  r.command(0xD0, "1");
  r.command(0xB0);
  r.command(0xC1, "7");
  // LEN 8 promises ten bytes. If the reset kept this half frame, the ENQ below would be taken as
  // its third byte and get no answer.
  r.send({STX, 0x08});  // half a frame
  r.reader.reset_exchange();
  EXPECT_EQ(r.reader.position, 7);
  EXPECT_TRUE(r.reader.new_card);
  EXPECT_FALSE(r.reader.mode_flag);
  // The 7 set above goes back to 4, so the setting belongs to what a reset clears, unlike the
  // card.
  EXPECT_EQ(r.reader.setting, 4);
  EXPECT_EQ(r.reader.receive_count, 0u);
  r.reader.receive(ENQ);
  Reply idle = parse(r.drain());
  EXPECT_EQ(idle.command, 0x10);
  // Position 7 shows in the status as 0x1C, while position 8 gives 0x18, so these bits are a code
  // and not the position number. 0x40 is back because the reset cleared the mode flag.
  EXPECT_EQ(idle.status, 0x1C | 0x20 | 0x40);
}

TEST(CardReader, StateBlockKeepsTheReaderWithinRange) {
  Reader r;
  r.command(0xD0, "1");
  r.command(0xB0);
  // Saved between the ACK and the ENQ, with the ACK still unsent, so the block must carry both the
  // queue and the exchange state for the second reader to finish the command.
  r.send(frame(0x20));
  uint8_t block[CardReader::block_size];
  r.reader.save_block(block);
  Reader back;
  back.reader.load_block(block);
  EXPECT_EQ(back.reader.position, 7);
  EXPECT_TRUE(back.reader.mode_flag);
  EXPECT_EQ(back.reader.exchange_state, 2);
  EXPECT_EQ(Bytes(back.reader.image, back.reader.image + 216), Bytes(r.reader.image, r.reader.image + 216));
  EXPECT_EQ(back.drain(), Bytes{ACK});
  back.reader.receive(ENQ);
  EXPECT_EQ(parse(back.drain()).command, 0x20);

  // The 216-byte image comes first in the block, so the position is the byte right after it.
  // Values out of range load as 0.
  block[216] = 10;  // position
  block[222] = 4;   // exchange state
  // A count this large would let the reader send bytes from beyond its queue. It has to load as an
  // empty one.
  memset(block + 248, 0xFF, 4);  // send count
  back.reader.load_block(block);
  EXPECT_EQ(back.reader.position, 0);
  EXPECT_EQ(back.reader.exchange_state, 0);
  EXPECT_FALSE(back.reader.has_byte());
}

// The builder and the MIE's card channel -----------------------------------

Game card_game(bool reader) {
  // The games differ only in whether a card reader is listed, so any difference between their
  // boards comes from that or from the environment.
  Game g;
  g.name = "test";
  Section s;
  s.name = "mie";
  s.bytes.assign(2048, 0x76);
  g.sections.push_back(std::move(s));
  if (reader) g.card_reader = "CRP-1231BR-10";
  return g;
}

struct Built {
  std::unique_ptr<MieBoard> board;
  std::string out, err;
};

Built build(const Game& game) {
  // Static, so the pointer handed to the builder stays valid as long as the returned board lives.
  // All boards built here share this memory.
  static std::vector<uint8_t> ram(32768);
  Built b;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Built between the captures, so the messages can be checked. Whatever the board prints later is
  // not in out or err.
  b.board = build_mie_board(game, ram.data(), 32768, 200000000, nullptr, nullptr);
  b.out = ::testing::internal::GetCapturedStdout();
  b.err = ::testing::internal::GetCapturedStderr();
  return b;
}

TEST(CardReaderBuilder, ChoosesByTheListAndVeskCard) {
  TempFolder folder;
  const std::string path = folder / "card.bin";
  EnvScope trace("VESK_CARD_TRACE", nullptr);
  const std::string io_line = "I/O board 837-13551: its imitation\n";
  {
    EnvScope card("VESK_CARD", nullptr);
    EnvScope file("VESK_CARD_FILE", nullptr);
    Built none = build(card_game(false));
    EXPECT_EQ(none.board->card_reader, nullptr);
    EXPECT_EQ(none.board->mie.serial_device, nullptr);
    EXPECT_EQ(none.out.find("card"), std::string::npos);
    Built listed = build(card_game(true));
    ASSERT_NE(listed.board->card_reader, nullptr);
    EXPECT_EQ(listed.board->mie.serial_device, listed.board->card_reader.get());
    EXPECT_NE(listed.out.find("MIE: card reader CRP-1231BR-10 (its replies), no card file\n"), std::string::npos);
    EXPECT_EQ(listed.board->card_reader->trace, nullptr);
    EXPECT_EQ(listed.board->card_reader->log, stderr);
  }
  {
    // "none" wins over a game that lists the reader.
    EnvScope card("VESK_CARD", "none");
    Built b = build(card_game(true));
    EXPECT_EQ(b.board->card_reader, nullptr);
    EXPECT_NE(b.out.find("MIE: card reader: none (VESK_CARD=none)\n"), std::string::npos);
  }
  {
    EnvScope card("VESK_CARD", "reader");
    EnvScope file("VESK_CARD_FILE", path.c_str());
    EnvScope trace_on("VESK_CARD_TRACE", "2");
    // "reader" wins the other way: the game lists none and still gets one. A missing card file is
    // reported but does not prevent the build.
    Built b = build(card_game(false));
    ASSERT_NE(b.board->card_reader, nullptr);
    EXPECT_EQ(b.board->card_reader->trace, stderr);
    EXPECT_NE(b.out.find("MIE: card reader CRP-1231BR-10 (its replies), card file '" + path +
                         "' not found: the player has no card\n"),
              std::string::npos);
  }
  {
    EnvScope card("VESK_CARD", "maybe");
    EnvScope file("VESK_CARD_FILE", path.c_str());
    EnvScope trace_off("VESK_CARD_TRACE", "0");
    test::put_file(path, pattern(0, 207));
    Built b = build(card_game(true));
    ASSERT_NE(b.board->card_reader, nullptr);
    EXPECT_EQ(b.board->card_reader->trace, nullptr);
    EXPECT_TRUE(b.board->card_reader->card_file_loaded);
    EXPECT_NE(b.err.find("ERROR: MIE: VESK_CARD=maybe unknown, taken as the list says\n"), std::string::npos);
    EXPECT_NE(b.out.find("MIE: card reader CRP-1231BR-10 (its replies), card file '" + path + "'\n"),
              std::string::npos);
    // The unknown value falls back to the list in both directions: the listed game above got a
    // reader, this one gets none.
    Built off = build(card_game(false));
    EXPECT_EQ(off.board->card_reader, nullptr);
  }
}

TEST(CardReaderBuilder, FifoAtTheCardFileLeavesThePlayerWithoutACard) {
  TempFolder folder;
  const std::string path = folder / "card.bin";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The copy is a FIFO as well, since it is tried once the card file is refused. Opening either
  // one plainly would hang the build.
  ASSERT_EQ(mkfifo((path + ".bak").c_str(), 0600), 0);
  EnvScope card("VESK_CARD", "reader"), file("VESK_CARD_FILE", path.c_str()), trace("VESK_CARD_TRACE", nullptr);
  Built b = build(card_game(true));
  ASSERT_NE(b.board->card_reader, nullptr);
  EXPECT_FALSE(b.board->card_reader->card_file_loaded);
  EXPECT_NE(b.out.find("MIE: card reader CRP-1231BR-10 (its replies), card file '" + path +
                       "' not found: the player has no card\n"),
            std::string::npos);
  EXPECT_NE(b.err.find("card: file '" + path + "' is not a regular file\n"), std::string::npos);
  EXPECT_NE(b.err.find("card: file '" + path + ".bak' is not a regular file\n"), std::string::npos);
}

TEST(CardReaderBuilder, MieCardChannelReachesTheReader) {
  EnvScope card("VESK_CARD", "reader");
  EnvScope file("VESK_CARD_FILE", nullptr);
  Built b = build(card_game(false));
  Mie& mie = b.board->mie;
  // Each byte of a status frame and then ENQ, sent by the channel's send
  // operation (640 cycles).
  Bytes bytes = frame(0x20);
  bytes.push_back(ENQ);
  for (uint8_t v : bytes) {
    // The byte is placed first and the operation started after it. 640 cycles finish the send,
    // which card_operation returning to 0 confirms before the next byte.
    mie.out(0x0A, v);
    mie.out(0x09, 0x01);
    mie.advance_serial(640);
    ASSERT_EQ(mie.card_operation, 0);
  }
  // Receives (160 cycles each) take ACK, then the reply.
  Bytes got;
  // The ACK was not taken before ENQ was sent, so it still stands in the queue ahead of the reply:
  // 1 + 8 = 9 bytes, in that order.
  while (b.board->card_reader->has_byte()) {
    mie.out(0x0A, 0x81);
    mie.out(0x09, 0x81);
    mie.advance_serial(160);
    got.push_back(mie.in(0x0C));
  }
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], ACK);
  Reply r = parse(Bytes(got.begin() + 1, got.end()));
  EXPECT_EQ(r.command, 0x20);
  EXPECT_EQ(r.s2, '0');
}

}  // namespace
}  // namespace vesk
