// The process-wide told-once registry: a board meets the same unemulated
// register or unanswered access again and again, so each report is told once.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vesk {

// True only the first time these `length` bytes of text are asked for in the
// process, and only for the first 8 distinct texts under one key (the address
// of the format that made them). Thread-safe; never held across output.
bool tell_once(const void* key, size_t length, const char* text);

// Formats into 512 bytes (longer texts are cut) and writes the text to the
// stream unchanged when tell_once(format, its length, it) answers true.
void print_once(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vesk
