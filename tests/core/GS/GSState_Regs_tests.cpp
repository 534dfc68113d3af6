// Register handlers: what each write stores, its change mask against the current draw, and its side
// effects (context, offsets, CLUT load, transfer set-up).

#include "GSStateTestRenderer.h"

#include <bit>
#include <vector>

// Sends GIF register writes to a GS state and reads its members back: the registers stored in
// m_env, the staged vertex, the change flags, the cached scissor and offset, and the recorded
// memory reads and draws. WriteRegs takes address and value pairs in order, while packets built by
// hand cover the PACKED forms. Writes accumulate on the fixture's gs, so later checks in a test
// build on earlier ones until Reopen gives a new state. Order within a list matters too, because a
// TEX0 or TRXDIR write acts on what TEX1, TEXCLUT or TRXPOS held before it.
class GSStateRegsTest : public GSStateTest
{
};

TEST_F(GSStateRegsTest, PRIMAttributesFollowPRMODECONT)
{
	// AC 0: attributes come from PRMODE, a PRIM write changes only the type.
	WriteRegs({{GIF_A_D_REG_PRMODE, 0x208}, {GIF_A_D_REG_PRIM, 0x15}});
	// PRMODE 0x208 sets bits 3 and 9. PRIM 0x15 is type 5 plus bit 4 (TME), and with AC 0 that bit
	// is dropped: 0x208 | 5 = 0x20D.
	EXPECT_EQ(gs->m_env.PRIM.U32[0], 0x20Du); // type 5, IIP and CTXT from PRMODE
	// The context pointer has to follow CTXT even when the bit came from PRMODE and not from PRIM.
	EXPECT_EQ(gs->m_context, &gs->m_env.CTXT[1]);

	// AC 1: the whole PRIM is stored; PRMODE is ignored.
	WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_PRIM, 0x15}, {GIF_A_D_REG_PRMODE, 0x7F8}});
	EXPECT_EQ(gs->m_env.PRIM.U32[0], 0x15u);
	EXPECT_EQ(gs->m_context, &gs->m_env.CTXT[0]);
}

TEST_F(GSStateRegsTest, StoredValues)
{
	struct Case
	{
		const char* name;
		uint32_t addr;
		uint64_t value;
		uint64_t (*read)(const GSState&);
		uint64_t expected;
	};
	// The three FRAME formats are stored as PSM 0 with FBMSK closing the bits they do not own: 4HL
	// owns bits 24-27, so its mask is 0xF0FFFFFF. In ALPHA, selector value 3 is stored as 2, which
	// turns 0xF3 (3, 0, 3, 3) into 0xA2 (2, 0, 2, 2) and leaves FIX at 0x80. The last three rows
	// pin the Q rules of the A+D form: negative zero survives, so the test for zero must look at
	// the bits, as a float comparison would match it too.
	const Case cases[] = {
		{"FBW 40 stored as 32", GIF_A_D_REG_FRAME_1, 40ull << 16,
			[](const GSState& s) { return static_cast<uint64_t>(s.m_env.CTXT[0].FRAME.FBW); }, 32},
		{"FRAME 4HL", GIF_A_D_REG_FRAME_1, 0x24ull << 24, [](const GSState& s) { return s.m_env.CTXT[0].FRAME.U64; },
			0xF0FFFFFFull << 32},
		{"FRAME 8H", GIF_A_D_REG_FRAME_2, 0x1Bull << 24, [](const GSState& s) { return s.m_env.CTXT[1].FRAME.U64; },
			0x00FFFFFFull << 32},
		{"FRAME 4HH", GIF_A_D_REG_FRAME_1, 0x2Cull << 24, [](const GSState& s) { return s.m_env.CTXT[0].FRAME.U64; },
			0x0FFFFFFFull << 32},
		{"ALPHA reserved selectors", GIF_A_D_REG_ALPHA_1, 0x80000000F3ull,
			[](const GSState& s) { return s.m_env.CTXT[0].ALPHA.U64; }, 0x80000000A2ull},
		{"XYOFFSET masked", GIF_A_D_REG_XYOFFSET_2, ~0ull, [](const GSState& s) { return s.m_env.CTXT[1].XYOFFSET.U64; },
			0xFFFF0000FFFFull},
		{"PRMODECONT bit 0", GIF_A_D_REG_PRMODECONT, 0xFF, [](const GSState& s) { return s.m_env.PRMODECONT.U64; }, 1},
		{"FOG from bits 56-63", GIF_A_D_REG_FOG, 0xAB00000000000000ull,
			[](const GSState& s) { return static_cast<uint64_t>(s.m_staged_vertex.FOG); }, 0xAB},
		{"UV masked", GIF_A_D_REG_UV, ~0ull,
			[](const GSState& s) { return static_cast<uint64_t>(s.m_staged_vertex.U) | static_cast<uint64_t>(s.m_staged_vertex.V) << 16; },
			0x3FFF3FFF},
		{"RGBAQ Q zero is 1.0", GIF_A_D_REG_RGBAQ, 0x04030201,
			[](const GSState& s) { return static_cast<uint64_t>(std::bit_cast<uint32_t>(s.m_staged_vertex.Q)); }, 0x3F800000},
		{"RGBAQ Q NaN is the largest float", GIF_A_D_REG_RGBAQ, 0x7FC0000000000000ull,
			[](const GSState& s) { return static_cast<uint64_t>(std::bit_cast<uint32_t>(s.m_staged_vertex.Q)); }, 0x7F7FFFFF},
		{"RGBAQ negative zero kept", GIF_A_D_REG_RGBAQ, 0x8000000000000000ull,
			[](const GSState& s) { return static_cast<uint64_t>(std::bit_cast<uint32_t>(s.m_staged_vertex.Q)); }, 0x80000000},
	};
	for (const Case& c : cases)
	{
		// A new state per row keeps one row's register or staged vertex from satisfying the next,
		// since several rows read the same field.
		Reopen();
		WriteRegs({{c.addr, c.value}});
		EXPECT_EQ(c.read(*gs), c.expected) << c.name;
	}
}

