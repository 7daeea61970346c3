/* A stand-in for the statistics-window library: its three entry points
   count their calls; a watch tells when the library is unloaded. */

static int shows = 0;
static int props = 0;
static int destroys = 0;
static int* unloadFlag = 0;

void showWindow(void) { ++shows; }
void showProps(void) { ++props; }
void destroyWindow(void) { ++destroys; }

/* Calls of showWindow, showProps and destroyWindow, by index 0, 1, 2. */
int gaugeviewStandInCalls(int entry) { return entry == 0 ? shows : entry == 1 ? props : destroys; }

void gaugeviewStandInWatch(int* flag) { unloadFlag = flag; }

__attribute__((destructor)) static void standInUnloaded(void) {
  if (unloadFlag) *unloadFlag = 1;
}
