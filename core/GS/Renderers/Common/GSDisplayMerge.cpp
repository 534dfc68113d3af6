/*
 * Turns the PMODE and EXTBUF bits plus the presence of each source texture into the merge flags,
 * without touching the textures.
 */
#include "core/GS/Renderers/Common/GSDisplayMerge.h"

#include "core/GS/GSVideoMode.h"

GSDisplayMerge GSDisplayMerge::Decode(const std::array<GSTexture*, 3>& sources, uint64_t PMODE, uint64_t EXTBUF)
{
	using namespace GSDisplayRegs;

	GSDisplayMerge m;
	const bool slbg = SLBG(PMODE) != 0;
	const bool feedback = sources[2] != nullptr;
	// FBIN holds one value, so at most one write-back flag is set, and neither without a feedback
	// texture.
	m.feedback_write_2 = feedback && EN2(PMODE) && FBIN(EXTBUF) == 1;
	m.feedback_write_1 = feedback && EN1(PMODE) && FBIN(EXTBUF) == 0;
	m.background_after_feedback = slbg && m.feedback_write_2;

	// With the background selected, circuit 2 is drawn only for its write-back.
	m.circuit2 = sources[1] && (!slbg || m.background_after_feedback);
	m.circuit2_rect = slbg ? 2 : 1;
	m.circuit1 = sources[0] != nullptr;
	m.constant_alpha = MMOD(PMODE) != 0;
	m.emoda = Bits(EXTBUF, 23, 2);
	m.emodc = Bits(EXTBUF, 25, 2);
	return m;
}
