// The GS save-state block: freeze and defrost round trips, blocks of the older versions, refusals, a
// GIF path cut inside a loop, and the replay of a dump written by the dump writer.

#include "GSTransferTestState.h"

#include "../../TestTempDir.h"

#include "common/Console.h"
#include "core/GSDumpFile.h"
#include "core/GSDumpWriter.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

using namespace GSTransferTest;

namespace
{
	// Size of the local memory image inside a block. Everything after the image is addressed
	// relative to it, so the four GIF paths of an older block start at the memory offset plus MEM.
	constexpr size_t MEM = GSLocalMemory::MEMORY_SIZE;

	// Writes a value at a byte offset of a raw block. There is no bounds check, so the caller
	// keeps at + sizeof(T) within the vector.
	template <typename T>
	void Put(std::vector<uint8_t>& b, size_t at, T v)
	{
		// A copy rather than a pointer cast, because the block's fields are not aligned: PRIM is a
		// 64-bit value at offset 4.
		std::memcpy(b.data() + at, &v, sizeof(T));
	}

	template <typename T>
	T Get(const std::vector<uint8_t>& b, size_t at)
	{
		T v;
		std::memcpy(&v, b.data() + at, sizeof(T));
		return v;
	}

	class GSFreezeTest : public Fixture
	{
	protected:
		// Saves the state into a zero-filled block of exactly FREEZE_SIZE bytes, so two blocks can
		// be compared with ==. The call is not passive: a successful save draws the queued
		// primitives first. The result is checked with EXPECT because ASSERT cannot be used in a
		// function that returns a value.
		std::vector<uint8_t> Freeze(GSState& state)
		{
			std::vector<uint8_t> block(GSState::FREEZE_SIZE, 0);
			GSFreezeData fd{static_cast<int32_t>(block.size()), block.data()};
			EXPECT_EQ(state.Freeze(&fd, false), 0);
			return block;
		}

		// The size is passed apart from the vector so that a test can announce fewer bytes than
		// the vector holds, down to zero. The raw result is returned: 0 for a load, -1 for a
		// refusal.
		int32_t Defrost(GSState& state, std::vector<uint8_t>& block, size_t size)
		{
			GSFreezeData fd{static_cast<int32_t>(size), block.data()};
			return state.Defrost(&fd);
		}

		// Registers of every kind with distinct values, in both contexts.
		void SetRegisters()
		{
			// PRIM comes with bit 9 set, so context 2 is the current one once this returns. Tests
			// that use these registers must place their vertices by XYOFFSET_2 and SCISSOR_2.
			gs->WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_TEXCLUT, 0x12345}, {GIF_A_D_REG_SCANMSK, 2},
				{GIF_A_D_REG_TEXA, 0x0000008000008040ull}, {GIF_A_D_REG_FOGCOL, 0x112233}, {GIF_A_D_REG_DIMX, 0x1234567812345678ull},
				{GIF_A_D_REG_DTHE, 1}, {GIF_A_D_REG_COLCLAMP, 1}, {GIF_A_D_REG_PABE, 1},
				{GIF_A_D_REG_XYOFFSET_1, 0x0000800000007000ull}, {GIF_A_D_REG_XYOFFSET_2, 0x0000100000002000ull},
				{GIF_A_D_REG_TEX1_1, 0x0000012300000061ull}, {GIF_A_D_REG_TEX1_2, 0x000004560000002Dull},
				{GIF_A_D_REG_CLAMP_1, 0x0000000412345678ull}, {GIF_A_D_REG_CLAMP_2, 0x0000000987654321ull},
				{GIF_A_D_REG_MIPTBP1_1, 0x0123456789ABCull}, {GIF_A_D_REG_MIPTBP2_2, 0x0FEDCBA987654ull},
				{GIF_A_D_REG_SCISSOR_1, ScissorValue(1, 600, 2, 400)}, {GIF_A_D_REG_SCISSOR_2, ScissorValue(3, 300, 4, 200)},
				{GIF_A_D_REG_ALPHA_1, 0x0000008000000044ull}, {GIF_A_D_REG_ALPHA_2, 0x0000004000000068ull},
				{GIF_A_D_REG_TEST_1, 0x5000Dull}, {GIF_A_D_REG_TEST_2, 0x3000Full}, {GIF_A_D_REG_FBA_1, 1},
				{GIF_A_D_REG_FRAME_1, 0xFF00000000060005ull | (10ull << 16)}, {GIF_A_D_REG_FRAME_2, 0x0000000002070010ull},
				{GIF_A_D_REG_ZBUF_1, 0x0000000100000040ull}, {GIF_A_D_REG_ZBUF_2, 0x0000000002000050ull},
				{GIF_A_D_REG_TEX0_1, 0x0000000DA8094100ull}, {GIF_A_D_REG_TEX0_2, 0x0000000619004200ull},
				{GIF_A_D_REG_PRIM, GS_POINTLIST | (1u << 9)}, {GIF_A_D_REG_RGBAQ, 0x3F80000011223344ull},
				{GIF_A_D_REG_ST, 0x4000000040400000ull}, {GIF_A_D_REG_UV, 0x00120034}, {GIF_A_D_REG_FOG, 0x5500000000000000ull}});
		}
	};
} // namespace

