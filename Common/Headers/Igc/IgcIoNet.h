#pragma once
// The sockets binding behind the I/O layer's network switch: the sockets
// libraries bound by name at run time. Nothing turns the switch on, and the
// libraries do not exist on this platform, so binding raises IgcEx_Module.

#include "Igc/IgcModule.h"

// The record the sockets start-up fills; its first field is the version
// the library gives.
struct IgcIoNetStartupData {
  unsigned short version;
  unsigned short highVersion;
  unsigned char rest[508];
};

// An entry point of the sockets libraries; nothing calls them.
using IgcIoNetProc = void (*)();

// "WS2_32.DLL": started up at version 2.2 and cleaned up at destruction.
class IgcIoNetNt : public IgcModule {
 public:
  static constexpr int kProcCount = 30;
  // The entry points after "WSAStartup" and "WSACleanup", in binding order.
  static const char* const kProcNames[kProcCount];

  // Loads the library, resolves "WSAStartup" and "WSACleanup", starts at
  // version 0x0202 (a non-zero result raises IgcEx_System with the last
  // error; another version cleans up and raises IgcEx_System 5), then
  // resolves the thirty other entries (a missing one cleans up and raises).
  IgcIoNetNt();
  // Cleans up; a failed clean-up posts an IgcEx_System warning.
  ~IgcIoNetNt() override;

  IgcIoNetProc proc(int index) const noexcept { return index >= 0 && index < kProcCount ? procs_[index] : nullptr; }

 private:
  using Startup = int (*)(unsigned short version, IgcIoNetStartupData* data);
  using Cleanup = int (*)();

  Startup wsaStartup_ = nullptr;
  Cleanup wsaCleanup_ = nullptr;
  IgcIoNetProc procs_[kProcCount] = {};
};

// "MSWSOCK.DLL" with "AcceptEx", "TransmitFile" and "GetAcceptExSockaddrs".
class IgcIoNetNtMs : public IgcModule {
 public:
  static constexpr int kProcCount = 3;
  static const char* const kProcNames[kProcCount];

  IgcIoNetNtMs();

  IgcIoNetProc proc(int index) const noexcept { return index >= 0 && index < kProcCount ? procs_[index] : nullptr; }

 private:
  IgcIoNetProc procs_[kProcCount] = {};
};

// The I/O layer's start and stop, under its start-and-stop lock. With the
// network switch on, start binds IgcIoNetNt, then IgcIoNetNtMs; a failure
// undoes what was bound and leaves by its exception. Stop releases them in
// the reverse order. With the switch off both do nothing.
void IgcIoNetStart(bool networkOn);
void IgcIoNetStop() noexcept;
// The bound libraries, null while not bound.
IgcIoNetNt* IgcIoNetLibrary() noexcept;
IgcIoNetNtMs* IgcIoNetMsLibrary() noexcept;
