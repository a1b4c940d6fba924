/*
 * Builds a 7z archive in memory from the inside out. Files with data are grouped into blocks, the
 * packed blocks are joined into a body, and a header describing them is written after it; that
 * header may itself be packed onto the body and replaced by a short one. The leading signature and
 * start header come last, since they hold the final header's size and CRC. The helpers append to a
 * byte buffer, so the order of calls is the layout of the archive.
 */
#include "seven_zip_writer.h"

#include <lzma.h>
#include <zlib.h>

#include <stdexcept>

namespace vesk::test {
namespace {

using Bytes = std::vector<uint8_t>;

// 300 needs one extra byte: the first is 0x80 | (300 >> 8) = 0x81, then 0x2C follows.
void number(Bytes& out, uint64_t v) {
  // The shortest form: n extra bytes after a first byte with n leading ones.
  int n = 0;
  while (n < 8 && v >= (uint64_t(1) << (7 * (n + 1)))) ++n;
  // The first byte has no room for value bits here, and the code below would shift a 64-bit value
  // by 64, which is undefined.
  if (n == 8) {
    out.push_back(0xFF);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return;
  }
  uint8_t first = uint8_t(0xFF00 >> n);
  // The loop above made sure that what remains of v fits the 7 - n low bits, so the leading ones
  // stay intact.
  first |= uint8_t(v >> (8 * n));
  out.push_back(first);
  for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void u64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Highest bit first, the last byte padded with zeros: {1, 0, 1} gives 0xA0. Exactly eight bits
// give one byte, and no bits give none.
void bits(Bytes& out, const std::vector<bool>& v) {
  uint8_t b = 0, mask = 0x80;
  for (bool bit : v) {
    if (bit) b |= mask;
    mask >>= 1;
    if (!mask) {
      out.push_back(b);
      b = 0;
      mask = 0x80;
    }
  }
  if (mask != 0x80) out.push_back(b);
}

// `crcs` runs parallel to `defined`, with a placeholder where none is stored. For two entries, the
// second undefined, this writes 00, 80 and the first CRC.
void digests(Bytes& out, const std::vector<bool>& defined, const std::vector<uint32_t>& crcs) {
  bool all = true;
  for (bool d : defined) all = all && d;
  out.push_back(all ? 1 : 0);
  if (!all) bits(out, defined);
  for (size_t i = 0; i < crcs.size(); ++i)
    if (defined[i]) u32(out, crcs[i]);
}

uint32_t crc_of(const Bytes& b) { return uint32_t(::crc32(0, b.data(), uInt(b.size()))); }

// The raw stream has no container to carry its settings, so the property byte goes back through
// `prop` for the header.
Bytes lzma2_pack(const Bytes& data, uint8_t& prop) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 1);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[1];
  if (lzma_properties_encode(&filters[0], props) != LZMA_OK) throw std::runtime_error("lzma props");
  prop = props[0];
  // Room for data that does not shrink and for tiny input: 1000 bytes get 2524. Running out makes
  // the encoder fail and throw.
  Bytes out(data.size() + data.size() / 2 + 1024);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("lzma encode");
  out.resize(pos);
  return out;
}

struct Block {
  Bytes packed;
  uint64_t unpacked = 0;
  bool lzma2 = false;
  uint8_t prop = 0;
  bool has_crc = false;
  uint32_t crc = 0;
};

// Pack info and folders of `blocks`, whose packed streams start at pack_pos.
void streams_info(Bytes& h, const std::vector<Block>& blocks, uint64_t pack_pos) {
  h.push_back(0x06);  // pack info
  number(h, pack_pos);
  number(h, blocks.size());
  h.push_back(0x09);
  for (const Block& b : blocks) number(h, b.packed.size());
  h.push_back(0x00);
  h.push_back(0x07);  // unpack info
  h.push_back(0x0B);
  number(h, blocks.size());
  h.push_back(0x00);
  for (const Block& b : blocks) {
    number(h, 1);  // one coder
    if (b.lzma2) {
      h.push_back(0x21);  // id size 1, with properties
      h.push_back(0x21);
      number(h, 1);
      h.push_back(b.prop);
    } else {
      h.push_back(0x01);
      h.push_back(0x00);
    }
  }
  h.push_back(0x0C);
  for (const Block& b : blocks) number(h, b.unpacked);
  bool any_crc = false;
  for (const Block& b : blocks) any_crc = any_crc || b.has_crc;
  if (any_crc) {
    h.push_back(0x0A);
    std::vector<bool> defined;
    std::vector<uint32_t> crcs;
    for (const Block& b : blocks) {
      defined.push_back(b.has_crc);
      crcs.push_back(b.crc);
    }
    digests(h, defined, crcs);
  }
  // Closes the unpack info only. The caller closes the streams info around it, in the main header
  // after the substreams.
  h.push_back(0x00);
}

Block make_block(const Bytes& data, bool lzma2) {
  Block b;
  b.unpacked = data.size();
  b.lzma2 = lzma2;
  b.packed = lzma2 ? lzma2_pack(data, b.prop) : data;
  return b;
}

}  // namespace

