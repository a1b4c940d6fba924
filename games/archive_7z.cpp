// 7z archives. The headers (entry names in UTF-16, sizes, stored CRCs and the
// CRC-defined bits, solid blocks) are read here, since no Debian library hands
// them out. Entry data is decoded by liblzma for the coders ROM sets use (LZMA,
// LZMA2, the branch converters and delta, or stored), and by libarchive for
// the rest (PPMd, BCJ2, BZip2, Deflate).
#include "games/archive.h"

#include "games/crc32.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

namespace vesk {
namespace {

std::atomic<uint64_t> blocks_decoded{0};

// Thrown by the header reader; the open then fails.
struct Corrupt {};

constexpr uint64_t signature_header_size = 32;
// Headers of real archives are far smaller; a decoded header is refused beyond this.
constexpr uint64_t max_header_size = 256u << 20;
// Entries of a solid block decoded on the way to a later one are kept for a
// later read up to this many bytes; beyond it they are decoded and dropped.
constexpr uint64_t read_ahead_budget = 512u << 20;
// liblzma's memory for one block, after the dictionary is cut to the block's size.
constexpr uint64_t max_decoder_memory = 1u << 30;
constexpr uint64_t first_chunk = 16u << 20;
constexpr size_t io_chunk = 1u << 20;
// No ROM set comes near this; it bounds the file list a hostile header can ask for.
constexpr uint64_t max_files = 1u << 20;
// The folder limits of 7-Zip's own reader.
constexpr uint64_t max_folder_coders = 64;
constexpr uint64_t max_folder_streams = 64;

enum Id : uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kEncodedHeader = 0x17,
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p(data), end(data + size) {}

  size_t remaining() const { return size_t(end - p); }

  uint8_t byte() {
    if (p == end) throw Corrupt{};
    return *p++;
  }

  // The first byte's leading one bits count the little-endian bytes that follow;
  // its remaining low bits are the top of the value.
  uint64_t number() {
    uint8_t first = byte();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if (!(first & mask)) return value | uint64_t(first & (mask - 1)) << (8 * i);
      value |= uint64_t(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }

  // A count of things that each take at least 1/per_byte bytes of what is left.
  uint64_t count(uint64_t per_byte = 1) {
    uint64_t n = number();
    if (n > uint64_t(remaining()) * per_byte + per_byte) throw Corrupt{};
    return n;
  }

  uint32_t u32() {
    const uint8_t* q = take(4);
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  }

  uint64_t u64() {
    uint64_t low = u32();
    return low | uint64_t(u32()) << 32;
  }

  const uint8_t* take(uint64_t n) {
    if (n > remaining()) throw Corrupt{};
    const uint8_t* q = p;
    p += n;
    return q;
  }

  // Skips a property's data: its size, then that many bytes.
  void skip_data() { take(number()); }

  // Skips properties until `id`; the end of the list first is corrupt.
  void wait_for(uint64_t id) {
    for (;;) {
      uint64_t type = number();
      if (type == id) return;
      if (type == kEnd) throw Corrupt{};
      skip_data();
    }
  }

  std::vector<bool> bits(uint64_t n) {
    if (n > uint64_t(remaining()) * 8) throw Corrupt{};
    std::vector<bool> v(n);
    uint8_t b = 0, mask = 0;
    for (uint64_t i = 0; i < n; ++i) {
      if (!mask) {
        b = byte();
        mask = 0x80;
      }
      v[i] = (b & mask) != 0;
      mask >>= 1;
    }
    return v;
  }

  // "All defined" byte, else a bit vector; then a CRC for each defined one.
  void digests(uint64_t n, std::vector<bool>& defined, std::vector<uint32_t>& crcs) {
    if (byte()) {
      if (n > remaining()) throw Corrupt{};
      defined.assign(n, true);
    } else {
      defined = bits(n);
    }
    crcs.assign(n, 0);
    for (uint64_t i = 0; i < n; ++i)
      if (defined[i]) crcs[i] = u32();
  }

 private:
  const uint8_t* p;
  const uint8_t* end;
};

uint64_t add_checked(uint64_t a, uint64_t b) {
  if (a + b < a) throw Corrupt{};
  return a + b;
}

struct Coder {
  std::vector<uint8_t> method;
  std::vector<uint8_t> props;
  uint64_t num_in = 1;    // packed-side streams; 7-Zip's decoders all have one output
  uint64_t first_in = 0;  // index of its first packed-side stream in the folder
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<uint64_t, uint64_t>> bind_pairs;  // (packed-side stream, coder whose output feeds it)
  std::vector<uint64_t> packed_streams;                   // packed-side streams read from the file, in order
  std::vector<uint64_t> unpack_sizes;                     // each coder's output
  uint64_t main_coder = 0;                                // the coder whose output is the block
  uint64_t first_pack = 0;                                // its first pack stream in the archive
  bool has_crc = false;
  uint32_t crc = 0;
  uint64_t substreams = 1;

