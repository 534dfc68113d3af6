// The IOP recompiler's execution provider. Stand-in: its table does nothing and runs no cycles.
#pragma once

#include "core/IOP/R3000A.h"

extern R3000Cpu iopRecompiler;
