/*
 * Provides the single, constant-initialized settings object that all callers share.
 */
#include "IgcIo/IgcIoSettings.h"

namespace {
constinit IgcIoSettings gSettings;
}

IgcIoSettings& IgcIoSettings::instance() noexcept { return gSettings; }
