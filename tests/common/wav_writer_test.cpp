/*
 * Checks recorded WAV files against bytes assembled by hand, and against sox as an independent
 * reader. push16, push32 and little_endian build the expected little-endian content, while u32_at
 * picks single header fields out of the result. Most tests let the writer go out of scope before
 * reading the file, so that it is complete; the sox test reads it while the writer is still open.
 */
#include "common/wav_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace vesk {
namespace {

using test::slurp;
using test::TempFolder;

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned first, since as a promoted int a value of 0x80 or more
  // would be shifted into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void push16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void push32(std::vector<uint8_t>& b, uint32_t v) {
  // Low half first: 44100 is 0xAC44 and becomes 44 AC 00 00.
  push16(b, v & 0xFFFF);
  push16(b, v >> 16);
}

std::vector<int16_t> samples_of(size_t count) {
  std::vector<int16_t> s(count);
  // Keeps bits 16 to 31 of the product, which scatters the values over both signs: index 1 gives
  // 0x9E37, or -25033.
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<int16_t>(i * 2654435761u >> 16);
  return s;
}

std::vector<uint8_t> little_endian(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b;
  for (int16_t s : samples) push16(b, static_cast<uint16_t>(s));
  return b;
}

// Output of a command, empty when it cannot run.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    pclose(pipe);
  }
  return out;
}

TEST(WavWriter, TenStereoSamplesByteForByte) {
  const TempFolder temp;
  const std::string path = temp / "sound.wav";
  // Ten values are five stereo pairs. They include both ends of the 16-bit range and values whose
  // two bytes differ, which exposes a wrong byte order.
  const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 0x1234, -0x1234, 256, -256, 2};
  {
    WavWriter wav(path.c_str(), 44100, 2);
    wav.write(samples.data(), samples.size());
  }
  std::vector<uint8_t> expected;
  for (char c : std::string("RIFF")) expected.push_back(c);
  // The RIFF size leaves out its own first 8 bytes: 64 - 8, or 36 of header plus 20 of data.
  push32(expected, 56);
  for (char c : std::string("WAVEfmt ")) expected.push_back(c);
  push32(expected, 16);
  push16(expected, 1);
  push16(expected, 2);
  push32(expected, 44100);
  // Bytes per second: 44100 frames of 2 channels with 2 bytes each. The next field, 4, is the size
  // of one frame.
  push32(expected, 176400);
  push16(expected, 4);
  push16(expected, 16);
  for (char c : std::string("data")) expected.push_back(c);
  push32(expected, 20);
  const uint8_t data[20] = {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80,
                            0x34, 0x12, 0xCC, 0xED, 0x00, 0x01, 0x00, 0xFF, 0x02, 0x00};
  expected.insert(expected.end(), data, data + 20);

  const std::vector<uint8_t> file = slurp(path);
  // The size must be right before u32_at indexes into the file, as it checks no bounds.
  ASSERT_EQ(file.size(), 64u);
  EXPECT_EQ(u32_at(file, 4), 56u);
  EXPECT_EQ(u32_at(file, 40), 20u);
  EXPECT_EQ(file, expected);
}

TEST(WavWriter, NewWriterHoldsAnEmptyRecording) {
  const TempFolder temp;
  const std::string path = temp / "empty.wav";
  {
    WavWriter wav(path.c_str(), 32227, 2);
    wav.write(nullptr, 0);  // nothing
  }
  const std::vector<uint8_t> file = slurp(path);
  // Even without samples the complete header of 44 bytes is there, with a RIFF size of 36 and a
  // data size of 0.
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(u32_at(file, 4), 36u);
  EXPECT_EQ(u32_at(file, 24), 32227u);
  EXPECT_EQ(u32_at(file, 28), 128908u);
  EXPECT_EQ(u32_at(file, 40), 0u);
}

TEST(WavWriter, ManyBlocksAndLaterWritesAppendInOrder) {
  const TempFolder temp;
  const std::string path = temp / "long.wav";
  const std::vector<int16_t> first = samples_of(5000), second = {7, -7, 8};
  {
    WavWriter wav(path.c_str(), 44100, 2);
    wav.write(first.data(), first.size());
    // Counted in bytes, not samples: 5000 values of 2 bytes.
    EXPECT_EQ(wav.data_bytes, 10000u);
    wav.write(second.data(), second.size());
  }
  const std::vector<uint8_t> file = slurp(path);
  ASSERT_EQ(file.size(), 44u + 10006u);
  // The header must cover both writes: 36 + 10000 + 6.
  EXPECT_EQ(u32_at(file, 4), 10042u);
  EXPECT_EQ(u32_at(file, 40), 10006u);
  std::vector<uint8_t> data = little_endian(first);
  const std::vector<uint8_t> tail = little_endian(second);
  data.insert(data.end(), tail.begin(), tail.end());
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), data);
}

TEST(WavWriter, UnopenedFileGivesAWriterThatDoesNothing) {
  const TempFolder temp;
  const std::string path = temp / "no/such/folder/x.wav";
  WavWriter wav(path.c_str(), 44100, 2);
  // The writer does not create missing folders; its file stays null and the calls below must
  // tolerate that.
  EXPECT_EQ(wav.file, nullptr);
  const int16_t samples[4] = {1, 2, 3, 4};
  wav.write(samples, 4);
  wav.write_header();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// sox reads the file, also while the writer still has it open: the header is
// current after every block.
TEST(WavWriter, SoxReadsTheRecording) {
  ASSERT_NE(run("command -v soxi"), "") << "sox is not installed (tools/install-deps.sh)";
  const TempFolder temp;
  const std::string path = temp / "sox.wav";
  const std::string quoted = "'" + path + "'";
  const std::vector<int16_t> samples = samples_of(5000);

  WavWriter wav(path.c_str(), 32227, 2);
  wav.write(samples.data(), 2000);
  // sox is another process and sees only what has left the stdio buffer.
  fflush(wav.file);
  // soxi counts samples per channel, so 2000 values in stereo are 1000.
  EXPECT_EQ(run("soxi -s " + quoted), "1000\n");

  wav.write(samples.data() + 2000, 3000);
  fflush(wav.file);
  EXPECT_EQ(run("soxi -r " + quoted), "32227\n");
  EXPECT_EQ(run("soxi -c " + quoted), "2\n");
  EXPECT_EQ(run("soxi -b " + quoted), "16\n");
  EXPECT_EQ(run("soxi -e " + quoted), "Signed Integer PCM\n");
  EXPECT_EQ(run("soxi -s " + quoted), "2500\n");

  // Headerless 16-bit little-endian output, directly comparable with the samples. Messages are
  // dropped so they do not clutter the test output.
  const std::string raw = run("sox " + quoted + " -t raw -e signed-integer -b 16 -L - 2>/dev/null");
  const std::vector<uint8_t> expected = little_endian(samples);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), expected);
}

}  // namespace
}  // namespace vesk
