// The R5900's system coprocessor: COP0 register moves with their side effects (Count, the performance
// counters, Status and Config) and the 48-entry TLB, whose writes are reflected at once into the
// virtual TLB page by page.
#pragma once

#include "core/R5900.h"

#include <cstdint>

void cpuMapTlbEntry(const R5900TlbEntry& entry);
void cpuUnmapTlbEntry(const R5900TlbEntry& entry);
// Stores the COP0 TLB registers into eeTlb[index], updates eeCachedTlbs and maps the entry.
void cpuWriteTlbEntry(uint32_t index);

void cpuUpdatePerfCounters();
void cpuWriteStatus(uint32_t value);
void cpuWriteConfig(uint32_t value);
void cpuWarnPerfEventModes();

// After a saved state replaced eeTlb and eeCachedTlbs: unmaps the old contents and maps the new of
// every entry that changed. Returns false when the loaded cached-TLB list is impossible (more than 48
// elements); the list is then rebuilt from the loaded TLB.
[[nodiscard]] bool cpuRemapTlbAfterLoad(const R5900TlbEntry (&old_entries)[R5900_TLB_ENTRIES]);
