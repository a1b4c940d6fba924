/*
 * Runs a command through the shell with both output streams sent to fresh temporary files, then
 * reads them back and deletes them.
 */
#include "sh4/sh4run_output.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string temp_path(const char* prefix, const char* tag) {
  std::string path = std::string("/tmp/") + prefix + tag + "-XXXXXX";
  // mkstemp fills in the X's in place and creates the file, which reserves the name after the
  // descriptor is closed.
  const int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}

Sh4RunOutput run_sh4run(const char* tool, const std::vector<std::string>& args, const char* prefix) {
  const std::string out_path = temp_path(prefix, "out"), err_path = temp_path(prefix, "err");
  std::string command = tool;
  for (const std::string& a : args) command += " '" + a + "'";
  command += " > " + out_path + " 2> " + err_path;
  Sh4RunOutput o;
  const int status = std::system(command.c_str());
  // An exit code of 3 stays 3; death by signal 6 gives 134.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = slurp(out_path);
  o.err = slurp(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return o;
}

}  // namespace vesk::test
