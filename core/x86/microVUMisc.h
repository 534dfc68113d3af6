// Emit helpers of the vector-unit recompiler that the VIF unpack code shares: merging and storing
// selected lanes of an XMM register. Lane masks name x = 8, y = 4, z = 2, w = 1.
#pragma once

#include "common/emitter/x86emitter.h"

// Copies the masked lanes of src into dest and keeps dest's other lanes. Emits nothing for mask 0
// or when both are the same register.
void mVUMergeMasked(const x86Emitter::RegOperand& dest, const x86Emitter::RegOperand& src, int xyzw);

// Stores the masked lanes of reg into the 16-byte-aligned quadword at mem; the other 32-bit words
// of memory are left as they are. The register is not changed.
void mVUStoreMasked(const x86Emitter::RegOperand& reg, const x86Emitter::IndirectOperand& mem, int xyzw);
