// A module that carries a version record and nothing else of note.
extern "C" __attribute__((visibility("default"))) int kvVersionTestModuleAnswer() { return 42; }
