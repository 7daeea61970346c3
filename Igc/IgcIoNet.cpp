/*
 * Loads the two Winsock libraries at run time and keeps one object for each of them for the whole
 * process. IgcIoNetStart builds both objects and publishes them in two globals, which the accessor
 * functions return until IgcIoNetStop clears and releases them. Each constructor fills a table of
 * entry points from its name list, so a finished object has a full table. The globals carry no
 * lock, so the caller has to keep start and stop apart from each other and from users of the
 * accessors.
 */
#include "Igc/IgcIoNet.h"

#include "Igc/IgcExceptionQueue.h"
#include "Igc/IgcSysErrno.h"
#include "Platform/PlatError.h"

namespace {

IgcIoNetNt* gNet = nullptr;
IgcIoNetNtMs* gNetMs = nullptr;

}  // namespace

// The position of a name is its index in procs_, so inserting or moving a name shifts the entry
// points behind it.
const char* const IgcIoNetNt::kProcNames[kProcCount] = {
    "bind",           "closesocket",
    "connect",        "getpeername",
    "getsockname",    "getsockopt",
    "htonl",          "htons",
    "inet_addr",      "inet_ntoa",
    "listen",         "ntohl",
    "ntohs",          "recv",
    "recvfrom",       "send",
    "sendto",         "setsockopt",
    "shutdown",       "socket",
    "gethostbyaddr",  "gethostbyname",
    "gethostname",    "getservbyport",
    "getservbyname",  "getprotobynumber",
    "getprotobyname", "WSAGetLastError",
    "WSARecvFrom",    "WSASendTo",
};

const char* const IgcIoNetNtMs::kProcNames[kProcCount] = {"AcceptEx", "TransmitFile", "GetAcceptExSockaddrs"};

IgcIoNetNt::IgcIoNetNt() : IgcModule("WS2_32.DLL", 0) {
  wsaStartup_ = entry<Startup>("WSAStartup");
  wsaCleanup_ = entry<Cleanup>("WSACleanup");
  IgcIoNetStartupData data{};
  if (wsaStartup_(0x0202, &data) != 0) throw new IgcEx_System(IgcSysErrno::last(), IgcNewWhere("IgcIoNet", __LINE__));
  // WSAStartup can succeed and still offer a lower version than 2.2, so the start-up has to be
  // balanced before throwing.
  if (data.version != 0x0202) {
    wsaCleanup_();
    throw new IgcEx_System(IgcSysErrno(Plat::kErrorAccessDenied), IgcNewWhere("IgcIoNet", __LINE__));
  }
  try {
    for (int i = 0; i < kProcCount; ++i) procs_[i] = entry<IgcIoNetProc>(kProcNames[i]);
  } catch (...) {
    // The destructor does not run for a failed construction: undo the start-up here.
    wsaCleanup_();
    throw;
  }
}

IgcIoNetNt::~IgcIoNetNt() {
  if (wsaCleanup_() == -1) IgcPostWarning(new IgcEx_System(IgcSysErrno::last(), IgcNewWhere("IgcIoNet", __LINE__)));
}

IgcIoNetNtMs::IgcIoNetNtMs() : IgcModule("MSWSOCK.DLL", 0) {
  for (int i = 0; i < kProcCount; ++i) procs_[i] = entry<IgcIoNetProc>(kProcNames[i]);
}

void IgcIoNetStart(bool networkOn) {
  if (!networkOn || gNet) return;
  IgcSmartPointer<IgcIoNetNt> net(new IgcIoNetNt());
  IgcSmartPointer<IgcIoNetNtMs> netMs(new IgcIoNetNtMs());  // on failure net is released
  // Published only after both constructions succeeded, so the globals are set together or not at
  // all.
  gNet = net.detach();
  gNetMs = netMs.detach();
}

void IgcIoNetStop() noexcept {
  if (IgcIoNetNtMs* ms = gNetMs) {
    gNetMs = nullptr;
    ms->release();
  }
  if (IgcIoNetNt* net = gNet) {
    gNet = nullptr;
    net->release();
  }
}

IgcIoNetNt* IgcIoNetLibrary() noexcept { return gNet; }
IgcIoNetNtMs* IgcIoNetMsLibrary() noexcept { return gNetMs; }
