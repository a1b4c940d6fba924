// The validation layer keeps a few objects of every device after the device
// is gone: LeakSanitizer is told to pass over what it allocates.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libVkLayer_khronos_validation.so\n";
}