TEST_F(GSFreezeTest, SizeQueryAndTooSmallBuffersChangeNothing)
{
	// Queues one sprite from (0, 0) to (10, 10) pixels, as 160 / 16 = 10, and leaves it undrawn.
	// Its two indices are the witness for the rest of the test: any flush would empty the index
	// buffer.
	gs->WriteRegs({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, 10ull << 16},
		{GIF_A_D_REG_PRIM, GS_SPRITE}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)}, {GIF_A_D_REG_XYZ2, XYZ2Value(160, 160, 0)}});
	ASSERT_EQ(gs->m_index_buffer->tail, 2u);

	// A size query needs no buffer: with the second argument true, a null pointer and a size of 0
	// are accepted and only the size is filled in.
	GSFreezeData fd{0, nullptr};
	EXPECT_EQ(gs->Freeze(&fd, true), 0);
	EXPECT_EQ(fd.size, 0x4001FD);
	EXPECT_EQ(gs->m_index_buffer->tail, 2u) << "the size query flushed";

	// One byte less than needed must be refused before anything is flushed. The same holds for a
	// null buffer of the right size and for a null descriptor, which is why the queue is checked
	// after all three.
	std::vector<uint8_t> small(GSState::FREEZE_SIZE - 1);
	fd = GSFreezeData{static_cast<int32_t>(small.size()), small.data()};
	EXPECT_EQ(gs->Freeze(&fd, false), -1);
	fd = GSFreezeData{GSState::FREEZE_SIZE, nullptr};
	EXPECT_EQ(gs->Freeze(&fd, false), -1);
	EXPECT_EQ(gs->Freeze(nullptr, false), -1);
	EXPECT_EQ(gs->m_index_buffer->tail, 2u);
	EXPECT_TRUE(gs->draws.empty());

	// A real save draws the queue first.
	Freeze(*gs);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::SAVESTATE);
}

TEST_F(GSFreezeTest, FreezeThenDefrostRestoresTheState)
{
	// Set before build() reopens the state. The save below is then expected to do exactly one
	// readback.
	options.UserHacks_ReadTCOnClose = true;
	// 32 x 32 pixels of 4 bytes make 4096 bytes. build() sends the first 1024 and finish() the
	// other 3072, so the save falls in the middle of the upload.
	const std::vector<uint8_t> data = Pattern(32 * 32 * 4, 9);
	GIFPacketBuilder rest;
	// The rest of the cut loop, inside context 2's offset (0x2000, 0x1000) and scissor.
	rest.Raw(0x10, 0).PackedXYZ2(0x2000 + 160, 0x1000 + 160, 7).PackedRGBA(5, 6, 7, 8).Raw(0x20, 0).PackedXYZ2(
		0x2000 + 320, 0x1000 + 320, 9);
	// Completes both things that build() left open. The packet has no tag of its own: its five
	// quadwords are the UV and XYZ2 missing from the first loop and all three registers of the
	// second, so they only make sense if the path still remembers the cut tag. The image tag can
	// follow only once that loop is used up.
	auto finish = [&] {
		gs->Send(rest);
		SendImage(*gs, std::vector<uint8_t>(data.begin() + 1024, data.end()), 64);
	};

	// A state with every kind of register set, a transfer cut after its first packet and a PACKED
	// loop cut after one register.
	auto build = [&] {
		// Each call starts from a new state, so nothing left by an earlier run can hide a field
		// that the block fails to carry.
		Reopen();
		SetRegisters();
		const std::vector<uint8_t> pattern = Pattern(MEM, 77);
		std::memcpy(gs->m_mem.GetStorage(), pattern.data(), MEM);
		BeginUpload(*gs, 0x300, 1, PSMCT32, 0, 0, 32, 32);
		SendImage(*gs, std::vector<uint8_t>(data.begin(), data.begin() + 1024), 64);
		GIFPacketBuilder cut;
		cut.Tag(2, GIF_FLG_PACKED, {GIF_REG_RGBA, GIF_REG_UV, GIF_REG_XYZ2}).PackedRGBA(1, 2, 3, 4);
		gs->Send(cut);
		// One of the three registers of the first loop has been read. Without this check the test
		// could pass without the loop being cut at all.
		ASSERT_EQ(gs->m_path[3].reg, 1u);
	};

	// Uninterrupted but for the save itself.
	build();
	std::vector<uint8_t> block = Freeze(*gs);
	EXPECT_EQ(gs->readbacks, 1);
	EXPECT_EQ(Get<uint32_t>(block, 0), 9u);
	// The path and the environment are copied now, because finish() advances the path and the
	// restored state must match the moment of the save.
	const GIFPathState path = gs->m_path[3];
	const GSDrawingEnvironment env = gs->m_env;
	finish();
	// Vertices and memory are copied out because the Reopen() below replaces the state that owns
	// them.
	const std::vector<GSVertex> vertices(gs->m_vertex_queue->buffer, gs->m_vertex_queue->buffer + gs->m_vertex_queue->tail);
	const std::vector<uint8_t> memory = Memory(*gs);

	// Restored into a new state: the same block when frozen again, and the same continuation.
	Reopen();
	ASSERT_EQ(Defrost(*gs, block, block.size()), 0);
	// Freezing again right after the load must give the same bytes. This covers every stored field
	// at once, including both contexts, which the comparison of the environment below stops short
	// of.
	EXPECT_EQ(Freeze(*gs), block);
	EXPECT_EQ(std::memcmp(&gs->m_env.PRIM, &env.PRIM, offsetof(GSDrawingEnvironment, CTXT)), 0);
	// The current context is a pointer into the state itself, so it has to be set up again from
	// PRIM. Bit 9 is set, hence index 1.
	EXPECT_EQ(gs->m_context, &gs->m_env.CTXT[1]);
	EXPECT_EQ(gs->m_draw_env.PRIM, gs->m_env.PRIM);
	EXPECT_EQ(gs->m_path[3].nloop, path.nloop);
	EXPECT_EQ(gs->m_path[3].reg, path.reg);
	EXPECT_EQ(gs->m_path[3].type, path.type);

	finish();
	ASSERT_EQ(gs->m_vertex_queue->tail, 2u);
	ASSERT_EQ(vertices.size(), 2u);
	EXPECT_EQ(std::memcmp(gs->m_vertex_queue->buffer, vertices.data(), 2 * sizeof(GSVertex)), 0);
	// The first vertex joins both sides of the cut: its U arrived after the load, while its red
	// value was sent before the save and had to travel in the block.
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].U, 0x10);
	EXPECT_EQ(gs->m_vertex_queue->buffer[0].R, 1);
	EXPECT_EQ(FirstDifference(memory, *gs), -1);
}

