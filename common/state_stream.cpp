#include "common/state_stream.h"

#include <sys/stat.h>

#include <cstring>

namespace vesk {

void state_header(uint8_t out[state_header_size]) {
  char text[state_header_size + 1] = {};
  std::snprintf(text, sizeof text, "vesk state %08X\n", 16u);
  std::memcpy(out, text, state_header_size);
}

StateStream::~StateStream() {
  if (file) fclose(file);
}

bool StateStream::write(const void* data, uint32_t size) {
  if (!file || mode != writing) return false;
  if (fwrite(&size, 1, 4, file) != 4) return false;
  // An empty item may come with a null pointer, which fwrite and fread must not see.
  if (size != 0 && fwrite(data, 1, size, file) != size) return false;
  return ferror(file) == 0;
}

bool StateStream::read(void* buffer, uint32_t size) {
  if (!file || mode != reading) return false;
  uint32_t stored = 0;
  if (fread(&stored, 1, 4, file) != 4 || stored != size) {
    fprintf(stderr, "ERROR: state: item of another size, made by another build?\n");
    return false;
  }
  // A body cut short by the end of the file fails before anything reaches the buffer.
  struct stat info;
  const off_t at = ftello(file);
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && at >= 0 && info.st_size - at < off_t(size))
    return false;
  if (size != 0 && fread(buffer, 1, size, file) != size) return false;
  return ferror(file) == 0;
}

uint32_t StateStream::next_size() {
  if (!file || mode != reading) return 0;
  const long at = ftell(file);
  if (at < 0) return 0;
  uint32_t size = 0;
  if (fread(&size, 1, 4, file) != 4) size = 0;
  if (fseek(file, at, SEEK_SET) != 0) return 0;
  return size;
}

bool StateStream::skip() {
  if (!file || mode != reading) return false;
  uint32_t size = 0;
  if (fread(&size, 1, 4, file) != 4) return false;
  return fseeko(file, static_cast<off_t>(size), SEEK_CUR) == 0;
}

}  // namespace vesk
