/* A small outside library for the module tests: two entry points and a
   watch that tells when the library is unloaded. */

static int* unloadFlag = 0;

int pictavoStandInAnswer(void) { return 42; }

void pictavoStandInWatch(int* flag) { unloadFlag = flag; }

__attribute__((destructor)) static void standInUnloaded(void) {
  if (unloadFlag) *unloadFlag = 1;
}
