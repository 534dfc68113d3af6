// Fast boot: the BIOS loader is steered to start the game's ELF instead of the console's menu, and the
// configured launch arguments reach the game as if typed on its command line. The interpreter calls
// the two hooks at the loader's entry points while the BIOS boots.
#pragma once

#include <cstdint>

// Guest address of the loader's "rom0:OSDSYS" text once found (0 after cpuReset).
extern uint32_t osdsysStringAddress;

static constexpr uint32_t LAUNCH_ARGUMENTS_MAX = 16;
// Guest addresses of the arguments ParseArgumentString found.
extern uint32_t launchArgumentTable[LAUNCH_ARGUMENTS_MAX];

// Whether the BIOS already holds the first and the second OSD configuration block.
extern bool osdConfigKnown1;
extern bool osdConfigKnown2;

// Splits the guest text at address in place at its spaces; the argument addresses go to
// launchArgumentTable. Returns their number (at most 16).
uint32_t ParseArgumentString(uint32_t address);

// At the loader's main routine (argc in a0, argv in a1).
void eeloadHook();
// Where the loader is about to start the ELF named at osdsysStringAddress.
void eeloadHook2();
