// The IPU's decoding commands on the MPEG macroblock layer: VDEC and FDEC hand single codes to
// the EE, IDEC decodes a run of intra macroblocks to RGB, BDEC one macroblock to 16-bit samples.
// Each is a step function of the command machine: true when the command is complete.
#pragma once

#include <cstdint>

// Macroblock modes for the decoder's picture coding type; 0 for an invalid code.
int32_t ipuGetMacroblockModes();

bool ipuRunVdec();
bool ipuRunFdec();
bool ipuRunIdec();
bool ipuRunBdec();

// VDEC entries counted for film detection.
extern int32_t ipuVdecCount;

// Forgets the per-command flags kept outside the saved state (output delays, skip count).
void ipuResetMpegFlags();
