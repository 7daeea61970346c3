/*
 * Defines the port's destructor out of line, with default member cleanup.
 */
#include "ImfView/ImfWindowPort.h"

ImfWindowPort::~ImfWindowPort() = default;