TEST_F(GSFreezeTest, MergedTripletLoopCutInsideAVertexResumes)
{
	// The setup is sent as a complete packet of its own, so that the cut falls only in the loop
	// that follows.
	GIFPacketBuilder setup;
	setup.ADList({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, 10ull << 16},
		{GIF_A_D_REG_PRIM, GS_POINTLIST}});
	GIFPacketBuilder loop;
	// Two loops of nine registers are three triplets each. The parser treats them as six loops of
	// three registers, which are the numbers checked after the load.
	loop.Tag(2, GIF_FLG_PACKED,
		{GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2, GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2, GIF_REG_STQ, GIF_REG_RGBA,
			GIF_REG_XYZF2});
	// Six vertices, one for each merged loop. Position, colour and Z all depend on i, so a skipped
	// or repeated vertex shows up in the comparison.
	for (uint32_t i = 0; i < 6; i++)
		loop.PackedST(1.0f, 2.0f, std::bit_cast<uint32_t>(1.0f)).PackedRGBA(i, i, i, 128).PackedXYZF2(16 * i, 16 * i, i, 0);

	// Cut after four quadwords: inside the second vertex of the first loop.
	const std::vector<GIFPackedReg>& q = loop.Data();
	// The head is five quadwords: the tag, a full STQ, RGBA, XYZF2 triplet and the STQ of the
	// second vertex.
	const std::vector<GIFPackedReg> head(q.begin(), q.begin() + 5), tail(q.begin() + 5, q.end());

	// Sends the same packets with or without a save and load at the cut, and returns the vertices
	// left in the queue.
	auto run = [&](bool cut) {
		Reopen();
		gs->Send(setup);
		gs->Transfer<3>(reinterpret_cast<const uint8_t*>(head.data()), static_cast<uint32_t>(head.size()));
		if (cut)
		{
			std::vector<uint8_t> block = Freeze(*gs);
			Reopen();
			EXPECT_EQ(Defrost(*gs, block, block.size()), 0);
			// One triplet is complete and one register of the next is read, so of six merged loops
			// five remain, at register 1 of 3. Counting in the tag's own nine registers would give
			// other numbers.
			EXPECT_EQ(gs->m_path[3].reg, 1u);
			EXPECT_EQ(gs->m_path[3].nreg, 3u);
			EXPECT_EQ(gs->m_path[3].nloop, 5u);
		}
		else
		{
			// A save draws the queue, so the uncut run has to flush at the same place. Otherwise
			// it would still hold the first point and the two queues could not be compared.
			gs->Flush(GSFlushReason::SAVESTATE);
		}
		gs->Transfer<3>(reinterpret_cast<const uint8_t*>(tail.data()), static_cast<uint32_t>(tail.size()));
		std::vector<GSVertex> v(gs->m_vertex_queue->buffer, gs->m_vertex_queue->buffer + gs->m_vertex_queue->tail);
		return v;
	};

	const std::vector<GSVertex> expected = run(false);
	const std::vector<GSVertex> resumed = run(true);
	// Six points were sent and the first was drawn at the cut, which leaves five.
	ASSERT_EQ(expected.size(), 5u);
	ASSERT_EQ(resumed.size(), expected.size());
	EXPECT_EQ(std::memcmp(expected.data(), resumed.data(), expected.size() * sizeof(GSVertex)), 0);
}