  uint64_t unpack_size() const { return unpack_sizes[main_coder]; }
};

struct StreamsInfo {
  uint64_t pack_pos = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<uint64_t> pack_offsets;  // absolute, filled once the file size is checked
  std::vector<Folder> folders;
  std::vector<uint64_t> sub_sizes;  // every substream, folder by folder
  std::vector<bool> sub_has_crc;
  std::vector<uint32_t> sub_crcs;
};

void read_pack_info(Reader& r, StreamsInfo& s) {
  s.pack_pos = r.number();
  uint64_t n = r.count();
  r.wait_for(kSize);
  for (uint64_t i = 0; i < n; ++i) s.pack_sizes.push_back(r.number());
  for (;;) {
    uint64_t type = r.number();
    if (type == kEnd) break;
    if (type == kCrc) {
      std::vector<bool> defined;
      std::vector<uint32_t> crcs;
      r.digests(n, defined, crcs);
      continue;
    }
    r.skip_data();
  }
}

Folder read_folder(Reader& r) {
  Folder f;
  uint64_t num_coders = r.number();
  if (num_coders == 0 || num_coders > max_folder_coders) throw Corrupt{};
  uint64_t num_in_total = 0;
  for (uint64_t i = 0; i < num_coders; ++i) {
    Coder c;
    uint8_t flags = r.byte();
    // Bit 7 announced alternative methods, bit 6 is reserved: neither was ever written.
    if (flags & 0xC0) throw Corrupt{};
    const uint8_t* id = r.take(flags & 0x0F);
    c.method.assign(id, id + (flags & 0x0F));
    if (flags & 0x10) {
      c.num_in = r.number();
      if (c.num_in == 0 || c.num_in > max_folder_streams || r.number() != 1) throw Corrupt{};
    }
    if (flags & 0x20) {
      uint64_t n = r.number();
      const uint8_t* props = r.take(n);
      c.props.assign(props, props + n);
    }
    c.first_in = num_in_total;
    num_in_total += c.num_in;
    if (num_in_total > max_folder_streams) throw Corrupt{};
    f.coders.push_back(std::move(c));
  }
  std::vector<bool> in_bound(num_in_total), out_bound(num_coders);
  for (uint64_t i = 0; i + 1 < num_coders; ++i) {
    uint64_t in = r.number(), out = r.number();
    if (in >= num_in_total || out >= num_coders || in_bound[in] || out_bound[out]) throw Corrupt{};
    in_bound[in] = out_bound[out] = true;
    f.bind_pairs.emplace_back(in, out);
  }
  uint64_t num_packed = num_in_total - (num_coders - 1);
  if (num_packed == 0 || num_in_total < num_coders - 1) throw Corrupt{};
  if (num_packed == 1) {
    for (uint64_t i = 0; i < num_in_total; ++i)
      if (!in_bound[i]) f.packed_streams.push_back(i);
    if (f.packed_streams.size() != 1) throw Corrupt{};
  } else {
    for (uint64_t i = 0; i < num_packed; ++i) {
      uint64_t in = r.number();
      if (in >= num_in_total || in_bound[in]) throw Corrupt{};
      in_bound[in] = true;
      f.packed_streams.push_back(in);
    }
  }
  for (uint64_t i = 0; i < num_coders; ++i)
    if (!out_bound[i]) f.main_coder = i;
  return f;
}

void read_unpack_info(Reader& r, StreamsInfo& s) {
  r.wait_for(kFolder);
  uint64_t n = r.count(1);
  if (r.byte() != 0) throw Corrupt{};  // folders kept elsewhere: never written
  for (uint64_t i = 0; i < n; ++i) s.folders.push_back(read_folder(r));
  r.wait_for(kCodersUnpackSize);
  for (Folder& f : s.folders)
    for (size_t c = 0; c < f.coders.size(); ++c) f.unpack_sizes.push_back(r.number());
  for (;;) {
    uint64_t type = r.number();
    if (type == kEnd) return;
    if (type == kCrc) {
      std::vector<bool> defined;
      std::vector<uint32_t> crcs;
      r.digests(n, defined, crcs);
      for (uint64_t i = 0; i < n; ++i) {
        s.folders[i].has_crc = defined[i];
        s.folders[i].crc = crcs[i];
      }
      continue;
    }
    r.skip_data();
  }
}

// A folder of one stream with a folder CRC gives that CRC to its stream; the
// digests listed here belong to all other streams, in order.
void read_substreams_info(Reader& r, StreamsInfo& s, uint64_t& type) {
  for (;;) {
    type = r.number();
    if (type == kNumUnpackStream) {
      for (Folder& f : s.folders) f.substreams = r.count(1);
      continue;
    }
    if (type == kCrc || type == kSize || type == kEnd) break;
    r.skip_data();
  }
  for (Folder& f : s.folders) {
    if (f.substreams == 0) continue;
    if (f.substreams > 1 && type != kSize) throw Corrupt{};
    uint64_t sum = 0;
    for (uint64_t j = 1; j < f.substreams; ++j) {
      uint64_t size = r.number();
      sum = add_checked(sum, size);
      s.sub_sizes.push_back(size);
    }
    if (sum > f.unpack_size()) throw Corrupt{};
    s.sub_sizes.push_back(f.unpack_size() - sum);
  }
  if (type == kSize) type = r.number();

  uint64_t own_digests = 0;
  for (const Folder& f : s.folders)
    if (f.substreams != 1 || !f.has_crc) own_digests += f.substreams;
  std::vector<bool> defined;
  std::vector<uint32_t> crcs;
  bool listed = false;
  for (;;) {
    if (type == kEnd) break;
    if (type == kCrc) {
      r.digests(own_digests, defined, crcs);
      listed = true;
    } else {
      r.skip_data();
    }
    type = r.number();
  }
  size_t k = 0;
  for (const Folder& f : s.folders) {
    if (f.substreams == 1 && f.has_crc) {
      s.sub_has_crc.push_back(true);
      s.sub_crcs.push_back(f.crc);
      continue;
    }
    for (uint64_t j = 0; j < f.substreams; ++j, ++k) {
      s.sub_has_crc.push_back(listed && defined[k]);
      s.sub_crcs.push_back(listed && defined[k] ? crcs[k] : 0);
    }
  }
}

StreamsInfo read_streams_info(Reader& r) {
  StreamsInfo s;
  uint64_t type = r.number();
  if (type == kPackInfo) {
    read_pack_info(r, s);
    type = r.number();
  }
  if (type == kUnpackInfo) {
    read_unpack_info(r, s);
    type = r.number();
  }
  if (type == kSubStreamsInfo) {
    read_substreams_info(r, s, type);
    type = r.number();
  } else {
    for (const Folder& f : s.folders) {
      s.sub_sizes.push_back(f.unpack_size());
      s.sub_has_crc.push_back(f.has_crc);
      s.sub_crcs.push_back(f.crc);
    }
  }
  if (type != kEnd) throw Corrupt{};
  uint64_t pack = 0;
  for (Folder& f : s.folders) {
    f.first_pack = pack;
    pack += f.packed_streams.size();
  }
  if (pack > s.pack_sizes.size()) throw Corrupt{};
  return s;
}

// Pack streams must lie inside the file.
void place_pack_streams(StreamsInfo& s, uint64_t file_size) {
  uint64_t at = add_checked(signature_header_size, s.pack_pos);
  for (uint64_t size : s.pack_sizes) {
    s.pack_offsets.push_back(at);
    at = add_checked(at, size);
    if (at > file_size) throw Corrupt{};
  }
}

// UTF-16 to UTF-8, ending at the first zero unit. A high surrogate followed by a
// low one makes one four-byte sequence; any other surrogate becomes U+FFFD on its
// own and the unit after it is converted by itself.
std::string utf8_of_utf16(const uint8_t* units, size_t count) {
  std::string out;
  auto unit = [&](size_t i) { return uint32_t(units[2 * i]) | uint32_t(units[2 * i + 1]) << 8; };
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDFFF) {
      uint32_t next = i + 1 < count ? unit(i + 1) : 0;
      if (c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// One file of the archive's file list, directories included.
struct FileRecord {
  std::string name;
  bool has_stream = false;
  bool directory = false;
};

std::vector<FileRecord> read_files_info(Reader& r) {
  uint64_t n = r.count(8);
  if (n > max_files) throw Corrupt{};
  std::vector<FileRecord> files(n);
  std::vector<bool> empty_stream, empty_file;
  uint64_t num_empty = 0;
  for (;;) {
    uint64_t type = r.number();
    if (type == kEnd) break;
    uint64_t size = r.number();
    Reader p(r.take(size), size);
    switch (type) {
      case kEmptyStream:
        empty_stream = p.bits(n);
        num_empty = uint64_t(std::count(empty_stream.begin(), empty_stream.end(), true));
        empty_file.assign(num_empty, false);
        break;
      case kEmptyFile:
        empty_file = p.bits(num_empty);
        break;
      case kName: {
        if (p.byte() != 0) throw Corrupt{};  // names kept elsewhere: never written
        size_t bytes = p.remaining();
        const uint8_t* data = p.take(bytes);
        // Exactly one zero-terminated name per file, and nothing after the last.
        if (bytes % 2) throw Corrupt{};
        size_t units = bytes / 2, start = 0;
        for (uint64_t i = 0; i < n; ++i) {
          size_t end = start;
          while (end < units && (data[2 * end] | data[2 * end + 1])) ++end;
          if (end == units) throw Corrupt{};
          files[i].name = utf8_of_utf16(data + 2 * start, end - start + 1);
          start = end + 1;
        }
        if (start != units) throw Corrupt{};
        break;
      }
      default:
        break;  // times, attributes, padding: not needed
    }
  }
  uint64_t empty_index = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!empty_stream.empty() && empty_stream[i]) {
      files[i].directory = !empty_file[empty_index++];
    } else {
      files[i].has_stream = true;
    }
  }
  return files;
}

// Where an entry's bytes are: a substream of a folder, or nothing for an empty file.
struct Place {
  static constexpr uint32_t no_folder = UINT32_MAX;
  uint32_t folder = no_folder;
  uint64_t offset = 0;      // within the folder's output
  uint64_t file_index = 0;  // in the archive's file list, directories included
};

// A solid block's output, read front to back.
class BlockStream {
 public:
  virtual ~BlockStream() = default;
  // Exactly n more bytes, or false.
  virtual bool read(uint8_t* out, size_t n) = 0;
};

// Stored data, or a chain of liblzma filters ending in LZMA or LZMA2.
class LzmaBlockStream final : public BlockStream {
 public:
  ~LzmaBlockStream() override {
    if (started) lzma_end(&stream);
    for (lzma_filter& f : filters) std::free(f.options);
  }

