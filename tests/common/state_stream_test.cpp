/*
 * Checks a stream of length-prefixed items against files built byte by byte. append_item encodes
 * the expected layout independently, and reader_of puts such items in a file and opens a reader on
 * it. A reader takes items in file order and must ask for the exact size of the next one;
 * next_size peeks at that size and skip passes over the item. The tests follow the file position,
 * the caller's buffer and standard error to show what a failed call leaves behind.
 */
#include "common/state_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace vesk {
namespace {

using test::put_file;
using test::slurp;
using test::TempFolder;

// Expected both when the length differs from the size asked for and when no complete length can be
// read.
const char* const mismatch = "ERROR: state: item of another size, made by another build?\n";

std::vector<uint8_t> bytes_of(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // The sum wraps at 256: seed 9 at index 19 gives 256, stored as 0. Different seeds make items
  // that start differently.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
  return bytes;
}

// An item as it lies on disk: the u32 length in host order (little-endian here), then the bytes.
void append_item(std::vector<uint8_t>& file, const std::vector<uint8_t>& item) {
  const uint32_t size = static_cast<uint32_t>(item.size());
  // Low byte first: 5000 is 0x1388, so the file gets 88 13 00 00.
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(size >> (8 * i)));
  file.insert(file.end(), item.begin(), item.end());
}

class StateStreamTest : public ::testing::Test {
 protected:
  // A stream over a file of the given items.
  StateStream reader_of(const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> file;
    for (const auto& item : items) append_item(file, item);
    put_file(path, file);
    // The stream takes over the FILE and closes it when destroyed.
    return StateStream(fopen(path.c_str(), "rb"), StateStream::reading);
  }

  // Must stay declared before path, whose initialiser uses it; members are built in declaration
  // order.
  TempFolder temp;
  const std::string path = temp / "board.state";
};

TEST_F(StateStreamTest, RoundTripWithTheLayoutOnDisk) {
  const std::vector<std::vector<uint8_t>> items = {bytes_of(0, 0), bytes_of(1, 1), bytes_of(100, 2),
                                                   bytes_of(5000, 3), bytes_of(4, 4)};
  int fd = -1;
  {
    StateStream out(fopen(path.c_str(), "wb"), StateStream::writing);
    ASSERT_NE(out.file, nullptr);
    // Kept outside the scope so that the descriptor can be probed once the stream is gone.
    fd = fileno(out.file);
    for (const auto& item : items) EXPECT_TRUE(out.write(item.data(), static_cast<uint32_t>(item.size())));
  }
  // This has to run before another file is opened, because the system may hand out the same
  // descriptor number again.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "destruction closes the file";

  std::vector<uint8_t> expected;
  for (const auto& item : items) append_item(expected, item);
  // Closing has flushed the output by now. Five lengths of 4 bytes and 5105 bytes of items make
  // 5125 in all.
  EXPECT_EQ(slurp(path), expected);
  // The empty item is just its length.
  EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 0}));

  StateStream in(fopen(path.c_str(), "rb"), StateStream::reading);
  ::testing::internal::CaptureStderr();
  for (const auto& item : items) {
    std::vector<uint8_t> back(item.size(), 0xCC);
    EXPECT_TRUE(in.read(back.data(), static_cast<uint32_t>(back.size())));
    EXPECT_EQ(back, item);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(StateStreamTest, SizeMismatchPrintsTheMessageAndLeavesTheBufferUntouched) {
  // One below and one above the stored 16. The buffer of 32 has room for either, so a stray write
  // would show up in it.
  for (uint32_t asked : {15u, 17u}) {
    StateStream in = reader_of({bytes_of(16, 9)});
    std::vector<uint8_t> buffer(32, 0xAA);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(in.read(buffer.data(), asked));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), mismatch) << "asked " << asked;
    EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0xAA)) << "asked " << asked;
  }
}

TEST_F(StateStreamTest, ReadPastTheLastItemPrintsTheMessage) {
  StateStream in = reader_of({bytes_of(8, 1)});
  std::vector<uint8_t> buffer(8, 0xAA);
  ASSERT_TRUE(in.read(buffer.data(), 8));
  // Refilled so that the comparison below reflects only the second, failing read.
  buffer.assign(8, 0xAA);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(in.read(buffer.data(), 8));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), mismatch);
  EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xAA));
}

TEST_F(StateStreamTest, LengthCutShortFailsLikeAMismatch) {
  put_file(path, {8, 0});  // half of a length
  StateStream in(fopen(path.c_str(), "rb"), StateStream::reading);
  uint8_t buffer[8] = {};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(in.read(buffer, 8));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), mismatch);
  // next_size reports an incomplete length as 0, just as it does the end of the file.
  EXPECT_EQ(in.next_size(), 0u);
}