// A path waiting for the data of a tag comes back from a saved state as the packet parser left it:
// the same loop count, descriptors and PACKED fast-path kind, for every kind of tag.
TEST_F(GSFreezeTest, RestoredTagsTakeTheKindTheParserGaveThem)
{
	const uint32_t T = GIF_REG_STQ, C = GIF_REG_RGBA, F = GIF_REG_XYZF2, Z = GIF_REG_XYZ2, AD = GIF_REG_A_D;
	// Each case gives a tag and what the parser should make of it. All tags have three loops, so
	// merging shows in the counts: nine registers holding three triplets become 3 registers and 3
	// x 3 = 9 loops, and twelve registers become 3 and 12. Triplets ending in XYZ2 are not merged,
	// and REGLIST stays generic even with a matching triplet.
	const struct
	{
		const char* what;
		uint32_t flg;
		std::initializer_list<uint32_t> regs;
		uint32_t type;
		uint32_t nreg;
		uint32_t nloop;
	} cases[] = {
		{"A+D only", GIF_FLG_PACKED, {AD, AD}, GIFPathState::TYPE_ADONLY, 2, 3},
		{"STQ RGBA XYZF2", GIF_FLG_PACKED, {T, C, F}, GIFPathState::TYPE_STQRGBAXYZF2, 3, 3},
		{"STQ RGBA XYZ2", GIF_FLG_PACKED, {T, C, Z}, GIFPathState::TYPE_STQRGBAXYZ2, 3, 3},
		{"three triplets merged", GIF_FLG_PACKED, {T, C, F, T, C, F, T, C, F}, GIFPathState::TYPE_STQRGBAXYZF2, 3, 9},
		{"four triplets merged", GIF_FLG_PACKED, {T, C, F, T, C, F, T, C, F, T, C, F}, GIFPathState::TYPE_STQRGBAXYZF2,
			3, 12},
		{"triplets of XYZ2 stay", GIF_FLG_PACKED, {T, C, Z, T, C, Z, T, C, Z}, GIFPathState::TYPE_GENERIC, 9, 3},
		{"other PACKED", GIF_FLG_PACKED, {C, AD, Z}, GIFPathState::TYPE_GENERIC, 3, 3},
		{"REGLIST", GIF_FLG_REGLIST, {T, C, F}, GIFPathState::TYPE_GENERIC, 3, 3},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		Reopen();
		GIFPacketBuilder tag;
		tag.Tag(3, c.flg, c.regs);
		// Only the tag is sent, without data, so the path waits at register 0 with its full loop
		// count.
		gs->Send(tag);
		// A copy, since the state it comes from is replaced before the comparison.
		const GIFPathState parsed = gs->m_path[3];
		EXPECT_EQ(parsed.type, c.type);
		EXPECT_EQ(parsed.nreg, c.nreg);
		EXPECT_EQ(parsed.nloop, c.nloop);

		std::vector<uint8_t> block = Freeze(*gs);
		Reopen();
		ASSERT_EQ(Defrost(*gs, block, block.size()), 0);
		const GIFPathState& restored = gs->m_path[3];
		EXPECT_EQ(restored.type, parsed.type);
		EXPECT_EQ(restored.nreg, parsed.nreg);
		EXPECT_EQ(restored.nloop, parsed.nloop);
		EXPECT_EQ(restored.reg, 0u);
		EXPECT_EQ(std::memcmp(restored.regs, parsed.regs, sizeof(parsed.regs)), 0);
		EXPECT_EQ(restored.tag.FLG, c.flg);
	}
}