  // False when the folder needs coders liblzma does not have.
  bool open(int file, const Folder& folder, const StreamsInfo& s) {
    fd = file;
    if (folder.packed_streams.size() != 1) return false;
    uint64_t pack = folder.first_pack;
    in_at = s.pack_offsets[pack];
    in_left = s.pack_sizes[pack];

    // From the block's output back to the packed stream, one coder after the other.
    std::vector<uint64_t> chain;
    uint64_t c = folder.main_coder;
    for (;;) {
      const Coder& coder = folder.coders[c];
      if (coder.num_in != 1 || chain.size() == folder.coders.size()) return false;
      chain.push_back(c);
      auto bound = std::find_if(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                [&](const auto& p) { return p.first == coder.first_in; });
      if (bound == folder.bind_pairs.end()) break;
      c = bound->second;
    }
    if (chain.size() != folder.coders.size()) return false;

    static const uint8_t copy[] = {0x00};
    const Coder& last = folder.coders[chain.back()];
    if (chain.size() == 1 && last.method == std::vector<uint8_t>(copy, copy + 1)) {
      if (!last.props.empty()) return false;
      stored = true;
      return true;
    }
    if (chain.size() > LZMA_FILTERS_MAX) return false;
    for (size_t i = 0; i < chain.size(); ++i) {
      const Coder& coder = folder.coders[chain[i]];
      lzma_filter f{LZMA_VLI_UNKNOWN, nullptr};
      bool last_one = i + 1 == chain.size();
      f.id = filter_id(coder.method, last_one);
      if (f.id == LZMA_VLI_UNKNOWN) return false;
      if (lzma_properties_decode(&f, nullptr, coder.props.data(), coder.props.size()) != LZMA_OK) return false;
      filters.push_back(f);
      if (last_one) {
        auto* options = static_cast<lzma_options_lzma*>(f.options);
        uint64_t out = folder.unpack_sizes[chain[i]];
        // No match reaches farther back than the output, so a dictionary larger
        // than the block only costs memory.
        if (options->dict_size > std::max<uint64_t>(out, 4096)) options->dict_size = uint32_t(std::max<uint64_t>(out, 4096));
        if (f.id == LZMA_FILTER_LZMA1EXT) {
          // 7z keeps the size outside the stream; an end marker may follow it.
          options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
          options->ext_size_low = uint32_t(out);
          options->ext_size_high = uint32_t(out >> 32);
        }
      }
    }
    filters.push_back(lzma_filter{LZMA_VLI_UNKNOWN, nullptr});
    if (lzma_raw_decoder_memusage(filters.data()) > max_decoder_memory) return false;
    if (lzma_raw_decoder(&stream, filters.data()) != LZMA_OK) return false;
    started = true;
    input.resize(io_chunk);
    return true;
  }