TEST_F(GSStateRegsTest, ZBUFFormatFollowsTheFrameFormat)
{
	// Colour and depth formats differ here by 0x30. With a depth format in FRAME (0x30), the ZBUF
	// value 0x01 stays 0x01; with a colour format (0), the same write is stored as 0x31.
	WriteRegs({{GIF_A_D_REG_FRAME_1, 0x30ull << 24}, {GIF_A_D_REG_ZBUF_1, 0x01ull << 24}});
	EXPECT_EQ(gs->m_env.CTXT[0].ZBUF.PSM, 0x01u);
	WriteRegs({{GIF_A_D_REG_FRAME_1, 0}, {GIF_A_D_REG_ZBUF_1, 0x01ull << 24}});
	EXPECT_EQ(gs->m_env.CTXT[0].ZBUF.PSM, 0x31u);
	// A FRAME write adjusts the stored ZBUF too.
	WriteRegs({{GIF_A_D_REG_FRAME_1, 0x32ull << 24}});
	// Nothing wrote ZBUF since it became 0x31, so the change back to 0x01 comes from the FRAME
	// write of depth format 0x32 alone.
	EXPECT_EQ(gs->m_env.CTXT[0].ZBUF.PSM, 0x01u);
}

TEST_F(GSStateRegsTest, PackedForms)
{
	GIFPacketBuilder b;
	// One loop of five registers, so the RGBA step sees the Q that the STQ step left pending. The
	// quadwords below follow this order and carry bits outside their fields, such as 0x101 for R,
	// to show the masking.
	b.Tag(1, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_UV, GIF_REG_FOG, GIF_REG_CLAMP_2});
	b.PackedST(0.5f, 0.25f, 0).PackedRGBA(0x101, 0x202, 0x303, 0x404).Raw(0xFFFF | (0x1234ull << 32), 0).Raw(0, 0x5Aull << 36).Raw(0xABCDEF, ~0ull);
	Send(b);
	EXPECT_EQ(gs->m_staged_vertex.S, 0.5f);
	EXPECT_EQ(gs->m_staged_vertex.T, 0.25f);
	// A zero Q in PACKED ST becomes the smallest normal float, unlike A+D RGBAQ, where zero
	// becomes 1.0. It is held in m_staged_q until the RGBA write copies it to the vertex.
	EXPECT_EQ(std::bit_cast<uint32_t>(gs->m_staged_q), 0x00800000u);
	EXPECT_EQ(std::bit_cast<uint32_t>(gs->m_staged_vertex.Q), 0x00800000u);
	EXPECT_EQ(gs->m_staged_vertex.R, 0x01);
	EXPECT_EQ(gs->m_staged_vertex.A, 0x04);
	EXPECT_EQ(gs->m_staged_vertex.U, 0x3FFF);
	EXPECT_EQ(gs->m_staged_vertex.V, 0x1234);
	EXPECT_EQ(gs->m_staged_vertex.FOG, 0x5Au);
	EXPECT_EQ(gs->m_env.CTXT[1].CLAMP.U64, 0xABCDEFu);

	GIFPacketBuilder nan;
	nan.Tag(1, GIF_FLG_PACKED, {GIF_REG_STQ}).PackedST(0, 0, 0xFFC00000);
	Send(nan);
	// The NaN sent here is negative (0xFFC00000), yet the result is the positive largest float:
	// the sign is not carried over.
	EXPECT_EQ(std::bit_cast<uint32_t>(gs->m_staged_q), 0x7F7FFFFFu);
}

