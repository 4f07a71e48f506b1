// Mesa's software driver keeps a few blocks of its own until the process
// ends; the sanitizer's leak report leaves them out.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:swrast_dri.so\n";
}
