// A host application without a display procedure.
extern "C" __attribute__((visibility("default"))) int blank_other(void) { return 0; }