TEST_F(GSStateRegsTest, VertexRegistersWriteOnlyTheirOwnFields)
{
	// Every vertex register, in each of its forms, starting from a staged vertex whose every byte is
	// known: the register's fields take its values and every other byte stays as it was. Padding bits
	// of the quadwords are set, so that nothing is taken from beside a field.
	GSVertex start;
	// The bytes count up from 0xA0, so a field copied from the wrong offset shows as well as one
	// that was overwritten.
	for (uint32_t i = 0; i < sizeof(GSVertex); i++)
		reinterpret_cast<uint8_t*>(&start)[i] = static_cast<uint8_t>(0xA0 + i);
	// Fills bits 16-31 and 48-63 of the low half, just above the 16-bit X and Y of a PACKED
	// vertex.
	const uint64_t pad_junk = 0xFFFF0000FFFF0000ull;
	// Upper halves of PACKED XYZF2 (Z 0x654321, F 0x5A) and XYZ2 (Z 0x87654321), padding set, ADC clear.
	const uint64_t xyzf2_hi = 0xFull | 0x654321ull << 4 | 0xFFull << 28 | 0x5Aull << 36 | 0x7ull << 44 | 0xFFFFull << 48;
	const uint64_t xyz2_hi = 0x87654321ull | 0x7FFFull << 32 | 0xFFFFull << 48;
	// Bit 47 of the upper half, bit 111 of the quadword. The Z halves above leave it clear, so a
	// case adds ADC by or-ing it in.
	const uint64_t adc = 1ull << 47;
	// A PACKED RGBA quadword of 0x11, 0x22, 0x33, 0x44 with the bits above each byte set.
	const uint64_t rgba_lo = 0xFFFFFF11ull | 0xFFFFFF22ull << 32;
	const uint64_t rgba_hi = 0xFFFFFF33ull | 0xFFFFFF44ull << 32;

	struct Case
	{
		const char* name;
		std::vector<GIFPackedReg> packet;
		// Applied to a copy of the starting vertex, it sets just the fields the packet should
		// write. A field it leaves out is thereby expected to keep its starting bytes.
		void (*expect)(GSVertex& v);
	};
	// Returns the quadwords by value, so a case still owns them after the temporary builder is
	// gone.
	auto packet = [](const GIFPacketBuilder& b) { return b.Data(); };
	// The ADC, XYZ3 and XYZF3 cases expect the same fields as their drawing forms, because
	// suppressing the drawing kick does not suppress the store. The UV values have bits 14 and 15
	// set to prove the 14-bit mask: 0xD234 gives 0x1234 and 0xC321 gives 0x0321.
	const Case cases[] = {
		{"PACKED RGBA takes Q 1.0, which every tag starts with",
			packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_RGBA}).Raw(rgba_lo, rgba_hi)),
			[](GSVertex& v) { v.R = 0x11, v.G = 0x22, v.B = 0x33, v.A = 0x44, v.Q = 1.0f; }},
		{"PACKED ST, then RGBA with the ST's Q",
			packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA}).PackedST(0.5f, 0.25f, 0x40400000).Raw(rgba_lo, rgba_hi)),
			[](GSVertex& v) { v.S = 0.5f, v.T = 0.25f, v.R = 0x11, v.G = 0x22, v.B = 0x33, v.A = 0x44, v.Q = 3.0f; }},
		{"A+D RGBAQ", packet(GIFPacketBuilder().ADList({{GIF_A_D_REG_RGBAQ, 0x3F00000044332211ull}})),
			[](GSVertex& v) { v.R = 0x11, v.G = 0x22, v.B = 0x33, v.A = 0x44, v.Q = 0.5f; }},
		{"PACKED ST keeps Q for the next RGBA",
			packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_STQ}).PackedST(0.5f, 0.25f, 0x40400000)),
			[](GSVertex& v) { v.S = 0.5f, v.T = 0.25f; }},
		{"A+D ST", packet(GIFPacketBuilder().ADList({{GIF_A_D_REG_ST, 0x3E8000003F000000ull}})),
			[](GSVertex& v) { v.S = 0.5f, v.T = 0.25f; }},
		{"PACKED UV", packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_UV}).Raw(0xFFFFD234ull | 0xFFFFC321ull << 32, ~0ull)),
			[](GSVertex& v) { v.U = 0x1234, v.V = 0x0321; }},
		{"A+D UV", packet(GIFPacketBuilder().ADList({{GIF_A_D_REG_UV, 0xFFFFFFFFC321D234ull}})),
			[](GSVertex& v) { v.U = 0x1234, v.V = 0x0321; }},
		{"PACKED FOG", packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_FOG}).Raw(~0ull, (~0ull & ~(0xFFull << 36)) | 0x5Aull << 36)),
			[](GSVertex& v) { v.FOG = 0x5A; }},
		{"A+D FOG", packet(GIFPacketBuilder().ADList({{GIF_A_D_REG_FOG, 0x5AFFFFFFFFFFFFFFull}})), [](GSVertex& v) { v.FOG = 0x5A; }},
		{"PACKED XYZ2", packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_XYZ2}).Raw(0x1111ull | 0x2222ull << 32 | pad_junk, xyz2_hi)),
			[](GSVertex& v) { v.X = 0x1111, v.Y = 0x2222, v.Z = 0x87654321; }},
		{"PACKED XYZ2 with ADC",
			packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_XYZ2}).Raw(0x1111ull | 0x2222ull << 32 | pad_junk, xyz2_hi | adc)),
			[](GSVertex& v) { v.X = 0x1111, v.Y = 0x2222, v.Z = 0x87654321; }},
		{"PACKED XYZF2", packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_XYZF2}).Raw(0x1111ull | 0x2222ull << 32 | pad_junk, xyzf2_hi)),
			[](GSVertex& v) { v.X = 0x1111, v.Y = 0x2222, v.Z = 0x654321, v.FOG = 0x5A; }},
		{"PACKED XYZF2 with ADC",
			packet(GIFPacketBuilder().Tag(1, GIF_FLG_PACKED, {GIF_REG_XYZF2}).Raw(0x1111ull | 0x2222ull << 32 | pad_junk, xyzf2_hi | adc)),
			[](GSVertex& v) { v.X = 0x1111, v.Y = 0x2222, v.Z = 0x654321, v.FOG = 0x5A; }},
		{"A+D XYZ2", packet(GIFPacketBuilder().ADList({{GIF_A_D_REG_XYZ2, 0x8765432122221111ull}})),
			[](GSVertex& v) { v.X = 0x1111, v.Y = 0x2222, v.Z = 0x87654321; }},
		{"A+D XYZ3", packet(GIFPacketBuilder().ADList({{GIF_A_D_REG_XYZ3, 0x8765432122221111ull}})),
			[](GSVertex& v) { v.X = 0x1111, v.Y = 0x2222, v.Z = 0x87654321; }},
		{"A+D XYZF2", packet(GIFPacketBuilder().ADList({{GIF_A_D_REG_XYZF2, 0x5A65432122221111ull}})),
			[](GSVertex& v) { v.X = 0x1111, v.Y = 0x2222, v.Z = 0x654321, v.FOG = 0x5A; }},
		{"A+D XYZF3", packet(GIFPacketBuilder().ADList({{GIF_A_D_REG_XYZF3, 0x5A65432122221111ull}})),
			[](GSVertex& v) { v.X = 0x1111, v.Y = 0x2222, v.Z = 0x654321, v.FOG = 0x5A; }},
		{"ST, RGBA, XYZF2 loop: a zero Q becomes the smallest normal",
			packet(GIFPacketBuilder()
					   .Tag(1, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2})
					   .PackedST(0.5f, 0.25f, 0)
					   .Raw(rgba_lo, rgba_hi)
					   .Raw(0x1111ull | 0x2222ull << 32 | pad_junk, xyzf2_hi)),
			[](GSVertex& v) {
				v.S = 0.5f, v.T = 0.25f, v.R = 0x11, v.G = 0x22, v.B = 0x33, v.A = 0x44;
				// The loop form must give the vertex the same replacement for a zero Q as separate
				// ST and RGBA writes do.
				v.Q = std::bit_cast<float>(0x00800000u);
				v.X = 0x1111, v.Y = 0x2222, v.Z = 0x654321, v.FOG = 0x5A;
			}},
		{"ST, RGBA, XYZ2 loop keeps FOG",
			packet(GIFPacketBuilder()
					   .Tag(1, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZ2})
					   .PackedST(0.5f, 0.25f, 0x40400000)
					   .Raw(rgba_lo, rgba_hi)
					   .Raw(0x1111ull | 0x2222ull << 32 | pad_junk, xyz2_hi)),
			[](GSVertex& v) {
				v.S = 0.5f, v.T = 0.25f, v.R = 0x11, v.G = 0x22, v.B = 0x33, v.A = 0x44, v.Q = 3.0f;
				// XYZ2 carries no fog, so FOG is not set here and has to keep its starting bytes.
				v.X = 0x1111, v.Y = 0x2222, v.Z = 0x87654321;
			}},
	};
	for (const Case& c : cases)
	{
		Reopen();
		// Seeded after Reopen, because the new state brings its own staged vertex.
		gs->m_staged_vertex = start;
		gs->Send(c.packet);
		GSVertex expected = start;
		c.expect(expected);
		// Comparing whole lanes instead of named fields also catches a stray write to bytes that
		// the case does not mention.
		for (uint32_t lane = 0; lane < 4; lane++)
		{
			EXPECT_EQ(gs->m_staged_vertex.ST_RGBA_Q[lane], expected.ST_RGBA_Q[lane]) << c.name << ", first half, lane " << lane;
			EXPECT_EQ(gs->m_staged_vertex.XYZ_UV_FOG[lane], expected.XYZ_UV_FOG[lane]) << c.name << ", second half, lane " << lane;
		}
	}
}

