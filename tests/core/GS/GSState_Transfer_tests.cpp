// GIF packet parsing: tags, PACKED, REGLIST and IMAGE data, packets cut at any quadword, and the
// transfers a GS dump being recorded gets.

#include "GSStateTestRenderer.h"
#include "tests/TestTempDir.h"

#include "common/Error.h"
#include "core/GSDumpFile.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	uint32_t FloatBits(float f)
	{
		return std::bit_cast<uint32_t>(f);
	}

	// A stream that goes through every parsing path: A+D set-up, merged triplet loops (NREG 3 and 9),
	// a generic PACKED loop, REGLIST with an odd register count, an empty tag, a PRE tag that changes
	// PRIM attributes mid-stream, non-drawing vertices and IMAGE data that is dropped.
	GIFPacketBuilder MixedStream()
	{
		GIFPacketBuilder b;
		b.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
			{GIF_A_D_REG_FRAME_1, 10ull << 16}, {GIF_A_D_REG_PRIM, GS_POINTLIST}, {GIF_A_D_REG_UV, 0x00200010}});

		b.Tag(6, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2});
		for (uint32_t i = 0; i < 6; i++)
			b.PackedST(0.25f * i, 0.5f, FloatBits(1.0f + i)).PackedRGBA(i, 2 * i, 3 * i, 128).PackedXYZF2(16 * i + 8, 32 * i, i, 7, i == 3);

		b.Tag(2, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2, GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2,
									GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2});
		for (uint32_t i = 0; i < 6; i++)
			b.PackedST(1.0f, 2.0f, 0).PackedRGBA(9, 9, 9, i).PackedXYZF2(400 + 16 * i, 700, 0x123456, 1);

		b.Tag(0, GIF_FLG_PACKED, {GIF_REG_XYZ2}, true, GS_SPRITE); // empty: PRE ignored

		b.Tag(3, GIF_FLG_PACKED, {GIF_REG_RGBA, GIF_REG_UV, GIF_REG_FOG, GIF_REG_NOP, GIF_REG_XYZ2});
		for (uint32_t i = 0; i < 3; i++)
			b.PackedRGBA(1, 2, 3, 4).Raw(0x10 + i, 0).Raw(0, static_cast<uint64_t>(0x40 + i) << 36).Raw(~0ull, ~0ull).PackedXYZ2(160 * i, 48, 0xABCDEF01);

		b.Tag(5, GIF_FLG_REGLIST, {GIF_A_D_REG_RGBAQ, GIF_A_D_REG_XYZ2, GIF_A_D_REG_XYZF3});
		std::vector<uint64_t> words;
		for (uint32_t k = 0; k < 15; k++)
		{
			if (k % 3 == 0)
				words.push_back(0x3F80000000000000ull | (0x10u + k));
			else if (k % 3 == 1)
				words.push_back(XYZ2Value(800 + 16 * k, 320, k));
			else
				words.push_back(XYZF2Value(5, 5, 5, 5));
		}
		words.push_back(0xDEADBEEFull); // the unused half of the last quadword
		for (size_t k = 0; k < words.size(); k += 2)
			b.Raw(words[k], words[k + 1]);

		b.Tag(2, GIF_FLG_IMAGE, {}).Raw(~0ull, ~0ull).Raw(~0ull, ~0ull); // TRXDIR 0 with no transfer: dropped

		b.Tag(1, GIF_FLG_PACKED, {GIF_REG_XYZ2}, true, GS_POINTLIST | (1u << 3)); // IIP: ends the draw
		b.PackedXYZ2(3000, 3000, 9);

		b.ADList({{GIF_A_D_REG_XYZF2, XYZF2Value(1600, 1600, 0xFFFFFF, 0xEE)}, {GIF_A_D_REG_XYZ3, XYZ2Value(1700, 1700, 1)},
			{0x7E, 0x1234}, {GIF_A_D_REG_XYZ2 | 0x80, XYZ2Value(1800, 1800, 2)}});
		return b;
	}

	bool SameDraws(const std::vector<GSRecordingRenderer::RecordedDraw>& a, const std::vector<GSRecordingRenderer::RecordedDraw>& b)
	{
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
		{
			if (a[i].prim_class != b[i].prim_class || a[i].prim != b[i].prim || a[i].indices != b[i].indices ||
				!(a[i].draw_rect == b[i].draw_rect) || a[i].reason != b[i].reason || a[i].vertices.size() != b[i].vertices.size())
				return false;
			if (std::memcmp(a[i].vertices.data(), b[i].vertices.data(), a[i].vertices.size() * sizeof(GSVertex)) != 0)
				return false;
		}
		return true;
	}
} // namespace

