// The EE recompiler's execution provider. Stand-in: there is no EE recompiler behind it.
#pragma once

#include "core/EE/interpreter/R5900.h"

// The recompiler's table. Stand-in: nothing is translated yet, so its Execute stops the VM.
extern R5900Cpu eeRecompilerCpu;