TEST_F(GSStateRegsTest, ChangeMaskComparesWithTheDrawEnvironment)
{
	// Context 1 is the draw's context (PRIM.CTXT 0 in the draw environment).
	WriteRegs({{GIF_A_D_REG_ALPHA_1, 0x44}});
	EXPECT_EQ(gs->m_dirty_flags, GSDirtyRegs::DIRTY_ALPHA);
	WriteRegs({{GIF_A_D_REG_ALPHA_1, 0}});
	// Writing the old value back clears the flag: it reflects the difference from the draw
	// environment, not the fact that a write happened.
	EXPECT_EQ(gs->m_dirty_flags, 0u);

	// The other context does not count.
	WriteRegs({{GIF_A_D_REG_TEX1_2, 0x1FF}, {GIF_A_D_REG_TEST_2, 1}, {GIF_A_D_REG_TEX0_2, 0x4000}});
	EXPECT_EQ(gs->m_dirty_flags, 0u);

	// Masked bits only.
	WriteRegs({{GIF_A_D_REG_TEST_1, 0x80000}, {GIF_A_D_REG_FOGCOL, 0xFF000000}, {GIF_A_D_REG_TEX1_1, 0x2}});
	EXPECT_EQ(gs->m_dirty_flags, 0u);

	WriteRegs({{GIF_A_D_REG_TEST_1, 0x1}, {GIF_A_D_REG_ZBUF_1, 1ull << 32}, {GIF_A_D_REG_SCANMSK, 2}, {GIF_A_D_REG_PRIM, 0x8}});
	// DIRTY_PRIM is absent because AC is still 0: PRIM 0x8 supplies type 0, which is unchanged,
	// and its IIP bit is ignored.
	EXPECT_EQ(gs->m_dirty_flags, GSDirtyRegs::DIRTY_TEST | GSDirtyRegs::DIRTY_ZBUF | GSDirtyRegs::DIRTY_SCANMSK);
	EXPECT_EQ(gs->m_scanmask_used, 2);

	WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_PRIM, 0x8}});
	// With AC 1 the same PRIM value now brings in IIP and counts as a change. A single bit is
	// tested because the flags from the writes above are still set.
	EXPECT_TRUE(gs->m_dirty_flags & GSDirtyRegs::DIRTY_PRIM);
}