class GSStateTransferTest : public GSStateTest
{
};

TEST_F(GSStateTransferTest, PacketCutAtAnyQuadwordGivesTheSameDraws)
{
	const GIFPacketBuilder stream = MixedStream();
	const std::vector<GIFPackedReg>& qw = stream.Data();

	gs->Send(qw);
	gs->Flush(GSFlushReason::VSYNC);
	const std::vector<GSRecordingRenderer::RecordedDraw> whole = gs->draws;
	ASSERT_EQ(whole.size(), 2u);
	EXPECT_EQ(whole[0].reason, GSFlushReason::CONTEXTCHANGE);
	EXPECT_EQ(whole[1].reason, GSFlushReason::VSYNC);
	// 5 of the 6 NREG-3 triplets (one has ADC), 6 merged triplets, 3 generic, 5 REGLIST XYZ2.
	EXPECT_EQ(whole[0].indices.size(), 5u + 6u + 3u + 5u);
	// After the IIP change: the PACKED XYZ2, the A+D XYZF2 and the masked 0x85 address.
	EXPECT_EQ(whole[1].indices.size(), 3u);

	for (size_t cut = 1; cut < qw.size(); cut++)
	{
		Reopen();
		const uint8_t* data = reinterpret_cast<const uint8_t*>(qw.data());
		gs->Transfer<3>(data, static_cast<uint32_t>(cut));
		gs->Transfer<3>(data + cut * 16, static_cast<uint32_t>(qw.size() - cut));
		gs->Flush(GSFlushReason::VSYNC);
		EXPECT_TRUE(SameDraws(whole, gs->draws)) << "cut after quadword " << cut;
	}
}

TEST_F(GSStateTransferTest, QuadwordByQuadwordAndLivePathGiveTheSameDraws)
{
	const GIFPacketBuilder stream = MixedStream();
	const std::vector<GIFPackedReg>& qw = stream.Data();
	gs->Send(qw);
	gs->Flush(GSFlushReason::VSYNC);
	const std::vector<GSRecordingRenderer::RecordedDraw> whole = gs->draws;

	Reopen();
	const uint8_t* data = reinterpret_cast<const uint8_t*>(qw.data());
	for (size_t i = 0; i < qw.size(); i++)
		gs->Transfer<3>(data + i * 16, 1);
	gs->Flush(GSFlushReason::VSYNC);
	EXPECT_TRUE(SameDraws(whole, gs->draws));

	// The live path parses the same way, with its own parse state.
	Reopen();
	GIFPacketBuilder half;
	half.Tag(2, GIF_FLG_PACKED, {GIF_REG_A_D}).AD(GIF_A_D_REG_TEXA, 0x80);
	gs->Transfer<3>(reinterpret_cast<const uint8_t*>(half.Data().data()), 2);
	gs->Transfer<2>(data, static_cast<uint32_t>(qw.size()));
	gs->Flush(GSFlushReason::VSYNC);
	EXPECT_TRUE(SameDraws(whole, gs->draws));
	EXPECT_EQ(gs->m_path[3].nloop, 1u);
	EXPECT_EQ(gs->m_path[2].nloop, 0u);
}

