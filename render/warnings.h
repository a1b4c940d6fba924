// The drawings' two ways of telling trouble: a warning told once per text,
// and the end of the process for what a drawing cannot go on from.
#pragma once

namespace vesk {

// "ERROR: " and the text (at most 512 bytes) on the standard error stream,
// once per text in the process.
void warn_once(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "renderer: <text>" on the standard error stream, then the process ends.
[[noreturn]] void renderer_fatal(const char* text);

}  // namespace vesk