  bool read(uint8_t* out, size_t n) override {
    if (stored) {
      if (n > in_left) return false;
      while (n) {
        ssize_t got = pread(fd, out, std::min(n, io_chunk), off_t(in_at));
        if (got <= 0) return false;
        out += got, n -= size_t(got), in_at += uint64_t(got), in_left -= uint64_t(got);
      }
      return true;
    }
    stream.next_out = out;
    stream.avail_out = n;
    while (stream.avail_out) {
      if (stream.avail_in == 0 && in_left) {
        ssize_t got = pread(fd, input.data(), size_t(std::min<uint64_t>(in_left, input.size())), off_t(in_at));
        if (got <= 0) return false;
        in_at += uint64_t(got), in_left -= uint64_t(got);
        stream.next_in = input.data();
        stream.avail_in = size_t(got);
      }
      lzma_ret ret = lzma_code(&stream, in_left || stream.avail_in ? LZMA_RUN : LZMA_FINISH);
      if (ret == LZMA_STREAM_END) return stream.avail_out == 0;
      if (ret != LZMA_OK) return false;
    }
    return true;
  }

 private:
  static lzma_vli filter_id(const std::vector<uint8_t>& m, bool last) {
    auto is = [&](std::initializer_list<uint8_t> id) { return m.size() == id.size() && std::equal(id.begin(), id.end(), m.begin()); };
    if (last) {
      if (is({0x03, 0x01, 0x01})) return LZMA_FILTER_LZMA1EXT;
      if (is({0x21})) return LZMA_FILTER_LZMA2;
      return LZMA_VLI_UNKNOWN;
    }
    if (is({0x03, 0x03, 0x01, 0x03})) return LZMA_FILTER_X86;
    if (is({0x03, 0x03, 0x02, 0x05})) return LZMA_FILTER_POWERPC;
    if (is({0x03, 0x03, 0x04, 0x01})) return LZMA_FILTER_IA64;
    if (is({0x03, 0x03, 0x05, 0x01})) return LZMA_FILTER_ARM;
    if (is({0x03, 0x03, 0x07, 0x01})) return LZMA_FILTER_ARMTHUMB;
    if (is({0x03, 0x03, 0x08, 0x05})) return LZMA_FILTER_SPARC;
    if (is({0x0A})) return LZMA_FILTER_ARM64;
    if (is({0x03})) return LZMA_FILTER_DELTA;
    return LZMA_VLI_UNKNOWN;
  }