TEST_F(GSStateTransferTest, EmptyTagChangesNothing)
{
	GIFPacketBuilder b;
	b.Tag(1, GIF_FLG_PACKED, {GIF_REG_STQ}).PackedST(1.0f, 1.0f, FloatBits(5.0f));
	b.Tag(0, GIF_FLG_PACKED, {GIF_REG_XYZ2}, true, GS_SPRITE);
	b.Tag(0, GIF_FLG_REGLIST, {GIF_A_D_REG_PRIM});
	Send(b);
	EXPECT_EQ(gs->m_env.PRIM.PRIM, GS_POINTLIST);
	EXPECT_EQ(gs->m_staged_q, 5.0f);

	// A tag with data resets the pending Q and applies PRE.
	GIFPacketBuilder c;
	c.Tag(1, GIF_FLG_PACKED, {GIF_REG_NOP}, true, GS_SPRITE).Raw(0, 0);
	Send(c);
	EXPECT_EQ(gs->m_env.PRIM.PRIM, GS_SPRITE);
	EXPECT_EQ(gs->m_staged_q, 1.0f);

	// PRE is ignored outside PACKED mode.
	GIFPacketBuilder d;
	d.Tag(1, GIF_FLG_REGLIST, {GIF_A_D_REG_NOP}, true, GS_LINELIST).Raw(0, 0);
	Send(d);
	EXPECT_EQ(gs->m_env.PRIM.PRIM, GS_SPRITE);
}

TEST_F(GSStateTransferTest, ReglistEndingOnHalfQuadwordSkipsTheRest)
{
	GIFPacketBuilder b;
	b.Tag(1, GIF_FLG_REGLIST, {GIF_A_D_REG_ST, GIF_A_D_REG_UV, GIF_A_D_REG_FOG});
	b.Raw(0x4000000040400000ull, 0x00050006).Raw(0x7Full << 56, 0x3F8000003F800000ull); // the last word is not a value
	b.ADList({{GIF_A_D_REG_DTHE, 1}});
	Send(b);
	EXPECT_EQ(gs->m_staged_vertex.S, 3.0f);
	EXPECT_EQ(gs->m_staged_vertex.T, 2.0f);
	EXPECT_EQ(gs->m_staged_vertex.U, 6);
	EXPECT_EQ(gs->m_staged_vertex.V, 5);
	EXPECT_EQ(gs->m_staged_vertex.FOG, 0x7Fu);
	EXPECT_EQ(gs->m_env.DTHE.U64, 1u);
	EXPECT_EQ(gs->m_path[3].nloop, 0u);
}

TEST_F(GSStateTransferTest, RegisterLoopsReachTheLoopHandlerOnlyWhenWhole)
{
	// The loop handler stores the last raw Q (here 0) as the pending Q; the single ST handler
	// would store the smallest normal float instead.
	auto triplets = [](uint32_t xyz_reg, uint32_t nreg, uint32_t nloop) {
		GIFPacketBuilder b;
		std::vector<uint32_t> regs;
		for (uint32_t i = 0; i < nreg / 3; i++)
			regs.insert(regs.end(), {GIF_REG_STQ, GIF_REG_RGBA, xyz_reg});
		GIFPackedReg tag = {};
		tag.U64[0] = nloop | (static_cast<uint64_t>(nreg) << 60);
		for (size_t n = 0; n < regs.size(); n++)
			tag.U64[1] |= static_cast<uint64_t>(regs[n]) << (4 * n);
		b.Raw(tag.U64[0], tag.U64[1]);
		for (uint32_t i = 0; i < nloop * nreg / 3; i++)
			b.PackedST(1.0f, 1.0f, 0).PackedRGBA(1, 1, 1, 1).Raw(16 * i | (16ull << 32), 0);
		return b;
	};

	struct Case
	{
		uint32_t xyz_reg;
		uint32_t nreg;
		uint32_t nloop;
		bool split;
		uint32_t q_bits;
	};
	const Case cases[] = {
		{GIF_REG_XYZF2, 3, 4, false, 0},
		{GIF_REG_XYZF2, 9, 5, false, 0},
		{GIF_REG_XYZF2, 12, 2, false, 0},
		{GIF_REG_XYZ2, 3, 4, false, 0},
		{GIF_REG_XYZ2, 9, 5, false, 0x00800000}, // not merged: register by register
		{GIF_REG_XYZF2, 3, 4, true, 0x00800000}, // the part in the first transfer
	};
	for (const Case& c : cases)
	{
		Reopen();
		SetUpPoints();
		const GIFPacketBuilder b = triplets(c.xyz_reg, c.nreg, c.nloop);
		const uint8_t* data = reinterpret_cast<const uint8_t*>(b.Data().data());
		if (c.split)
		{
			gs->Transfer<3>(data, 5);
			EXPECT_EQ(std::bit_cast<uint32_t>(gs->m_staged_q), c.q_bits);
			// The rest starts at a loop boundary with the whole tag present: the loop handler again.
			gs->Transfer<3>(data + 5 * 16, static_cast<uint32_t>(b.Size() - 5));
			EXPECT_EQ(std::bit_cast<uint32_t>(gs->m_staged_q), 0u);
		}
		else
		{
			gs->Send(b.Data());
			EXPECT_EQ(std::bit_cast<uint32_t>(gs->m_staged_q), c.q_bits) << c.xyz_reg << " " << c.nreg;
		}
		gs->Flush(GSFlushReason::UNKNOWN);
		ASSERT_EQ(gs->draws.size(), 1u);
		EXPECT_EQ(gs->draws[0].indices.size(), c.nloop * c.nreg / 3);
	}
}

