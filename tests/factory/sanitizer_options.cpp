// The address sanitizer's settings for the presets' program, read by its
// runtime at start (ASAN_OPTIONS still overrides them).
//
// The picture cases spend nearly all their time in the software GL driver's
// compiled passes, which allocate a page-aligned block for every few
// invocations. Behind the default 256 MiB quarantine each block comes from
// fresh pages, and a liquid world's frames cost twice the processor time
// they cost behind 32 MiB. A block freed by the code under test still stays
// out of use for the next 32 MiB of frees; the same renderer and player run
// behind the default quarantine in the visual and engine tests.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }
