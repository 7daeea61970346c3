/* A stand-in for the tile-tracking library: records every call it gets, in
   order, and lets a test look at the tile while an event is being posted. */

#include <pthread.h>
#include <string.h>

#define STANDIN_EXPORT __attribute__((visibility("default")))
#define STANDIN_MAX 256

/* event is -1 for calls that carry none, and bounds is all zero except for CreateView. */
typedef struct {
  int kind; /* 0 CreateView, 1 DestroyState, 2 PostEvent, 3 InvertView */
  int event;
  const void* object;
  int bounds[4];
} StandInCall;

/* Guards gCalls and gCount, which change together: entries below gCount are complete whenever the
   lock is free. */
static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static StandInCall gCalls[STANDIN_MAX];
static int gCount;
static void (*gProbe)(const void* tile);

static void record(int kind, int event, const void* object, const int* bounds) {
  pthread_mutex_lock(&gLock);
  /* Once 256 calls are held, later ones are dropped and the count stays at 256. */
  if (gCount < STANDIN_MAX) {
    StandInCall* c = &gCalls[gCount++];
    c->kind = kind;
    c->event = event;
    c->object = object;
    if (bounds)
      memcpy(c->bounds, bounds, sizeof c->bounds);
    else
      memset(c->bounds, 0, sizeof c->bounds);
  }
  pthread_mutex_unlock(&gLock);
}

/* bounds is read as four ints in memory order, so a rect made as (1, 2, 300, 200) is recorded as
   1, 2, 300, 200. */
STANDIN_EXPORT int PanewatchCreateView(const void* state, const void* bounds) {
  record(0, -1, state, (const int*)bounds);
  return 1;
}

STANDIN_EXPORT int PanewatchDestroyState(const void* state) {
  record(1, -1, state, 0);
  return 1;
}

STANDIN_EXPORT int PanewatchPostEvent(int event, const void* tile) {
  /* Runs on the posting thread before the call is recorded and outside gLock, so a probe may read
     the log without deadlock. */
  if (gProbe) gProbe(tile);
  record(2, event, tile, 0);
  return 1;
}

STANDIN_EXPORT int PanewatchInvertView(const void* state) {
  record(3, -1, state, 0);
  return 1;
}

/* Test access. */
STANDIN_EXPORT int panewatchStandInCount(void) {
  pthread_mutex_lock(&gLock);
  int n = gCount;
  pthread_mutex_unlock(&gLock);
  return n;
}

/* i must be below the count, and bounds needs room for four ints. */
STANDIN_EXPORT void panewatchStandInCall(int i, int* kind, int* event, const void** object, int* bounds) {
  pthread_mutex_lock(&gLock);
  *kind = gCalls[i].kind;
  *event = gCalls[i].event;
  *object = gCalls[i].object;
  memcpy(bounds, gCalls[i].bounds, sizeof gCalls[i].bounds);
  pthread_mutex_unlock(&gLock);
}

/* Null turns the probe off. */
STANDIN_EXPORT void panewatchStandInProbe(void (*probe)(const void* tile)) { gProbe = probe; }
