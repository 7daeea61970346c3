/* A stand-in for "MSWSOCK.DLL" (libMSWSOCK.so), for the sockets binding
   tests: logs its loading and unloading in the "WS2_32.DLL" stand-in's log.
   Built without "TransmitFile" for the failed-lookup case. */

void pictavoNetStandInLog(const char* step);

__attribute__((constructor)) static void loaded(void) { pictavoNetStandInLog("ms-load"); }
__attribute__((destructor)) static void unloaded(void) { pictavoNetStandInLog("ms-unload"); }

void AcceptEx(void) {}
#ifndef PICTAVO_NET_WITHOUT_TRANSMITFILE
void TransmitFile(void) {}
#endif
void GetAcceptExSockaddrs(void) {}
