// The qemu-sh4 side of the snippet tests: the pages of snippets assembled by
// binutils, the package for tests/sh4/qemu/runner.c and the run under qemu.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

// The runner's seed record: PC, R0-R15, PR, SR, GBR, MACH, MACL.
struct SnippetSeed {
  uint32_t pc, r[16], pr, sr, gbr, mach, macl;
};
static_assert(sizeof(SnippetSeed) == 22 * 4);

// The runner's probe for Q and M, at the start of the first page.
inline constexpr const char* runner_probe = "\t.text\n\tclrt\n\tdiv1 r1,r0\n\tbra H0\n\tnop\n";

// A fresh directory "/tmp/<prefix>XXXXXX", or "" when none can be made.
std::string make_temp_dir(const char* prefix);
int run(const std::string& command);
std::vector<uint8_t> slurp(const std::string& path);

// The hole behind code page `page`: its label H<page> at the page's second 4 KB.
std::string page_hole(uint32_t page);
// Ends the last page (`page`) of the text; returns the size of the code.
uint32_t close_pages(std::string& text, uint32_t page);

// Assembles, links at `code_base` and dumps `text` in `dir`; the code comes
// back padded to `code_size`, with the symbols of the link. Fatal failures
// are recorded by the assertions inside.
void assemble_snippets(const std::string& dir, const std::string& text, uint32_t code_base, uint32_t code_size,
                       std::vector<uint8_t>& code, std::map<std::string, uint32_t>& symbols);

// The package (header, data, seeds, code) run under qemu-sh4 through the
// runner, `timeout_seconds` at most when not 0; `results` holds one record
// of `record` bytes for each seed.
void run_under_qemu(const std::string& dir, uint32_t code_base, const std::vector<uint8_t>& code, uint32_t data_base,
                    const std::vector<uint8_t>& data, uint32_t pages, const std::vector<SnippetSeed>& seeds,
                    int timeout_seconds, size_t record, std::vector<uint8_t>& results);

}  // namespace vesk::test
