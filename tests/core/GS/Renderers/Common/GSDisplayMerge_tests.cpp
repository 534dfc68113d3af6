// The one reading of PMODE and EXTBUF that every device's display merge draws from.

#include "core/GS/Renderers/Common/GSDisplayMerge.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
	constexpr uint64_t EN1 = 1 << 0;
	constexpr uint64_t EN2 = 1 << 1;
	constexpr uint64_t MMOD = 1 << 5;
	constexpr uint64_t AMOD = 1 << 6;
	constexpr uint64_t SLBG = 1 << 7;
	// Fills the whole eight-bit field at bits 8 to 15. No alpha value is compared in this test,
	// only the constant_alpha flag that MMOD selects.
	constexpr uint64_t ALP_FF = 0xFFull << 8;
	// The shift does not mask v, so it must stay within 0 to 3: FBIN(3) is 0x300000, bits 20 and
	// 21, while FBIN(4) would set the same bit as WFFMD.
	constexpr uint64_t FBIN(uint64_t v) { return v << 20; }
	constexpr uint64_t WFFMD = 1ull << 22;
	constexpr uint64_t EMODA(uint64_t v) { return v << 23; }
	constexpr uint64_t EMODC(uint64_t v) { return v << 25; }
	// Two 11-bit fields set to all ones, bits 32 to 42 and 43 to 53, so a decode that let them
	// leak into its results would show.
	constexpr uint64_t WDX_WDY = (0x7FFull << 32) | (0x7FFull << 43);

	// Stand-ins for the three sources; only whether they exist matters.
	GSTexture* const C1 = reinterpret_cast<GSTexture*>(0x10);
	GSTexture* const C2 = reinterpret_cast<GSTexture*>(0x20);
	GSTexture* const FB = reinterpret_cast<GSTexture*>(0x30);

	// The flags are positional, and the feedback write of circuit 2 comes before that of circuit
	// 1. In the table rect2 is 2 in the rows with SLBG and 1 in the others, even where circuit 2
	// is not drawn.
	GSDisplayMerge Expect(bool c1, bool c2, uint32_t rect2, bool constant_alpha, bool fw2, bool fw1, bool bg_after,
		uint32_t emoda = 0, uint32_t emodc = 0)
	{
		GSDisplayMerge m;
		m.circuit1 = c1;
		m.circuit2 = c2;
		m.circuit2_rect = rect2;
		m.constant_alpha = constant_alpha;
		m.feedback_write_2 = fw2;
		m.feedback_write_1 = fw1;
		m.background_after_feedback = bg_after;
		m.emoda = emoda;
		m.emodc = emodc;
		return m;
	}
} // namespace

TEST(GSDisplayMergeTest, DecodesPMODEAndEXTBUF)
{
	struct Case
	{
		const char* name;
		// The order is circuit 1, circuit 2, feedback buffer. The addresses are not real objects,
		// so Decode may compare them with null but must not read through them.
		std::array<GSTexture*, 3> sources;
		uint64_t pmode;
		uint64_t extbuf;
		GSDisplayMerge expected;
	};
	// An EXTBUF of 0 also means FBIN 0, so the rows passing a plain 0 expect no write-back only
	// because their feedback source is null.
	const Case cases[] = {
		{"both circuits, pixel alpha", {C1, C2, nullptr}, EN1 | EN2, 0, Expect(true, true, 1, false, false, false, false)},
		{"MMOD selects the constant alpha", {C1, C2, nullptr}, EN1 | EN2 | MMOD | ALP_FF, 0,
			Expect(true, true, 1, true, false, false, false)},
		{"AMOD changes nothing drawn", {C1, C2, nullptr}, EN1 | EN2 | AMOD, 0,
			Expect(true, true, 1, false, false, false, false)},
		{"SLBG: the background instead of circuit 2", {C1, C2, nullptr}, EN1 | EN2 | SLBG, 0,
			Expect(true, false, 2, false, false, false, false)},
		{"no texture, no circuit", {nullptr, nullptr, nullptr}, EN1 | EN2, 0,
			Expect(false, false, 1, false, false, false, false)},
		{"FBIN 1 writes circuit 2 back", {C1, C2, FB}, EN1 | EN2, FBIN(1),
			Expect(true, true, 1, false, true, false, false)},
		{"FBIN 1 with SLBG: circuit 2 drawn for the write-back, then the background",
			{C1, C2, FB}, EN1 | EN2 | SLBG, FBIN(1), Expect(true, true, 2, false, true, false, true)},
		{"FBIN 1 needs circuit 2 enabled", {C1, C2, FB}, EN1 | SLBG, FBIN(1),
			Expect(true, false, 2, false, false, false, false)},
		{"FBIN 0 writes the merged output back", {C1, nullptr, FB}, EN1, FBIN(0),
			Expect(true, false, 1, false, false, true, false)},
		{"FBIN 0 needs circuit 1 enabled", {nullptr, C2, FB}, EN2, FBIN(0),
			Expect(false, true, 1, false, false, false, false)},
		{"FBIN 0 with SLBG keeps the background", {C1, C2, FB}, EN1 | EN2 | SLBG, FBIN(0),
			Expect(true, false, 2, false, false, true, false)},
		{"FBIN 2 and 3 write nothing back", {C1, C2, FB}, EN1 | EN2, FBIN(2),
			Expect(true, true, 1, false, false, false, false)},
		{"no feedback buffer, no write-back", {C1, C2, nullptr}, EN1 | EN2 | SLBG, FBIN(1),
			Expect(true, false, 2, false, false, false, false)},
		{"EMODA and EMODC, the other EXTBUF fields ignored", {C1, C2, FB}, EN1 | EN2,
			FBIN(3) | WFFMD | EMODA(3) | EMODC(2) | WDX_WDY | 0x3FFF,
			Expect(true, true, 1, false, false, false, false, 3, 2)},
	};
	for (const Case& c : cases)
	{
		// All rows share the checks below, so the row's name in the failure message is what tells
		// them apart.
		SCOPED_TRACE(c.name);
		const GSDisplayMerge m = GSDisplayMerge::Decode(c.sources, c.pmode, c.extbuf);
		// Members are compared one by one without stopping, so one run reports each wrong field; a
		// member added to the struct needs a line here and in Expect.
		EXPECT_EQ(m.circuit1, c.expected.circuit1);
		EXPECT_EQ(m.circuit2, c.expected.circuit2);
		EXPECT_EQ(m.circuit2_rect, c.expected.circuit2_rect);
		EXPECT_EQ(m.constant_alpha, c.expected.constant_alpha);
		EXPECT_EQ(m.feedback_write_2, c.expected.feedback_write_2);
		EXPECT_EQ(m.feedback_write_1, c.expected.feedback_write_1);
		EXPECT_EQ(m.background_after_feedback, c.expected.background_after_feedback);
		EXPECT_EQ(m.emoda, c.expected.emoda);
		EXPECT_EQ(m.emodc, c.expected.emodc);
	}
}
