// The IOP recompiler's execution provider. Stand-in: the IOP recompiler's issue replaces it.
#pragma once

#include "core/IOP/R3000A.h"

extern R3000Cpu iopRecompiler;
