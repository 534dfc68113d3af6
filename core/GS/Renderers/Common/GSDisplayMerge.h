// GSDisplayMerge: what the display merge draws, read once from PMODE and EXTBUF and from which of
// the three merge sources (circuit 1, circuit 2, feedback buffer) exist. Every back end draws the
// merge from this, so they agree on which circuit lands where and what the write-back takes.
#pragma once

#include <array>
#include <cstdint>

class GSTexture;

struct GSDisplayMerge
{
	// Circuit 1 is drawn over what lies below (when its texture has contents).
	bool circuit1 = false;
	// Circuit 2 is drawn over the background colour (when its texture has contents).
	bool circuit2 = false;
	// The destination rectangle circuit 2 is drawn into: 2 (the feedback rectangle) when the
	// background is selected and circuit 2 only feeds the write-back, else 1.
	uint32_t circuit2_rect = 1;
	// Circuit 1 blends with the constant alpha (PMODE.ALP, the background colour's alpha byte);
	// otherwise with its own pixel alpha, where 0x80 is opaque.
	bool constant_alpha = false;
	// The write-back (feedback) buffer takes circuit 2's output (EXTBUF.FBIN 1) ...
	bool feedback_write_2 = false;
	// ... or the merged output (EXTBUF.FBIN 0).
	bool feedback_write_1 = false;
	// After circuit 2's write-back the background colour replaces it (PMODE.SLBG).
	bool background_after_feedback = false;
	// The YUV conversion of the write-back: EXTBUF.EMODA and EXTBUF.EMODC.
	uint32_t emoda = 0;
	uint32_t emodc = 0;

	// The sources are circuit 1, circuit 2 and the feedback buffer; each may be null.
	static GSDisplayMerge Decode(const std::array<GSTexture*, 3>& sources, uint64_t PMODE, uint64_t EXTBUF);

	bool operator==(const GSDisplayMerge&) const = default;
};
