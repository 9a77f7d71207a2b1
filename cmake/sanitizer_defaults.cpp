// Compiled into every program of the address-sanitizer build (CLIPMERE_SANITIZE): the runtime's
// defaults, which ASAN_OPTIONS still overrides.
//
// intercept_tls_get_addr=0: the runtime's record of the TLS blocks of libraries opened at run
// time (libjpeg's, through Qt's image plug-in) is left out of the leak check. The runtime finds
// a block's bounds by guessing how glibc allocated it, and for a block that starts 16 bytes past
// a page boundary it reads a header of an old glibc layout from the 16 bytes before it. glibc
// 2.36 allocates these blocks with malloc, so the guess reads a neighbouring heap block and
// records a range such as 0x971 + 32 GB; the leak check at exit then crashes scanning it
// ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error") after every test of
// the program passed. Nothing is lost: such a block is itself a heap block that the thread's
// vector of TLS blocks points to, so the leak check still sees what it points to.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
