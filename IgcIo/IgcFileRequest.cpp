/*
 * Uses the end of a file request as the cue to start queued ones.
 */
#include "IgcIo/IgcFileRequest.h"

#include "IgcIo/IgcIoDeviceFile.h"

void IgcFileRequest::completed() { IgcIoDeviceFile::startQueued(); }
