// The host's clock as the devices that run on real time report it.
#pragma once

#include "pc/device.h"

namespace kelpin {

// The local time of day, to the hundredth of a second (the random seed's source).
TimeOfDay HostTimeOfDay();

}  // namespace kelpin
