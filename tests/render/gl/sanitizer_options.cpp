// The driver's worker threads leave dynamic TLS entries that LeakSanitizer's
// record of them gets wrong (its tracer then faults at exit): it does not
// follow __tls_get_addr here.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