// Blocks of the older versions, written field by field at the offsets of their layouts.
TEST_F(GSFreezeTest, OlderVersionsLoad)
{
	// Byte offsets of one older layout. They add up: after the memory image come four paths of 20
	// bytes and a 4-byte float, so for version 8 the size is 0x16C + 0x400000 + 80 + 4 = 0x4001C0.
	struct Layout
	{
		uint32_t version;
		bool extra; // a word after PRIM and one in each context after TEX1
		// The distance between the contexts differs by version. It is 0x60 for twelve 8-byte
		// registers, 0x68 with the extra word, and 0x84 in versions 0 and 4, where the remaining
		// bytes stay junk.
		size_t ctx[2];
		size_t vertex;
		size_t tx;
		size_t memory;
		size_t size;
	};
	const Layout layouts[] = {
		{0, true, {0x84, 0x108}, 0x18C, 0x1B4, 0x1BC, 0x400210},
		{4, true, {0x84, 0x108}, 0x18C, 0x1B4, 0x1BC, 0x400210},
		{5, true, {0x84, 0xEC}, 0x154, 0x17C, 0x184, 0x4001D8},
		{6, true, {0x84, 0xEC}, 0x154, 0x17C, 0x184, 0x4001D8},
		{7, false, {0x7C, 0xDC}, 0x13C, 0x164, 0x16C, 0x4001C0},
		{8, false, {0x7C, 0xDC}, 0x13C, 0x164, 0x16C, 0x4001C0},
	};

	const std::vector<uint8_t> memory = Pattern(MEM, 5);
	for (const Layout& l : layouts)
	{
		std::vector<uint8_t> b(l.size, 0xCD); // gaps and extra words hold junk
		Put<uint32_t>(b, 0, l.version);
		Put<uint64_t>(b, 0x4, GS_SPRITE | (1u << 9)); // PRIM, context 2
		// The environment registers follow the 4-byte version and the 8-byte PRIM, at 0xC, or at
		// 0x14 when the extra word lies between.
		const size_t env = l.extra ? 0x14 : 0xC;
		Put<uint64_t>(b, env + 3 * 8, 0x0000008000000040ull); // TEXA
		Put<uint64_t>(b, env + 9 * 8, GSTransferTest::Blit(0, 0, 0, 0x500, 2, PSMCT16)); // BITBLTBUF
		Put<uint64_t>(b, env + 11 * 8, TrxPos(0, 0, 12, 34)); // TRXPOS
		Put<uint64_t>(b, env + 12 * 8, TrxReg(1, 1)); // first TRXREG: ignored
		Put<uint64_t>(b, env + 13 * 8, TrxReg(20, 10)); // second TRXREG: kept
		for (int c = 0; c < 2; c++)
		{
			const size_t at = l.ctx[c];
			// XYOFFSET with junk in bits 16-31 and 48-63.
			Put<uint64_t>(b, at, (0x100u + c) | 0xBEEFull << 16 | (0x200ull + c) << 32 | 0xCAFEull << 48);
			Put<uint64_t>(b, at + 8, 0x100 + c); // TEX0
			Put<uint64_t>(b, at + 16, 0x60 + c); // TEX1
			// Steps over XYOFFSET, TEX0 and TEX1, 24 bytes, and over the extra word where there is
			// one. Reading that word as CLAMP would shift all nine registers after it.
			const size_t rest = at + 24 + (l.extra ? 8 : 0);
			// The values name both context and position, so a shifted or swapped register is
			// noticed: ZBUF of context 2 is 0x2000 + 8.
			for (int k = 0; k < 9; k++) // CLAMP ... ZBUF
				Put<uint64_t>(b, rest + 8 * k, 0x1000 * (c + 1) + k);
		}
		const uint8_t rgba[4] = {1, 2, 3, 4};
		// The staged vertex as stored: colour, Q, S, T, UV, fog, XY and Z, four bytes each. UV and
		// XY are packed with the first coordinate in the low half, so 0x00560078 loads as U = 0x78
		// and V = 0x56.
		std::memcpy(b.data() + l.vertex, rgba, 4);
		Put<float>(b, l.vertex + 4, 2.0f);
		Put<float>(b, l.vertex + 8, 0.25f);
		Put<float>(b, l.vertex + 12, 0.5f);
		Put<uint32_t>(b, l.vertex + 16, 0x00560078);
		Put<uint32_t>(b, l.vertex + 20, 0x99);
		Put<uint32_t>(b, l.vertex + 24, 0x01230456);
		Put<uint32_t>(b, l.vertex + 28, 0xABCDEF);
		// The position (15, 36) lies inside the transfer rectangle but not at its corner (12, 34),
		// so a load that restarted the transfer would be noticed.
		Put<int32_t>(b, l.tx, 15);
		Put<int32_t>(b, l.tx + 4, 36);
		std::memcpy(b.data() + l.memory, memory.data(), MEM);
		const size_t paths = l.memory + MEM;
		for (int p = 0; p < 4; p++)
		{
			std::memset(b.data() + paths + 20 * p, 0, 20);
		}
		// Path 3: a PACKED A+D tag with 2 loops left.
		Put<uint64_t>(b, paths + 60, 2 | (1ull << 60));
		// The tag's upper half holds the register descriptors. The lower half above has NREG = 1,
		// so this single A+D is the whole list and the path must come back as the A+D-only kind.
		Put<uint64_t>(b, paths + 68, GIF_REG_A_D);
		Put<float>(b, paths + 80, 3.5f);

		Reopen();
		ASSERT_EQ(Defrost(*gs, b, b.size()), 0) << "version " << l.version;
		const GSDrawingEnvironment& e = gs->m_env;
		EXPECT_EQ(e.PRIM.U64, GS_SPRITE | (1u << 9)) << l.version;
		EXPECT_EQ(e.TEXA.U64, 0x0000008000000040ull) << l.version;
		EXPECT_EQ(e.TRXREG.U64, TrxReg(20, 10)) << l.version;
		for (int c = 0; c < 2; c++)
		{
			EXPECT_EQ(e.CTXT[c].XYOFFSET.U64, (0x100u + c) | (0x200ull + c) << 32) << l.version;
			EXPECT_EQ(e.CTXT[c].TEX1.U64, 0x60u + c) << l.version;
			EXPECT_EQ(e.CTXT[c].CLAMP.U64, 0x1000u * (c + 1)) << l.version;
			EXPECT_EQ(e.CTXT[c].ZBUF.U64, 0x1000u * (c + 1) + 8) << l.version;
		}
		EXPECT_EQ(gs->m_context, &gs->m_env.CTXT[1]);
		const GSVertex& v = gs->m_staged_vertex;
		EXPECT_EQ(v.R, 1);
		EXPECT_EQ(v.A, 4);
		EXPECT_EQ(v.Q, 2.0f);
		EXPECT_EQ(v.T, 0.5f);
		EXPECT_EQ(v.U, 0x78);
		EXPECT_EQ(v.V, 0x56);
		EXPECT_EQ(v.FOG, 0x99u);
		EXPECT_EQ(v.X, 0x456);
		EXPECT_EQ(v.Z, 0xABCDEFu) << l.version;
		// The transfer is set up again from the registers, at the stored position.
		EXPECT_EQ(gs->m_tr.tx, 15);
		EXPECT_EQ(gs->m_tr.ty, 36);
		EXPECT_EQ(gs->m_tr.w, 20);
		EXPECT_EQ(gs->m_tr.h, 10);
		// The rectangle is the TRXPOS destination plus the TRXREG size: 12 + 20 = 32 and 34 + 10 =
		// 44.
		EXPECT_EQ(gs->m_tr.rect, (GSRect{12, 34, 32, 44}));
		// The byte count stays at 0 after the load. It is computed when the next image data
		// arrives.
		EXPECT_EQ(gs->m_tr.total, 0);
		EXPECT_TRUE(gs->m_tr.write);
		EXPECT_EQ(FirstDifference(memory, *gs), -1) << "version " << l.version;
		EXPECT_EQ(gs->m_path[3].nloop, 2u) << l.version;
		EXPECT_EQ(gs->m_path[3].type, GIFPathState::TYPE_ADONLY) << l.version;
		EXPECT_EQ(gs->m_staged_q, 3.5f) << l.version;
	}
}

