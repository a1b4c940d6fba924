/*
 * Turns byte chunks into instruction text by writing each to its own file in a private temporary
 * folder, running objdump once over them and sorting its output lines back by file name. Result i
 * belongs to chunk i, and the files and folder are removed before returning.
 */
#include "hostcode/objdump.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vesk::test {

namespace {

// Stops at the newline and turns each run of blanks into one space, so objdump's column padding
// does not matter.
std::string squeeze(const char* text) {
  std::string out;
  for (const char* p = text; *p && *p != '\n'; p++) {
    bool blank = *p == ' ' || *p == '\t';
    if (blank && (out.empty() || out.back() == ' '))
      continue;
    out += blank ? ' ' : *p;
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

}  // namespace

std::vector<std::string> objdump_x86_64(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<std::string> texts(chunks.size());
  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/vesk-objdump-XXXXXX";
  // mkdtemp replaces the X's in place, hence the writable data(). On failure the caller gets one
  // empty text per chunk.
  if (!mkdtemp(folder.data()))
    return texts;
  std::vector<std::string> files;
  std::string command = "objdump -D -b binary -mi386:x86-64 -M intel --no-show-raw-insn";
  for (size_t i = 0; i < chunks.size(); i++) {
    files.push_back(folder + "/" + std::to_string(i) + ".bin");
    if (FILE* f = fopen(files.back().c_str(), "wb")) {
      fwrite(chunks[i].data(), 1, chunks[i].size(), f);
      fclose(f);
    }
    command += " " + files.back();
  }
  if (FILE* out = popen((command + " 2>&1").c_str(), "r")) {
    // Each file's part opens with "<path>:     file format binary"; instruction
    // lines are "<hex address>:\t<instruction>".
    int chunk = -1;
    char line[512];
    while (fgets(line, sizeof line, out)) {
      if (strstr(line, "file format")) {
        // A heading selects the chunk that later lines belong to.
        std::string path(line, strcspn(line, ":"));
        for (size_t i = 0; i < files.size(); i++)
          if (files[i] == path)
            chunk = static_cast<int>(i);
        continue;
      }
      char* tab = strchr(line, '\t');
      // Instruction lines have a colon right before their first tab; headings, blank lines and
      // messages do not.
      if (chunk < 0 || !tab || tab == line || tab[-1] != ':')
        continue;
      std::string& text = texts[chunk];
      if (!text.empty())
        text += "; ";
      text += squeeze(tab + 1);
    }
    pclose(out);
  }
  for (const std::string& f : files)
    unlink(f.c_str());
  rmdir(folder.c_str());
  return texts;
}

}  // namespace vesk::test