  int fd = -1;
  uint64_t in_at = 0, in_left = 0;
  bool stored = false;
  bool started = false;
  lzma_stream stream = LZMA_STREAM_INIT;
  std::vector<lzma_filter> filters;
  std::vector<uint8_t> input;
};

// libarchive reads the archive from the start and hands out entry after entry;
// the block's output is the data of its files in turn.
class LibarchiveBlockStream final : public BlockStream {
 public:
  struct File {
    uint64_t file_index;
    uint64_t size;
  };

  ~LibarchiveBlockStream() override {
    if (reader) archive_read_free(reader);
    if (fd >= 0) close(fd);
  }

  bool open(int file, std::vector<File> block_files) {
    files = std::move(block_files);
    fd = dup(file);
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
    reader = archive_read_new();
    if (!reader || archive_read_support_format_7zip(reader) != ARCHIVE_OK) return false;
    if (archive_read_open_fd(reader, fd, 1 << 16) != ARCHIVE_OK) return false;
    return true;
  }

  bool read(uint8_t* out, size_t n) override {
    while (n) {
      if (left == 0) {
        if (next == files.size() || !seek_file(files[next].file_index, files[next].size)) return false;
        left = files[next++].size;
        continue;
      }
      la_ssize_t got = archive_read_data(reader, out, std::min<uint64_t>(n, left));
      if (got <= 0) return false;
      out += got, n -= size_t(got), left -= uint64_t(got);
    }
    return true;
  }