TEST_F(GSStateRegsTest, TexFlushNeedsAnUnchangedTexture)
{
	WriteRegs({{GIF_A_D_REG_TEXFLUSH, 0}});
	EXPECT_TRUE(gs->m_texflush_seen);

	Reopen();
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x100}, {GIF_A_D_REG_TEXFLUSH, 0}});
	// The pending TEX0 differs from the one in the draw environment, so this TEXFLUSH does not
	// count for the current draw.
	EXPECT_FALSE(gs->m_texflush_seen);

	// A new base pointer of the draw's context clears the flag.
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0}, {GIF_A_D_REG_TEXFLUSH, 0}});
	// TEX0 is back at its original value, so nothing is pending and the flush counts again.
	EXPECT_TRUE(gs->m_texflush_seen);
	WriteRegs({{GIF_A_D_REG_TEX0_1, 0x200}});
	EXPECT_FALSE(gs->m_texflush_seen);
}

TEST_F(GSStateRegsTest, ScissorAndOffsetRefreshTheCachedValues)
{
	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 9, 0, 100)}});
	EXPECT_TRUE(gs->m_scissor_empty);
	EXPECT_EQ(gs->m_env.CTXT[0].scissor.ex[0], 10);
	// The cached right edge is exclusive: 9 + 1 = 10, equal to the left edge, which makes the
	// width zero and the scissor empty.
	EXPECT_EQ(gs->m_env.CTXT[0].scissor.ex[2], 10);

	WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(10, 20, 0, 100)}, {GIF_A_D_REG_XYOFFSET_1, 0x100 | (0x200ull << 32)}});
	EXPECT_FALSE(gs->m_scissor_empty);
	EXPECT_EQ(gs->m_xy_offset[0], 0x100);
	EXPECT_EQ(gs->m_xy_offset[1], 0x200);
	// Element 2 repeats X.
	EXPECT_EQ(gs->m_xy_offset[2], 0x100);

	// Context 2 registers do not touch the cached values of context 1.
	WriteRegs({{GIF_A_D_REG_XYOFFSET_2, 0x300}});
	EXPECT_EQ(gs->m_xy_offset[0], 0x100);
}