TEST_F(GSStateTransferTest, ImageDataIsSkippedWhenNothingReceivesIt)
{
	for (uint32_t flg : {GIF_FLG_IMAGE, GIF_FLG_IMAGE2})
	{
		Reopen();
		GIFPacketBuilder b;
		b.ADList({{GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_HOST}});
		b.Tag(3, flg, {});
		// Data that would be a valid A+D tag if it were parsed as one.
		for (int i = 0; i < 3; i++)
			b.Raw(1 | (0ull << 58) | (1ull << 60), GIF_REG_A_D);
		b.ADList({{GIF_A_D_REG_TEXA, 0x42}});
		Send(b);
		EXPECT_EQ(gs->m_env.TEXA.U64, 0x42u);
		EXPECT_EQ(gs->m_path[3].nloop, 0u);
	}
}

TEST_F(GSStateTransferTest, UnknownRegistersAndDescriptorsDoNothing)
{
	GIFPacketBuilder b;
	b.ADList({{0x7E, ~0ull}, {0x21, ~0ull}, {0x60, ~0ull}, {0x61, ~0ull}, {0x62, ~0ull}, {GIF_A_D_REG_NOP, ~0ull}});
	b.Tag(1, GIF_FLG_PACKED, {GIF_REG_INVALID, GIF_REG_NOP}).Raw(~0ull, ~0ull).Raw(~0ull, ~0ull);
	const GSDrawingEnvironment before = gs->m_env;
	Send(b);
	EXPECT_EQ(std::memcmp(&before, &gs->m_env, sizeof(before)), 0);
	EXPECT_EQ(gs->m_dirty_flags, 0u);
}

TEST_F(GSStateTransferTest, AddressesAboveTheTableActAsTheirLowSevenBits)
{
	WriteRegs({{0x91, 0x3F80000044332211ull}}); // 0x91 is RGBAQ's second address 0x11
	EXPECT_EQ(gs->m_staged_vertex.R, 0x11);
	EXPECT_EQ(gs->m_staged_vertex.G, 0x22);
	EXPECT_EQ(gs->m_staged_vertex.B, 0x33);
	EXPECT_EQ(gs->m_staged_vertex.A, 0x44);
	EXPECT_EQ(gs->m_staged_vertex.Q, 1.0f);
}

TEST_F(GSStateTransferTest, StreamStartingWithARegisterLoopDraws)
{
	// No PRIM write and no reset after construction: the loop must find the point handlers.
	GIFPacketBuilder b;
	b.Tag(2, GIF_FLG_PACKED, {GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2});
	b.PackedST(0, 0, 0).PackedRGBA(1, 2, 3, 4).PackedXYZF2(0, 0, 1, 0);
	b.PackedST(0, 0, 0).PackedRGBA(1, 2, 3, 4).PackedXYZF2(4, 4, 1, 0); // inside the reset scissor (pixel 0, 0)
	ASSERT_NE(gs->m_current_stqrgbaxyzf2_handler, nullptr);
	ASSERT_NE(gs->m_current_stqrgbaxyz2_handler, nullptr);
	Send(b);
	gs->Flush(GSFlushReason::UNKNOWN);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].indices.size(), 2u);
}

