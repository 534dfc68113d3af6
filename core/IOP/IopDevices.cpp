// The IOP's table of device entry points, each answering as an absent device until installed.

#include "core/IOP/IopDevices.h"

IopDeviceHooks iopDevices;