std::vector<uint8_t> make_seven_zip(const std::vector<SzFile>& files, const SzOptions& o) {
  // Blocks of the files with data, in order.
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].directory || files[i].data.empty()) continue;
    // A solid archive opens one group at its first file with data; otherwise each such file opens
    // its own.
    if (groups.empty() || !o.solid) groups.emplace_back();
    groups.back().push_back(i);
  }
  std::vector<Block> blocks;
  for (const auto& g : groups) {
    Bytes data;
    for (size_t i : g) data.insert(data.end(), files[i].data.begin(), files[i].data.end());
    blocks.push_back(make_block(data, o.lzma2));
    // Only in a block of one file is the block's CRC also the file's.
    if (o.folder_crcs && g.size() == 1 && files[g[0]].store_crc) {
      blocks.back().has_crc = true;
      blocks.back().crc = crc_of(data);
    }
  }
  // Done after packing, so the header's number changes but the packed stream does not.
  if (!blocks.empty()) blocks[0].unpacked += o.extra_unpack;

  Bytes body;
  for (const Block& b : blocks) body.insert(body.end(), b.packed.begin(), b.packed.end());

  Bytes h;
  h.push_back(0x01);  // header
  if (!blocks.empty()) {
    h.push_back(0x04);  // main streams info
    streams_info(h, blocks, o.pack_pos);
    h.push_back(0x08);  // substreams
    h.push_back(0x0D);
    for (const auto& g : groups) number(h, g.size());
    h.push_back(0x09);
    // The last size of a block is left out, being what remains of its unpacked size. Files of 5
    // and 3 bytes write only 5; with extra_unpack 4 the last one reads as 12 - 5 = 7.
    for (size_t gi = 0; gi < groups.size(); ++gi)
      for (size_t j = 0; j + 1 < groups[gi].size(); ++j) number(h, files[groups[gi][j]].data.size());
    std::vector<bool> defined;
    std::vector<uint32_t> crcs;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
      // A CRC already on the block is not repeated here; an extra entry would shift those after
      // it.
      if (blocks[gi].has_crc) continue;
      for (size_t i : groups[gi]) {
        defined.push_back(files[i].store_crc);
        crcs.push_back(crc_of(files[i].data));
      }
    }
    bool any = false;
    for (bool d : defined) any = any || d;
    if (any) {
      h.push_back(0x0A);
      digests(h, defined, crcs);
    }
    h.push_back(0x00);
    h.push_back(0x00);
  }
  if (!files.empty()) {
    h.push_back(0x05);  // files info
    number(h, files.size());
    std::vector<bool> empty_stream, empty_file;
    for (const SzFile& f : files) {
      bool empty = f.directory || f.data.empty();
      empty_stream.push_back(empty);
      // One bit per entry without data, not per file. A data file, a directory and an empty file
      // give 0x60 for empty_stream and 0x40 for empty_file.
      if (empty) empty_file.push_back(!f.directory);
    }
    if (!empty_file.empty()) {
      Bytes p;
      bits(p, empty_stream);
      h.push_back(0x0E);
      number(h, p.size());
      h.insert(h.end(), p.begin(), p.end());
      p.clear();
      bits(p, empty_file);
      h.push_back(0x0F);
      number(h, p.size());
      h.insert(h.end(), p.begin(), p.end());
    }
    {
      // MS-DOS attributes: directory or archive.
      Bytes p = {1, 0};
      for (const SzFile& f : files) u32(p, f.directory ? 0x10 : 0x20);
      h.push_back(0x15);
      number(h, p.size());
      h.insert(h.end(), p.begin(), p.end());
    }
    if (o.write_names) {
      Bytes p;
      p.push_back(0);
      for (const SzFile& f : files) {
        for (char16_t c : f.name) {
          p.push_back(uint8_t(c));
          p.push_back(uint8_t(c >> 8));
        }
        // The size written below follows p, so only the zero unit is lacking.
        if (o.unterminated_name && &f == &files.back()) continue;
        p.push_back(0);
        p.push_back(0);
      }
      h.push_back(0x11);
      number(h, p.size());
      h.insert(h.end(), p.begin(), p.end());
    }
    h.push_back(0x00);
  }
  h.push_back(0x00);

  if (o.pack_header) {
    Block hb = make_block(h, true);
    hb.has_crc = true;
    hb.crc = crc_of(h);
    // Taken before the append: the packed header starts where the file streams end. The pack_pos
    // option does not reach this one.
    uint64_t pack_pos = body.size();
    body.insert(body.end(), hb.packed.begin(), hb.packed.end());
    h.clear();
    h.push_back(0x17);
    streams_info(h, {hb}, pack_pos);
    h.push_back(0x00);
  }

  Bytes out = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  Bytes start;
  // The offset of the header, counted from the end of these 20 bytes, is the body's length.
  u64(start, body.size());
  u64(start, h.size());
  u32(start, crc_of(h));
  u32(out, crc_of(start));
  out.insert(out.end(), start.begin(), start.end());
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), h.begin(), h.end());
  return out;
}

}  // namespace vesk::test