 private:
  // Moves libarchive on to the file with this index in the file list.
  bool seek_file(uint64_t index, uint64_t size) {
    archive_entry* entry = nullptr;
    while (at <= index) {
      if (at > 0 && archive_read_data_skip(reader) != ARCHIVE_OK) return false;
      if (archive_read_next_header(reader, &entry) != ARCHIVE_OK) return false;
      ++at;
    }
    if (at != index + 1) return false;
    return archive_entry_size_is_set(entry) && uint64_t(archive_entry_size(entry)) == size;
  }

  int fd = -1;
  archive* reader = nullptr;
  std::vector<File> files;
  size_t next = 0;
  uint64_t left = 0;
  uint64_t at = 0;  // headers read so far
};

// Reads `size` bytes into a buffer that grows as they arrive.
std::optional<std::vector<uint8_t>> pull(BlockStream& s, uint64_t size) {
  std::vector<uint8_t> bytes(std::min(size, first_chunk));
  uint64_t filled = 0;
  while (filled < size) {
    if (filled == bytes.size()) bytes.resize(std::min(size, filled * 2));
    size_t n = size_t(std::min<uint64_t>(bytes.size() - filled, io_chunk));
    if (!s.read(bytes.data() + filled, n)) return std::nullopt;
    filled += n;
  }
  return bytes;
}

class SevenZip final : public Archive {
 public:
  ~SevenZip() override {
    stream.reset();
    if (fd >= 0) close(fd);
  }

  void open(const std::string& path) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Corrupt{};
    struct stat st;
    if (fstat(fd, &st) != 0) throw Corrupt{};
    uint64_t file_size = uint64_t(st.st_size);

    uint8_t head[signature_header_size];
    if (pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) throw Corrupt{};
    static const uint8_t signature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (std::memcmp(head, signature, 6) != 0 || head[6] != 0) throw Corrupt{};
    Reader start(head + 8, 24);
    uint32_t start_crc = start.u32();
    if (crc32(0, head + 12, 20) != start_crc) throw Corrupt{};
    uint64_t next_offset = start.u64();
    uint64_t next_size = start.u64();
    uint32_t next_crc = start.u32();
    if (next_size == 0) return;  // an archive of nothing
    uint64_t next_at = add_checked(signature_header_size, next_offset);
    if (next_size > max_header_size || add_checked(next_at, next_size) > file_size) throw Corrupt{};
    std::vector<uint8_t> header(next_size);
    if (pread(fd, header.data(), header.size(), off_t(next_at)) != ssize_t(header.size())) throw Corrupt{};
    if (crc32(0, header.data(), header.size()) != next_crc) throw Corrupt{};

