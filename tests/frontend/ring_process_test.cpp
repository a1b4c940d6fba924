// Two cores in two processes linked in a ring on loopback: each a cabinet
// run by the test frontend in a folder of its own (ring_cabinet), its 68000
// sending a frame at every timer interrupt; after their frames and the
// unload each one's dumped record holds in its shared RAM a frame the other
// cabinet's 68000 sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/le_bytes.h"
#include "games/loading_test_util.h"
#include "io/net_test_util.h"

using namespace vesk::test;

namespace {

// A cabinet on `own`, its next on `next`, in `folder`; its output streams there.
pid_t start_cabinet(const std::filesystem::path& folder, uint16_t own, uint16_t next, const char* cabinet) {
  const std::string port = std::to_string(own), address = "127.0.0.1:" + std::to_string(next);
  const std::string out = (folder / "out.txt").string(), err = (folder / "err.txt").string();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(folder.c_str()) != 0) _exit(3);
  setenv("VESK_NETBD", "ring", 1);
  setenv("VESK_NETBD_PORT", port.c_str(), 1);
  setenv("VESK_NETBD_NEXT", address.c_str(), 1);
  setenv("VESK_NETBD_CABINET", cabinet, 1);
  setenv("VESK_DUMPS", "1", 1);
  unsetenv("VESK_NETBD_LISTEN");
  if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(3);
  execl(RING_CABINET, "ring_cabinet", "60", static_cast<char*>(nullptr));
  _exit(3);
}

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool linked_both_ways(const std::filesystem::path& folder) {
  const std::string out = text_of(folder / "out.txt");
  return out.find("network board: the previous cabinet is linked\n") != std::string::npos &&
         out.find("network board: linked to the next cabinet at ") != std::string::npos;
}

TEST(NetRing, TwoCoresInTwoProcesses) {
  Scratch scratch[2];
  const std::filesystem::path folder[2] = {scratch[0].path(), scratch[1].path()};
  const uint16_t port[2] = {free_port(), free_port()};
  pid_t pid[2];
  for (int i = 0; i < 2; ++i) pid[i] = start_cabinet(folder[i], port[i], port[1 - i], i ? "2" : "1");
  const bool linked = wait_until([&] { return linked_both_ways(folder[0]) && linked_both_ways(folder[1]); });
  for (int i = 0; i < 2; ++i) std::ofstream(folder[i] / "go") << "go\n";
  int status[2] = {-1, -1};
  // The cabinets run their frames and unload: a sanitizer build on a busy
  // machine takes several seconds a cabinet, so the end has a ceiling of its own.
  const bool ended = wait_until(
      [&] {
        for (int i = 0; i < 2; ++i)
          if (status[i] == -1 && waitpid(pid[i], &status[i], WNOHANG) == 0) status[i] = -1;
        return status[0] != -1 && status[1] != -1;
      },
      120 * 1000);
  for (int i = 0; i < 2; ++i)
    if (status[i] == -1) {
      kill(pid[i], SIGKILL);
      waitpid(pid[i], &status[i], 0);
    }
  ASSERT_TRUE(linked) << text_of(folder[0] / "out.txt") << text_of(folder[1] / "out.txt");
  ASSERT_TRUE(ended);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::filesystem::path& f = folder[i];
    EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << text_of(f / "err.txt");
    const Bytes dump = read_bytes(f / "bootrom-netbd.bin");
    ASSERT_EQ(dump.size(), 197272u);
    EXPECT_EQ(dump[197266], 1);  // running
    // Frames counted by its 68000 (local 7000, big-endian), and the last in
    // its shared half 0 at 0x1000: the other's "RING", its number, its bytes.
    const uint8_t* local = dump.data() + 84;
    EXPECT_GT(local[0x7000] << 8 | local[0x7001], 0);
    const uint8_t* got = dump.data() + 65620 + 0x1000;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 4), "RING");
    EXPECT_GT(got[4] << 8 | got[5], 0);
    for (int k = 6; k < 16; ++k) EXPECT_EQ(got[k], 0xA0 + k);
  }
}

}  // namespace