TEST_F(GSStateRegsTest, TEX2KeepsTheTextureAndTakesTheClutFields)
{
	const uint64_t tex0 = 0x1234 | (5ull << 14) | (0x13ull << 20) | (7ull << 26) | (6ull << 30) | (1ull << 34) | (2ull << 35);
	// TEX2 is all ones apart from PSM, so a texture field wrongly taken from it would read as its
	// maximum, for example TBP0 as 0x3FFF instead of 0x1234.
	WriteRegs({{GIF_A_D_REG_TEX0_1, tex0}, {GIF_A_D_REG_TEX2_1, (~0ull & ~(0x3Full << 20)) | (0x14ull << 20)}});
	const GIFRegTEX0& t = gs->m_env.CTXT[0].TEX0;
	EXPECT_EQ(t.TBP0, 0x1234u);
	EXPECT_EQ(t.TBW, 5u);
	EXPECT_EQ(t.TW, 7u);
	EXPECT_EQ(t.TH, 6u);
	EXPECT_EQ(t.TFX, 2u);
	EXPECT_EQ(t.PSM, 0x14u);
	EXPECT_EQ(t.CBP, 0x3FFFu);
	EXPECT_EQ(t.CPSM, 0xAu); // bits 0 and 2 cleared
	EXPECT_EQ(t.CSA, 0x1Fu);
}