    // A packed header is decoded and read again, as often as it is packed.
    for (int depth = 0;; ++depth) {
      Reader r(header.data(), header.size());
      uint64_t type = r.number();
      if (type == kHeader) {
        read_header(r, file_size);
        return;
      }
      if (type != kEncodedHeader || depth == 4) throw Corrupt{};
      StreamsInfo packed = read_streams_info(r);
      place_pack_streams(packed, file_size);
      if (packed.folders.empty()) throw Corrupt{};
      const Folder& folder = packed.folders[0];
      if (folder.unpack_size() > max_header_size) throw Corrupt{};
      LzmaBlockStream decoder;
      if (!decoder.open(fd, folder, packed)) throw Corrupt{};
      auto bytes = pull(decoder, folder.unpack_size());
      if (!bytes || (folder.has_crc && crc32(0, bytes->data(), bytes->size()) != folder.crc)) throw Corrupt{};
      header = std::move(*bytes);
    }
  }

  std::optional<std::vector<uint8_t>> read(uint64_t index) override {
    if (index >= entries.size()) return std::nullopt;
    const Place& place = places[index];
    if (place.folder == Place::no_folder) return std::vector<uint8_t>();
    auto kept = read_ahead.find(index);
    if (kept != read_ahead.end()) {
      std::vector<uint8_t> bytes = std::move(kept->second);
      read_ahead_bytes -= bytes.size();
      read_ahead.erase(kept);
      return bytes;
    }
    std::optional<std::vector<uint8_t>> bytes;
    try {
      bytes = read_from_block(index);
    } catch (const std::bad_alloc&) {
    }
    if (!bytes) stream.reset();
    return bytes;
  }

 private:
  void read_header(Reader& r, uint64_t file_size) {
    uint64_t type = r.number();
    if (type == kArchiveProperties) {
      for (;;) {
        if (r.number() == kEnd) break;
        r.skip_data();
      }
      type = r.number();
    }
    if (type == kAdditionalStreamsInfo) {
      read_streams_info(r);
      type = r.number();
    }
    if (type == kMainStreamsInfo) {
      streams = read_streams_info(r);
      place_pack_streams(streams, file_size);
      type = r.number();
    }
    std::vector<FileRecord> files;
    if (type == kFilesInfo) {
      files = read_files_info(r);
      type = r.number();
    }
    if (type != kEnd) throw Corrupt{};

    // Files with data take the substreams in order, skipping folders without any.
    uint64_t with_stream = uint64_t(std::count_if(files.begin(), files.end(), [](const FileRecord& f) { return f.has_stream; }));
    if (with_stream != streams.sub_sizes.size()) throw Corrupt{};
    block_files.resize(streams.folders.size());
    size_t folder = 0, sub = 0;
    uint64_t in_folder = 0, offset = 0;
    for (uint64_t i = 0; i < files.size(); ++i) {
      FileRecord& file = files[i];
      if (file.directory) continue;
      Entry entry;
      entry.name = std::move(file.name);
      Place place;
      place.file_index = i;
      if (file.has_stream) {
        while (in_folder == streams.folders[folder].substreams) {
          ++folder;
          in_folder = 0;
          offset = 0;
        }
        entry.size = streams.sub_sizes[sub];
        entry.has_crc = streams.sub_has_crc[sub];
        entry.crc = streams.sub_crcs[sub];
        place.folder = uint32_t(folder);
        place.offset = offset;
        block_files[folder].push_back(entries.size());
        offset += entry.size;
        ++in_folder;
        ++sub;
      }
      entries.push_back(std::move(entry));
      places.push_back(place);
    }
  }