TEST_F(GSFreezeTest, ShortUnknownAndEmptyBlocksAreRefused)
{
	// Taken before the registers and memory are changed, so this block differs from the state it
	// is offered to. A refused block that was partly loaded would then alter PRIM or the checksum.
	std::vector<uint8_t> good = Freeze(*gs);

	// Any state to compare against: registers and memory.
	SetRegisters();
	std::memcpy(gs->m_mem.GetStorage(), Pattern(MEM, 3).data(), MEM);
	const uint64_t prim = gs->m_env.PRIM.U64;
	const uint32_t checksum = gs->MemoryChecksum();

	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	const std::string log = dir.File("defrost.log");
	ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log));

	struct Case
	{
		uint32_t version;
		size_t size;
	};
	// Sizes just below or far below what each version needs, and a version that is not known. Only
	// the unknown version with a full-size block may write the log message, which is why it has to
	// occur exactly once.
	const Case refused[] = {
		{9, 0x4001C0}, // a version 8 size for version 9
		{9, GSState::FREEZE_SIZE - 1},
		{8, 0x4001BF},
		{5, 0x4001D0}, // field by field a version 5 block needs 0x4001D8
		{3, 0x40020F},
		{10, GSState::FREEZE_SIZE}, // unknown version: logged
		{10, 0x100}, // too small to be checked further: not logged
		{9, 3},
		{9, 0},
	};
	for (const Case& c : refused)
	{
		std::vector<uint8_t> b = good;
		// The vector keeps at least four bytes so that the version can be written, while Defrost
		// still gets the real size. With 3 or 0 bytes announced, not even the version may be
		// relied on.
		b.resize(std::max<size_t>(c.size, 4));
		Put<uint32_t>(b, 0, c.version);
		EXPECT_EQ(Defrost(*gs, b, c.size), -1) << "version " << c.version << " size " << c.size;
	}
	GSFreezeData null_data{GSState::FREEZE_SIZE, nullptr};
	EXPECT_EQ(gs->Defrost(&null_data), -1);
	EXPECT_EQ(gs->Defrost(nullptr), -1);

	// File output is switched off before the log is read back, and so that the loads further down
	// add nothing to it.
	Console::SetFileOutputLevel(Console::LogLevel::None, {});
	EXPECT_EQ(gs->m_env.PRIM.U64, prim);
	EXPECT_EQ(gs->MemoryChecksum(), checksum);

	std::ifstream in(log);
	std::stringstream text;
	text << in.rdbuf();
	const std::string s = text.str();
	const std::string message = "GS: Savestate version is incompatible.  Load aborted.";
	const size_t first = s.find(message);
	EXPECT_NE(first, std::string::npos) << s;
	EXPECT_EQ(s.find(message, first + 1), std::string::npos) << s;

	// Exact minimum sizes load.
	for (const Case& c : {Case{8, 0x4001C0}, Case{5, 0x4001D8}, Case{3, 0x400210}})
	{
		// Apart from the version the block is all zeros, so it also shows that empty registers and
		// paths with no loops left are accepted.
		std::vector<uint8_t> b(c.size, 0);
		Put<uint32_t>(b, 0, c.version);
		EXPECT_EQ(Defrost(*gs, b, b.size()), 0) << "version " << c.version;
	}
}

