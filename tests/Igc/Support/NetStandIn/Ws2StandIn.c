/* A stand-in for the sockets library "WS2_32.DLL" (libWS2_32.so), for the
   sockets binding tests: the start-up and clean-up entries do what the
   test's control record says and log each step; the other entries exist and
   do nothing. Built without "WSASendTo" for the failed-lookup case. */

#include <string.h>

struct PictavoNetStandIn {
  int startupResult;               /* returned by WSAStartup */
  unsigned short reportedVersion;  /* written into the start-up record */
  unsigned short requestedVersion; /* the version the last start-up asked for */
  int cleanupResult;               /* returned by WSACleanup */
  int startups;
  int cleanups;
  char log[512]; /* the steps, each followed by a blank */
};

static struct PictavoNetStandIn state = {0, 0x0202, 0, 0, 0, 0, ""};

struct PictavoNetStandIn* pictavoNetStandIn(void) {
  return &state;
}

void pictavoNetStandInLog(const char* step) {
  size_t used = strlen(state.log);
  size_t n = strlen(step);
  if (used + n + 2 > sizeof state.log) return;
  memcpy(state.log + used, step, n);
  state.log[used + n] = ' ';
  state.log[used + n + 1] = 0;
}

int WSAStartup(unsigned short version, unsigned short* data) {
  ++state.startups;
  state.requestedVersion = version;
  pictavoNetStandInLog("startup");
  if (state.startupResult != 0) return state.startupResult;
  data[0] = state.reportedVersion;
  data[1] = state.reportedVersion;
  return 0;
}

int WSACleanup(void) {
  ++state.cleanups;
  pictavoNetStandInLog("cleanup");
  return state.cleanupResult;
}

#define PICTAVO_NET_ENTRY(name) \
  void name(void) {}

PICTAVO_NET_ENTRY(bind)
PICTAVO_NET_ENTRY(closesocket)
PICTAVO_NET_ENTRY(connect)
PICTAVO_NET_ENTRY(getpeername)
PICTAVO_NET_ENTRY(getsockname)
PICTAVO_NET_ENTRY(getsockopt)
PICTAVO_NET_ENTRY(htonl)
PICTAVO_NET_ENTRY(htons)
PICTAVO_NET_ENTRY(inet_addr)
PICTAVO_NET_ENTRY(inet_ntoa)
PICTAVO_NET_ENTRY(listen)
PICTAVO_NET_ENTRY(ntohl)
PICTAVO_NET_ENTRY(ntohs)
PICTAVO_NET_ENTRY(recv)
PICTAVO_NET_ENTRY(recvfrom)
PICTAVO_NET_ENTRY(send)
PICTAVO_NET_ENTRY(sendto)
PICTAVO_NET_ENTRY(setsockopt)
PICTAVO_NET_ENTRY(shutdown)
PICTAVO_NET_ENTRY(socket)
PICTAVO_NET_ENTRY(gethostbyaddr)
PICTAVO_NET_ENTRY(gethostbyname)
PICTAVO_NET_ENTRY(gethostname)
PICTAVO_NET_ENTRY(getservbyport)
PICTAVO_NET_ENTRY(getservbyname)
PICTAVO_NET_ENTRY(getprotobynumber)
PICTAVO_NET_ENTRY(getprotobyname)
PICTAVO_NET_ENTRY(WSAGetLastError)
PICTAVO_NET_ENTRY(WSARecvFrom)
#ifndef PICTAVO_NET_WITHOUT_WSASENDTO
PICTAVO_NET_ENTRY(WSASendTo)
#endif