TEST_F(GSStateRegsTest, AutomaticMipmapPointers)
{
	// 256 x 256 PSMCT32 at block 0x100: level 0 takes 1024 blocks.
	WriteRegs({{GIF_A_D_REG_MIPTBP1_1, 0xF000000000000000ull}, {GIF_A_D_REG_TEX1_1, 1 << 9},
		{GIF_A_D_REG_TEX0_1, 0x100 | (4ull << 14) | (8ull << 26) | (8ull << 30)}});
	const GIFRegMIPTBP1& m = gs->m_env.CTXT[0].MIPTBP1;
	// Each level starts where the previous one ends: 0x100 + 0x400 = 0x500, then 128 x 128 adds
	// 0x100 blocks and 64 x 64 adds 0x40. The width halves from 4 to 2 to 1 and then stays at 1.
	// TEX1 must come before TEX0 in the list, as the TEX0 write does the deriving.
	EXPECT_EQ(m.TBP1, 0x500u);
	EXPECT_EQ(m.TBW1, 2u);
	EXPECT_EQ(m.TBP2, 0x600u);
	EXPECT_EQ(m.TBW2, 1u);
	EXPECT_EQ(m.TBP3, 0x640u);
	EXPECT_EQ(m.TBW3, 1u);
	// The top four bits come from the earlier MIPTBP1 write: deriving replaces the pointers and
	// widths but keeps the padding.
	EXPECT_EQ(m.pad1, 0xFu);
	EXPECT_TRUE(gs->m_dirty_flags & GSDirtyRegs::DIRTY_MIPTBP1);

	// Without MTBA, for depth formats or small textures nothing is derived.
	Reopen();
	// TW 4 is a texture 16 texels wide, too small for deriving although MTBA is set.
	WriteRegs({{GIF_A_D_REG_TEX1_1, 1 << 9}, {GIF_A_D_REG_TEX0_1, (4ull << 26)}});
	EXPECT_EQ(gs->m_env.CTXT[0].MIPTBP1.U64, 0u);
	// TW 8 was wide enough above, but 0x30 is a depth format.
	WriteRegs({{GIF_A_D_REG_TEX0_1, (0x30ull << 20) | (8ull << 26)}});
	EXPECT_EQ(gs->m_env.CTXT[0].MIPTBP1.U64, 0u);
}

TEST_F(GSStateRegsTest, ClutLoadTellsTheRendererWhatItReads)
{
	struct Case
	{
		const char* name;
		uint32_t psm;
		uint32_t cpsm;
		uint32_t csm;
		std::vector<GSRect> rects;
		uint32_t width;
	};
	// CSM1 palettes are read block by block: 256 32-bit entries take four 8 x 8 blocks, 16 take
	// two, and 16 16-bit entries fit one 16 x 8 block. CSM2 reads a single row placed by TEXCLUT:
	// COU 2 counts in units of 16, so x starts at 32 and 256 entries end at 288, on row COV 5.
	const Case cases[] = {
		{"CSM1 32-bit 8-bit", PSMT8, PSMCT32, 0, {{0, 0, 8, 8}, {0, 0, 8, 8}, {0, 0, 8, 8}, {0, 0, 8, 8}}, 1},
		{"CSM1 32-bit 4-bit", PSMT4, PSMCT32, 0, {{0, 0, 8, 8}, {0, 0, 8, 8}}, 1},
		{"CSM1 16-bit 4-bit", PSMT4, PSMCT16, 0, {{0, 0, 16, 8}}, 1},
		{"CSM2 32-bit 8-bit", PSMT8, PSMCT32, 1, {{32, 5, 288, 6}}, 4},
		{"CSM2 16-bit 4-bit", PSMT4HL, PSMCT16S, 1, {{32, 5, 48, 6}}, 4},
	};
	for (const Case& c : cases)
	{
		Reopen();
		const uint64_t texclut = 4 | (2ull << 6) | (5ull << 12);
		const uint64_t tex0 = (static_cast<uint64_t>(c.psm) << 20) | (0x40ull << 37) | (static_cast<uint64_t>(c.cpsm) << 51) |
							  (static_cast<uint64_t>(c.csm) << 55) | (1ull << 61);
		WriteRegs({{GIF_A_D_REG_TEXCLUT, texclut}, {GIF_A_D_REG_TEX0_1, tex0}});
		ASSERT_EQ(gs->local_mem_reads.size(), c.rects.size()) << c.name;
		for (size_t k = 0; k < c.rects.size(); k++)
		{
			const auto& read = gs->local_mem_reads[k];
			EXPECT_TRUE(read.clut) << c.name;
			EXPECT_EQ(read.rect, c.rects[k]) << c.name << " " << k;
			// CSM1 moves on by one block per read, 0x40 to 0x43 in the first case, while the
			// rectangle stays at the origin. CSM2 keeps the base and moves the rectangle instead.
			EXPECT_EQ(read.blit.SBP, 0x40u + (c.csm ? 0 : k)) << c.name;
			EXPECT_EQ(read.blit.SBW, c.width) << c.name;
			EXPECT_EQ(read.blit.SPSM, c.cpsm) << c.name;
		}
		EXPECT_TRUE(gs->m_clut_base_changed) << c.name;

		// The same TEX0 again loads nothing.
		gs->local_mem_reads.clear();
		WriteRegs({{GIF_A_D_REG_TEX0_1, tex0}});
		EXPECT_TRUE(gs->local_mem_reads.empty()) << c.name;
	}
}