TEST_F(GSFreezeTest, CurrentVersionFieldsAreTakenAsStored)
{
	std::vector<uint8_t> block = Freeze(*gs);
	// The size is stored twice here too. The two copies get different values to show that the
	// second one, 7 x 9, is the one kept.
	Put<uint64_t>(block, 0x06C, TrxReg(3, 3));
	Put<uint64_t>(block, 0x074, TrxReg(7, 9));
	Put<uint64_t>(block, 0x07C, 0xFFFFFFFFFFFFFFFFull); // context 1 XYOFFSET
	// Transfer counts that point past the staging buffer are kept inside it.
	Put<int32_t>(block, 0x19C, 0x7FFFFFFF);
	// The negative count must come back as a start of 0, and the two huge ones as an end and a
	// total of exactly the buffer size.
	Put<int32_t>(block, 0x1A0, -5);
	Put<int32_t>(block, 0x1A4, 0x7FFFFFF0);
	Put<uint8_t>(block, 0x1A8, 1);

	ASSERT_EQ(Defrost(*gs, block, block.size()), 0);
	EXPECT_EQ(gs->m_env.TRXREG.U64, TrxReg(7, 9));
	// With all bits set in the block, only the two 16-bit offsets survive, as in the older
	// versions.
	EXPECT_EQ(gs->m_env.CTXT[0].XYOFFSET.U64, 0x0000FFFF0000FFFFull);
	EXPECT_EQ(gs->m_tr.total, static_cast<int32_t>(GSTransferBuffer::BUFFER_SIZE));
	EXPECT_EQ(gs->m_tr.end, gs->m_tr.total);
	EXPECT_EQ(gs->m_tr.start, 0);

	// Writing and reading with those counts stays within the buffer.
	gs->m_env.TRXDIR.XDIR = TRXDIR_HOST_TO_LOCAL;
	const std::vector<uint8_t> data = Pattern(64, 1);
	// The end already equals the total, so there is no room for these 64 bytes. The transfer has
	// to finish and switch itself off instead of copying past the buffer.
	gs->Write(data.data(), static_cast<int>(data.size()));
	EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED);
}

// A transfer size beyond what TRXREG can hold is brought into its 12-bit range when the block loads,
// so the next image data computes the transfer's byte count without overflowing.
TEST_F(GSFreezeTest, TransferSizeIsBoundedOnLoad)
{
	struct Case
	{
		int32_t w, h; // as stored
		int32_t loaded_w, loaded_h;
	};
	// Negative sizes become 0 and anything above 4095 becomes 4095, separately for width and
	// height. The last two rows check the edge, 4096 against 4095, and a size that needs no
	// change.
	const Case cases[] = {
		{0x7FFFFFFF, 0x7FFFFFFF, 4095, 4095},
		{INT32_MIN, INT32_MIN, 0, 0},
		{-1, 100, 0, 100},
		{10, 0x7FFFFFFF, 10, 4095},
		{4096, 4095, 4095, 4095},
		{20, 30, 20, 30},
	};
	const std::vector<uint8_t> saved = Freeze(*gs);
	const std::vector<uint8_t> data = Pattern(64, 4);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
		std::vector<uint8_t> block = saved;
		Put<int32_t>(block, 0x16C, c.w);
		Put<int32_t>(block, 0x170, c.h);
		// Fixes the format of the stored transfer to 32 bits, so the expected total can be
		// computed as four bytes per pixel.
		Put<uint64_t>(block, 0x174, Blit(0, 0, 0, 0x300, 1, PSMCT32));
		ASSERT_EQ(Defrost(*gs, block, block.size()), 0);
		EXPECT_EQ(gs->m_tr.w, c.loaded_w);
		EXPECT_EQ(gs->m_tr.h, c.loaded_h);

		// 32-bit pixels: four bytes each, at most the staging buffer.
		gs->m_env.TRXDIR.XDIR = TRXDIR_HOST_TO_LOCAL;
		gs->Write(data.data(), static_cast<int>(data.size()));
		// Computed in 64 bits to keep the expectation itself from overflowing. Sizes of 20 x 30
		// give 2400 bytes, and the largest, 4095 x 4095 x 4 = 67076100, is limited by the buffer.
		const int64_t total = std::min<int64_t>(int64_t{c.loaded_w} * c.loaded_h * 4, GSTransferBuffer::BUFFER_SIZE);
		EXPECT_EQ(gs->m_tr.total, total);
		// After 64 bytes the end stands at 64, or at 0 when a zero width or height leaves nothing
		// to transfer.
		EXPECT_EQ(gs->m_tr.end, std::min<int64_t>(total, 64));
	}
}

