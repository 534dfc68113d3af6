// The IOP console: the log source through which all text the guest prints on the IOP side reaches
// the log, and the capture of the PS1 BIOS character-output calls, which folds repeated lines.
#pragma once

#include "core/TraceLog.h"

inline VmConsoleLogSource& IOPout = TraceLog::IOPConsole;

// Called at the start of an interpreted block that begins at a PS1 BIOS call vector (0xA0, 0xB0,
// 0xC0) in PS1 mode. Never alters guest state.
void psxBiosConsoleCapture();
// Emits the complete lines of the pending text; with final set, a line without newline too and the
// pending repeat count.
void psxBiosConsoleFlush(bool final);
void psxBiosConsoleReset();
