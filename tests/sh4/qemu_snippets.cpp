#include "sh4/qemu_snippets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vesk::test {

std::string make_temp_dir(const char* prefix) {
  std::string path = std::string("/tmp/") + prefix + "XXXXXX";
  return mkdtemp(path.data()) ? path : "";
}

int run(const std::string& command) { return std::system(command.c_str()); }

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string page_hole(uint32_t page) {
  return "\t.org " + std::to_string(page * 0x2000 + 0x1000) + "\nH" + std::to_string(page) + ":\n";
}

uint32_t close_pages(std::string& text, uint32_t page) {
  text += page_hole(page);
  text += "\t.org " + std::to_string((page + 1) * 0x2000) + "\n";
  return (page + 1) * 0x2000;
}

#if defined(QEMU_SH4) && defined(QEMU_RUNNER) && defined(SH4_AS)
void assemble_snippets(const std::string& dir, const std::string& text, uint32_t code_base, uint32_t code_size,
                       std::vector<uint8_t>& code, std::map<std::string, uint32_t>& symbols) {
  {
    std::ofstream out(dir + "/snippets.s");
    out << text;
  }
  char base[16];
  std::snprintf(base, sizeof base, "0x%08X", code_base);
  ASSERT_EQ(run(std::string(SH4_AS) + " " + dir + "/snippets.s -o " + dir + "/snippets.o"), 0) << dir;
  ASSERT_EQ(run(std::string(SH4_LD) + " -Ttext=" + base + " -e 0 " + dir + "/snippets.o -o " + dir + "/snippets.elf"),
            0);
  ASSERT_EQ(run(std::string(SH4_OBJCOPY) + " -O binary " + dir + "/snippets.elf " + dir + "/snippets.bin"), 0);
  ASSERT_EQ(run(std::string(SH4_NM) + " " + dir + "/snippets.elf > " + dir + "/snippets.nm"), 0);
  {
    std::ifstream nm(dir + "/snippets.nm");
    std::string address, type, name;
    while (nm >> address >> type >> name) symbols[name] = uint32_t(std::stoul(address, nullptr, 16));
  }
  code = slurp(dir + "/snippets.bin");
  code.resize(code_size);
}

void run_under_qemu(const std::string& dir, uint32_t code_base, const std::vector<uint8_t>& code, uint32_t data_base,
                    const std::vector<uint8_t>& data, uint32_t pages, const std::vector<SnippetSeed>& seeds,
                    int timeout_seconds, size_t record, std::vector<uint8_t>& results) {
  std::vector<uint8_t> package;
  auto put32 = [&package](uint32_t v) {
    for (int i = 0; i < 4; i++) package.push_back(uint8_t(v >> (8 * i)));
  };
  for (const uint32_t v : {0x31534B56u, uint32_t(seeds.size()), code_base, uint32_t(code.size()), data_base,
                           uint32_t(data.size()), pages})
    put32(v);
  package.insert(package.end(), data.begin(), data.end());
  for (const SnippetSeed& seed : seeds) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&seed);
    package.insert(package.end(), bytes, bytes + sizeof(SnippetSeed));
  }
  package.insert(package.end(), code.begin(), code.end());
  {
    std::ofstream out(dir + "/package.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
  }
  const std::string timeout = timeout_seconds ? "timeout " + std::to_string(timeout_seconds) + " " : "";
  ASSERT_EQ(run(timeout + QEMU_SH4 + " " + QEMU_RUNNER + " < " + dir + "/package.bin > " + dir + "/results.bin"), 0);
  results = slurp(dir + "/results.bin");
  ASSERT_EQ(results.size(), record * seeds.size());
}
#endif

}  // namespace vesk::test