// A dump written by the dump writer, carrying a GS state and texture uploads, replays into the memory
// the recording state had.
TEST_F(GSFreezeTest, ReplayOfAWrittenDumpReproducesMemory)
{
	using Creator = std::unique_ptr<GSDumpBase> (*)(const std::string&, const std::string&, uint32_t, uint32_t, uint32_t,
		const uint32_t*, std::span<const uint8_t>, const void*);
	struct Container
	{
		// The three creators share one signature, so the whole recording and replay can run
		// unchanged for each container. The ending is needed to open the file, since the creators
		// are given the name without it.
		Creator create;
		const char* ending;
	};
	const Container containers[] = {
		{&GSDumpBase::CreateUncompressedDump, ".gs"},
		{&GSDumpBase::CreateZstDump, ".gs.zst"},
		{&GSDumpBase::CreateXzDump, ".gs.xz"},
	};

	for (const Container& container : containers)
	{
		TestTempDir dir;
		ASSERT_TRUE(dir.IsValid());
		const std::vector<uint8_t> regs(GSDumpBase::REGISTER_BLOCK_SIZE, 0);

		// Recording: a texture upload cut by the state's freeze, then more uploads, a move and a draw.
		Reopen();
		const std::vector<uint8_t> tex = Pattern(64 * 64 * 4, 21);
		BeginUpload(*gs, 0x1000, 1, PSMCT32, 0, 0, 64, 64);
		// A quarter of the 16384-byte texture, so the block is taken while the upload is open. The
		// dump's first packet brings the rest and works only if the replay restores the transfer.
		SendImage(*gs, std::vector<uint8_t>(tex.begin(), tex.begin() + 4096), 256);
		std::vector<uint8_t> state = Freeze(*gs);
		std::unique_ptr<GSDumpBase> dump =
			container.create(dir.File("replay"), "TEST-00000", 0x1234, 0, 0, nullptr, state, regs.data());
		ASSERT_TRUE(dump);

		// Gives each packet to the state and to the dump, in the same order. Recording through
		// anything else would let the two drift apart. The dump takes its length in bytes, 16 per
		// quadword.
		auto record = [&](const GIFPacketBuilder& b) {
			gs->Send(b);
			dump->Transfer(3, b.Data().data(), static_cast<uint32_t>(b.Size() * 16));
		};
		GIFPacketBuilder rest;
		// The remaining 12288 bytes are 768 quadwords. They need a new image tag, but the transfer
		// registers are not written again.
		rest.Tag(static_cast<uint32_t>((tex.size() - 4096) / 16), GIF_FLG_IMAGE, {});
		for (size_t at = 4096; at < tex.size(); at += 16)
		{
			uint64_t lo, hi;
			std::memcpy(&lo, &tex[at], 8);
			std::memcpy(&hi, &tex[at + 8], 8);
			rest.Raw(lo, hi);
		}
		record(rest);

		const std::vector<uint8_t> tex8 = Pattern(32 * 32, 22);
		GIFPacketBuilder upload8;
		upload8.ADList({{GIF_A_D_REG_BITBLTBUF, Blit(0, 0, 0, 0x2000, 2, PSMT8)}, {GIF_A_D_REG_TRXPOS, TrxPos(0, 0, 5, 7)},
			{GIF_A_D_REG_TRXREG, TrxReg(32, 32)}, {GIF_A_D_REG_TRXDIR, TRXDIR_HOST_TO_LOCAL}});
		upload8.Tag(static_cast<uint32_t>(tex8.size() / 16), GIF_FLG_IMAGE, {});
		for (size_t at = 0; at < tex8.size(); at += 16)
		{
			uint64_t lo, hi;
			std::memcpy(&lo, &tex8[at], 8);
			std::memcpy(&hi, &tex8[at + 8], 8);
			upload8.Raw(lo, hi);
		}
		record(upload8);

		GIFPacketBuilder move;
		// Copies 32 x 16 pixels out of the texture uploaded above, so an error in the resumed
		// upload could also spread to the copy at 0x3000.
		move.ADList({{GIF_A_D_REG_BITBLTBUF, Blit(0x1000, 1, PSMCT32, 0x3000, 1, PSMCT32)},
			{GIF_A_D_REG_TRXPOS, TrxPos(8, 8, 0, 0)}, {GIF_A_D_REG_TRXREG, TrxReg(32, 16)},
			{GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_LOCAL}});
		record(move);

		GIFPacketBuilder draw;
		draw.ADList({{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)}, {GIF_A_D_REG_FRAME_1, 10ull << 16},
			{GIF_A_D_REG_PRIM, GS_SPRITE}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)}, {GIF_A_D_REG_XYZ2, XYZ2Value(160, 160, 0)}});
		record(draw);
		ASSERT_TRUE(dump->Finish());
		// The writer is finished and destroyed before the file is opened for reading.
		dump.reset();

		// Draws the queued sprite before memory, block and draw count are taken. The replay
		// flushes at the same point, otherwise the counts would not be comparable.
		gs->Flush(GSFlushReason::VSYNC);
		const std::vector<uint8_t> expected_memory = Memory(*gs);
		const std::vector<uint8_t> expected_block = Freeze(*gs);
		const size_t expected_draws = gs->draws.size();

		// Replay into a fresh state, as the replayer does: the state block, then the packets.
		Reopen();
		auto file = GSDumpFile::OpenGSDump(dir.File(std::string("replay") + container.ending));
		ASSERT_TRUE(file) << container.ending;
		ASSERT_TRUE(file->ReadFile(nullptr)) << container.ending;
		std::vector<uint8_t> loaded = file->GetStateData();
		ASSERT_EQ(Defrost(*gs, loaded, loaded.size()), 0);
		for (const GSDumpPacket& p : file->GetPackets())
		{
			ASSERT_EQ(p.type, static_cast<uint8_t>(GSDumpPacketType::Transfer));
			ASSERT_EQ(p.path, static_cast<uint8_t>(GSDumpTransferPath::Path3));
			// The packet bytes are copied into GIFPackedReg elements, which gives them the
			// alignment of that type whatever their position in the file data.
			std::vector<GIFPackedReg> aligned(p.length / 16);
			std::memcpy(aligned.data(), p.data, aligned.size() * 16);
			gs->Transfer<3>(reinterpret_cast<const uint8_t*>(aligned.data()), static_cast<uint32_t>(aligned.size()));
		}
		gs->Flush(GSFlushReason::VSYNC);

		EXPECT_EQ(FirstDifference(expected_memory, *gs), -1) << container.ending;
		// Comparing whole blocks extends the check from memory to the registers, the transfer and
		// the GIF paths.
		EXPECT_EQ(Freeze(*gs), expected_block) << container.ending;
		EXPECT_EQ(gs->draws.size(), expected_draws) << container.ending;
	}
}