// A GS dump being recorded gets one Transfer record per call, holding the quadwords that call
// parsed, on the path of its slot (3 for GS packets, 2 for the live slot); a call without data adds
// nothing. Played back, the records give the same draws as the calls did.
TEST_F(GSStateTest, RecordedDumpGetsOneTransferPerCall)
{
	TestTempDir dir;
	const std::string path = dir.File("recorded.gs");
	const std::vector<uint8_t> regs(GSDumpBase::REGISTER_BLOCK_SIZE, 0);
	gs->m_dump = GSDumpBase::CreateUncompressedDump(dir.File("recorded"), "SERIAL", 0, 0, 0, nullptr, {}, regs.data());
	ASSERT_NE(gs->m_dump, nullptr);

	const GIFPacketBuilder stream = MixedStream();
	const std::vector<GIFPackedReg>& qw = stream.Data();
	ASSERT_GT(qw.size(), 20u);
	const size_t cut = 7; // inside the first PACKED loop
	const auto* bytes = reinterpret_cast<const uint8_t*>(qw.data());
	gs->Transfer<3>(bytes, static_cast<uint32_t>(cut));
	gs->Transfer<3>(bytes, 0);
	gs->Transfer<3>(bytes + cut * 16, static_cast<uint32_t>(qw.size() - cut));
	GIFPacketBuilder live;
	live.ADList({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_RGBAQ, 0x3F80000000000000ull}, {GIF_A_D_REG_UV, 0},
		{GIF_A_D_REG_FOG, 0}, {GIF_A_D_REG_ST, 0}, {GIF_A_D_REG_RGBAQ, 1}, {GIF_A_D_REG_UV, 2}, {GIF_A_D_REG_FOG, 3},
		{GIF_A_D_REG_ST, 4}});
	ASSERT_EQ(live.Size(), 10u);
	gs->Transfer<2>(reinterpret_cast<const uint8_t*>(live.Data().data()), static_cast<uint32_t>(live.Size()));
	const std::vector<GSRecordingRenderer::RecordedDraw> direct = gs->draws;

	Error error;
	ASSERT_TRUE(gs->m_dump->Finish(&error)) << error.GetDescription();
	gs->m_dump.reset();
	std::unique_ptr<GSDumpFile> recorded = GSDumpFile::OpenGSDump(path, &error);
	ASSERT_NE(recorded, nullptr) << error.GetDescription();
	ASSERT_TRUE(recorded->ReadFile(&error)) << error.GetDescription();

	struct Record
	{
		uint8_t path;
		std::string data;
	};
	std::vector<Record> records;
	for (size_t i = 0; i < recorded->GetPacketCount(); i++)
	{
		const GSDumpPacket packet = recorded->GetPacket(i);
		ASSERT_EQ(packet.type, static_cast<uint8_t>(GSDumpPacketType::Transfer)) << "packet " << i;
		records.push_back({packet.path, std::string(reinterpret_cast<const char*>(packet.data), packet.length)});
	}
	ASSERT_EQ(records.size(), 3u);
	EXPECT_EQ(records[0].path, 3);
	EXPECT_EQ(records[0].data, std::string(reinterpret_cast<const char*>(bytes), cut * 16));
	EXPECT_EQ(records[1].path, 3);
	EXPECT_EQ(records[1].data, std::string(reinterpret_cast<const char*>(bytes + cut * 16), (qw.size() - cut) * 16));
	EXPECT_EQ(records[2].path, 2);
	EXPECT_EQ(records[2].data.size(), 160u);

	// The records replayed on a new state draw what the calls drew.
	Reopen();
	for (const Record& r : records)
	{
		std::vector<GIFPackedReg> data(r.data.size() / 16);
		std::memcpy(data.data(), r.data.data(), r.data.size());
		if (r.path == 2)
			gs->Transfer<2>(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
		else
			gs->Send(data);
	}
	ASSERT_FALSE(direct.empty());
	EXPECT_TRUE(SameDraws(gs->draws, direct));
}
