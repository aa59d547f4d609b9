// The sanitizer defaults of every fuzz target; options given in the
// environment still win. AddressSanitizer keeps 256 MB of freed memory from
// reuse, which a fuzz target frees every few thousand runs, so it touched
// fresh pages all the time: on a loaded machine that made runs up to four
// times slower. 32 MB still holds the frees of a hundred runs and more, and a
// use after free in a parser falls within one run.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}
