// The list of the mesh program keys a game set has used, kept next to its
// program cache so that the next run prepares them before the first frame:
// "vesk mesh programs 1\n", then one "%016lx\n" key a line.
#pragma once

#include <cstdio>
#include <string>

namespace vesk {

// Opens the list to append keys: a list of this form is kept, anything else
// is started again with the header. Null when the file cannot be opened.
FILE* open_program_list_file(const std::string& path);
// The same for a list whose first line is `header` (the Neon 250 keys).
FILE* open_program_list_file(const std::string& path, const char* header);

}  // namespace vesk