TEST_F(GSStateRegsTest, TransferDirectionSetsUpTheTransfer)
{
	const uint64_t trxpos = 3 | (4ull << 16) | (5ull << 32) | (6ull << 48);
	const uint64_t trxreg = 64 | (32ull << 32);
	WriteRegs({{GIF_A_D_REG_BITBLTBUF, 0x1234ull << 32}, {GIF_A_D_REG_TRXPOS, trxpos}, {GIF_A_D_REG_TRXREG, trxreg},
		{GIF_A_D_REG_TRXDIR, TRXDIR_HOST_TO_LOCAL}});
	EXPECT_EQ(gs->m_tr.tx, 5);
	EXPECT_EQ(gs->m_tr.ty, 6);
	// The destination corner (5, 6) plus the 64 x 32 size gives the exclusive corner (69, 38).
	EXPECT_EQ(gs->m_tr.rect, (GSRect{5, 6, 69, 38}));
	EXPECT_TRUE(gs->m_tr.write);
	EXPECT_EQ(gs->m_tr.blit.DBP, 0x1234u);

	WriteRegs({{GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_HOST}});
	// The same TRXPOS now supplies its source corner (3, 4), because the direction selects which
	// half is used.
	EXPECT_EQ(gs->m_tr.tx, 3);
	EXPECT_EQ(gs->m_tr.ty, 4);
	EXPECT_FALSE(gs->m_tr.write);
	EXPECT_EQ(gs->m_tr.total, 0);
}

TEST_F(GSStateRegsTest, NewPaletteFlushesDrawsThatSampleTheOldOne)
{
	SetUpPoints();
	const uint64_t t8 = (static_cast<uint64_t>(PSMT8) << 20) | (1ull << 61); // CLD 1: load every time
	// PRIM 0x10 is a point with TME set. PRMODECONT must be 1 first, or that bit would be ignored
	// and the draw would count as untextured.
	WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_PRIM, 0x10}, {GIF_A_D_REG_TEX0_1, t8 | (0x40ull << 37)}});
	WriteRegs({{GIF_A_D_REG_XYZ2, XYZ2Value(16, 16, 0)}});
	EXPECT_TRUE(gs->draws.empty());

	WriteRegs({{GIF_A_D_REG_TEX0_1, t8 | (0x80ull << 37)}});
	ASSERT_EQ(gs->draws.size(), 1u);
	// The queued point still needs the palette at 0x40, so it has to be drawn before the one at
	// 0x80 is loaded.
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::CLUTCHANGE);

	// An untextured draw keeps going.
	Reopen();
	SetUpPoints();
	WriteRegs({{GIF_A_D_REG_TEX0_1, t8 | (0x40ull << 37)}, {GIF_A_D_REG_XYZ2, XYZ2Value(16, 16, 0)},
		{GIF_A_D_REG_TEX0_1, t8 | (0x80ull << 37)}});
	EXPECT_TRUE(gs->draws.empty());
	// The point is still queued, so the palette change neither drew it nor dropped it.
	EXPECT_EQ(gs->m_index_buffer->tail, 1u);
}