TEST_F(StateStreamTest, ItemCutShortFailsWithoutAMessage) {
  std::vector<uint8_t> file;
  append_item(file, bytes_of(100, 5));
  // The length still says 100, but only 50 bytes follow it.
  file.resize(4 + 50);
  put_file(path, file);
  StateStream in(fopen(path.c_str(), "rb"), StateStream::reading);
  std::vector<uint8_t> buffer(100, 0xEE);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(in.read(buffer.data(), 100));
  // The size asked for matches the stored length, so this is not a mismatch and nothing is
  // printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Not even the 50 bytes that are there may reach the caller's buffer.
  EXPECT_EQ(buffer, std::vector<uint8_t>(100, 0xEE));
}

TEST_F(StateStreamTest, NextSizePeeksAndReadTakesThatItem) {
  const auto first = bytes_of(37, 1), second = bytes_of(0, 2);
  StateStream in = reader_of({first, second});
  EXPECT_EQ(in.next_size(), 37u);
  EXPECT_EQ(in.next_size(), 37u);
  // Peeking twice has to leave the position at the length, or the read below would start in the
  // wrong place.
  EXPECT_EQ(ftell(in.file), 0);
  std::vector<uint8_t> back(in.next_size());
  EXPECT_TRUE(in.read(back.data(), static_cast<uint32_t>(back.size())));
  EXPECT_EQ(back, first);
  EXPECT_EQ(in.next_size(), 0u);  // the empty item
  // next_size gives 0 for an empty item and at the end alike. Only a read tells them apart: it
  // succeeds here and would fail at the end.
  EXPECT_TRUE(in.read(nullptr, 0));
}

TEST_F(StateStreamTest, NextSizeAtTheEndGivesZeroAndStaysThere) {
  StateStream in = reader_of({bytes_of(6, 1)});
  uint8_t buffer[6];
  ASSERT_TRUE(in.read(buffer, 6));
  EXPECT_EQ(in.next_size(), 0u);
  // The 4 bytes of length and 6 of data end at 10, and a peek there must not move the position.
  EXPECT_EQ(ftell(in.file), 10);
  EXPECT_EQ(in.next_size(), 0u);
  EXPECT_EQ(ftell(in.file), 10);
}

TEST_F(StateStreamTest, SkipGoesOverOneItem) {
  const auto last = bytes_of(3, 7);
  StateStream in = reader_of({bytes_of(100, 1), last});
  EXPECT_TRUE(in.skip());
  // Past the length as well as the data: 4 + 100.
  EXPECT_EQ(ftell(in.file), 104);
  EXPECT_EQ(in.next_size(), 3u);
  std::vector<uint8_t> back(3);
  EXPECT_TRUE(in.read(back.data(), 3));
  EXPECT_EQ(back, last);
  EXPECT_FALSE(in.skip());  // at the end: no length to read
}

TEST_F(StateStreamTest, WithoutAFileEveryOperationFails) {
  StateStream none_w(nullptr, StateStream::writing);
  StateStream none_r(nullptr, StateStream::reading);
  uint8_t buffer[4] = {1, 2, 3, 4};
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(none_w.write(buffer, 4));
  EXPECT_FALSE(none_r.read(buffer, 4));
  EXPECT_EQ(none_r.next_size(), 0u);
  EXPECT_FALSE(none_r.skip());
  // A missing file fails silently, unlike a length that cannot be read from an open one.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(buffer[0], 1);
}

TEST_F(StateStreamTest, EachOperationKeepsToItsMode) {
  // Files open for both directions, so only the mode stops the operation.
  std::vector<uint8_t> file;
  append_item(file, bytes_of(4, 1));
  put_file(path, file);
  {
    StateStream writer(fopen(path.c_str(), "r+b"), StateStream::writing);
    uint8_t buffer[4] = {};
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(writer.read(buffer, 4));
    EXPECT_EQ(writer.next_size(), 0u);
    EXPECT_FALSE(writer.skip());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The refused calls must not have consumed the length at the start of the file.
    EXPECT_EQ(ftell(writer.file), 0);
    EXPECT_EQ(buffer[0], 0);
  }
  {
    StateStream reader(fopen(path.c_str(), "r+b"), StateStream::reading);
    const uint8_t extra[2] = {9, 9};
    EXPECT_FALSE(reader.write(extra, 2));
    EXPECT_EQ(ftell(reader.file), 0);
  }
  // Compared after both streams are closed, so bytes still held in a stdio buffer would have
  // reached the file.
  EXPECT_EQ(slurp(path), file);
}

}  // namespace
}  // namespace vesk