  bool start_block(uint32_t folder) {
    stream.reset();
    const Folder& f = streams.folders[folder];
    auto lzma = std::make_unique<LzmaBlockStream>();
    if (lzma->open(fd, f, streams)) {
      stream = std::move(lzma);
    } else {
      std::vector<LibarchiveBlockStream::File> files;
      for (uint64_t e : block_files[folder]) files.push_back({places[e].file_index, entries[e].size});
      auto other = std::make_unique<LibarchiveBlockStream>();
      if (!other->open(fd, std::move(files))) return false;
      stream = std::move(other);
    }
    ++blocks_decoded;
    stream_folder = folder;
    stream_next = 0;
    stream_pos = 0;
    stream_crc = 0;
    return true;
  }

  enum class Decoded { kept, dropped, bad_crc, failed };

  // Decodes the next file of the open block; with `keep` its bytes go to *out.
  Decoded decode_next(bool keep, std::vector<uint8_t>* out) {
    uint64_t e = block_files[stream_folder][stream_next];
    const Entry& entry = entries[e];
    const Folder& f = streams.folders[stream_folder];
    // A block of several files rarely has its own CRC; one file's CRC is that file's.
    bool block_crc = f.has_crc && f.substreams > 1;
    uint32_t crc = 0;
    if (keep) {
      auto bytes = pull(*stream, entry.size);
      if (!bytes) return Decoded::failed;
      crc = crc32(0, bytes->data(), bytes->size());
      if (block_crc) stream_crc = crc32(stream_crc, bytes->data(), bytes->size());
      *out = std::move(*bytes);
    } else {
      std::vector<uint8_t> scratch(size_t(std::min<uint64_t>(entry.size, io_chunk)));
      for (uint64_t left = entry.size; left;) {
        size_t n = size_t(std::min<uint64_t>(left, scratch.size()));
        if (!stream->read(scratch.data(), n)) return Decoded::failed;
        crc = crc32(crc, scratch.data(), n);
        if (block_crc) stream_crc = crc32(stream_crc, scratch.data(), n);
        left -= n;
      }
    }
    ++stream_next;
    stream_pos += entry.size;
    if (entry.has_crc && crc != entry.crc) return Decoded::bad_crc;
    if (block_crc && stream_pos == f.unpack_size() && stream_crc != f.crc) return Decoded::bad_crc;
    return keep ? Decoded::kept : Decoded::dropped;
  }

  std::optional<std::vector<uint8_t>> read_from_block(uint64_t index) {
    const Place& place = places[index];
    if (!stream || stream_folder != place.folder || stream_pos > place.offset) {
      if (!start_block(place.folder)) return std::nullopt;
    }
    // Files before this one in the block are decoded on the way; keep them for
    // their own reads, which usually follow.
    while (stream_pos < place.offset) {
      uint64_t e = block_files[stream_folder][stream_next];
      bool keep = !read_ahead.count(e) && read_ahead_bytes + entries[e].size <= read_ahead_budget;
      std::vector<uint8_t> bytes;
      Decoded d = decode_next(keep, &bytes);
      if (d == Decoded::failed) return std::nullopt;
      if (d == Decoded::kept) {
        read_ahead_bytes += bytes.size();
        read_ahead.emplace(e, std::move(bytes));
      }
    }
    std::vector<uint8_t> bytes;
    if (decode_next(true, &bytes) != Decoded::kept) return std::nullopt;
    return bytes;
  }

  int fd = -1;
  StreamsInfo streams;
  std::vector<Place> places;                           // parallel to entries
  std::vector<std::vector<uint64_t>> block_files;      // entries of each folder, in order
  std::unique_ptr<BlockStream> stream;                 // the block being decoded
  uint32_t stream_folder = Place::no_folder;
  size_t stream_next = 0;                              // its next file, in block_files
  uint64_t stream_pos = 0;                             // bytes of it decoded
  uint32_t stream_crc = 0;
  std::map<uint64_t, std::vector<uint8_t>> read_ahead;  // decoded on the way, not yet asked for
  uint64_t read_ahead_bytes = 0;
};

}  // namespace

std::unique_ptr<Archive> open_seven_zip(const std::string& path) {
  auto archive = std::make_unique<SevenZip>();
  try {
    archive->open(path);
  } catch (const Corrupt&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return archive;
}

uint64_t seven_zip_blocks_decoded() { return blocks_decoded.load(); }

}  // namespace vesk
