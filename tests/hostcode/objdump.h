// Disassembly of emitted code by binutils' objdump, the independent reference the
// emitter's tests compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// Each chunk disassembled on its own at address 0 (Intel syntax, one objdump run
// for all chunks): its instructions joined by "; ", blanks squeezed, e.g.
// "push rbx; mov eax,DWORD PTR [rbx+0x10]". An empty string when objdump failed.
std::vector<std::string> objdump_x86_64(const std::vector<std::vector<uint8_t>>& chunks);

}  // namespace vesk::test
