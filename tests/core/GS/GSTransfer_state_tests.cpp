// Image transfers of the GS state: staging and writing host data, the transfer records, read-back,
// and the flushes of queued draws that a transfer would overtake.

#include "GSTransferTestState.h"

#include "../../TestTempDir.h"

#include "core/GS/GS.h"
#include "core/GSDumpFile.h"
#include "core/GSDumpWriter.h"

#include <cstring>
#include <vector>

using namespace GSTransferTest;

namespace
{
	// Pairs the state under test with a reference: Reference computes the whole 4 MB that an
	// upload should leave, and FirstDifference then also catches stray writes outside the
	// rectangle.
	class GSTransferStateTest : public Fixture
	{
	protected:
		// The reference memory after writing `data` in one call.
		static std::vector<uint8_t> Reference(uint32_t psm, uint32_t bp, uint32_t bw, int x, int y, int w, int h,
			const std::vector<uint8_t>& data, std::vector<uint8_t> base = {})
		{
			// An empty base stands for zeroed memory, which is what a freshly opened state is
			// compared with.
			if (base.empty())
				base.assign(GSRef::MEMORY_SIZE, 0);
			GSRef::Transfer t{psm, bp, bw, x, y, w, h};
			int tx = x, ty = y;
			GSRef::Write(base, t, tx, ty, data.data(), static_cast<int>(data.size()));
			return base;
		}

		static size_t TransferBytes(uint32_t psm, int w, int h)
		{
			// Rounds a partial last byte up: three 4-bit pixels are 12 bits, (12 + 7) / 8 = 2
			// bytes. The cast comes first so that the product is computed in size_t.
			return (static_cast<size_t>(w) * h * GSLocalMemory::s_psmInfo[psm].transferBpp + 7) / 8;
		}
	};
} // namespace

TEST_F(GSTransferStateTest, UploadInOnePacketIsWrittenDirectly)
{
	// The counter is static and outlives the state of each test, so only its change can be
	// checked.
	const int64_t transfers = GSState::s_transfer_n;
	const std::vector<uint8_t> data = Pattern(64 * 64 * 4, 1);
	BeginUpload(*gs, 0x200, 2, PSMCT32, 32, 16, 64, 64);
	// 64 x 64 x 4 bytes are 16384, exactly 1024 quadwords, so a single packet carries the whole
	// transfer.
	SendImage(*gs, data, 1024);

	EXPECT_EQ(FirstDifference(Reference(PSMCT32, 0x200, 2, 32, 16, 64, 64, data), *gs), -1);
	EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED);
	EXPECT_EQ(GSState::s_transfer_n, transfers + 1);
	ASSERT_EQ(gs->m_draw_transfers.size(), 1u);
	EXPECT_EQ(gs->m_draw_transfers[0].type, 0);
	EXPECT_EQ(gs->m_draw_transfers[0].blit.DBP, 0x200u);
	// Rectangles exclude their right and bottom edges: 32 + 64 = 96 and 16 + 64 = 80.
	EXPECT_EQ(gs->m_draw_transfers[0].rect, (GSRect{32, 16, 96, 80}));
	ASSERT_EQ(gs->video_writes.size(), 1u);
	EXPECT_EQ(gs->video_writes[0].rect, (GSRect{32, 16, 96, 80}));

	// The transfer is over: more IMAGE data is dropped.
	const std::vector<uint8_t> before = Memory(*gs);
	SendImage(*gs, Pattern(256, 2), 16);
	EXPECT_EQ(FirstDifference(before, *gs), -1);
	EXPECT_EQ(gs->m_draw_transfers.size(), 1u);
}

TEST_F(GSTransferStateTest, SplitUploadIsWrittenOnceWhenComplete)
{
	const std::vector<uint8_t> data = Pattern(64 * 64 * 4, 3);
	BeginUpload(*gs, 0, 1, PSMCT32, 0, 0, 64, 64);
	const int64_t transfers = GSState::s_transfer_n;

	std::vector<uint8_t> first(data.begin(), data.begin() + 8192);
	SendImage(*gs, first, 512);
	// m_tr.end counts the bytes staged and m_tr.start those already written out. Half the data has
	// arrived and nothing has flushed it, so memory, the notices and the transfer counter must be
	// unchanged.
	EXPECT_EQ(gs->m_tr.end, 8192);
	EXPECT_EQ(gs->m_tr.start, 0);
	EXPECT_TRUE(gs->video_writes.empty());
	EXPECT_EQ(GSState::s_transfer_n, transfers);
	EXPECT_EQ(FirstDifference(std::vector<uint8_t>(GSRef::MEMORY_SIZE, 0), *gs), -1) << "staged data reached memory";

	std::vector<uint8_t> second(data.begin() + 8192, data.end());
	SendImage(*gs, second, 512);
	EXPECT_EQ(FirstDifference(Reference(PSMCT32, 0, 1, 0, 0, 64, 64, data), *gs), -1);
	// Both packets count as one transfer with one notice, because the staged halves are written
	// together when the last byte arrives.
	EXPECT_EQ(GSState::s_transfer_n, transfers + 1);
	EXPECT_EQ(gs->video_writes.size(), 1u);
	EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED);
}

// Uploads cut into packets with a flush after every packet leave exactly what one write leaves, for
// every transfer size (24-bit packets end inside pixels).
TEST_F(GSTransferStateTest, FlushedPiecesMatchOneWrite)
{
	struct Case
	{
		uint32_t psm;
		int x, y, w, h;
	};
	const Case cases[] = {
		{PSMCT32, 3, 5, 40, 21},
		{PSMCT24, 5, 3, 37, 19},
		{PSMZ24, 0, 0, 64, 16},
		{PSMCT16, 7, 2, 50, 12},
		{PSMCT16S, 0, 9, 33, 8},
		{PSMT8, 11, 1, 48, 30},
		{PSMT4, 4, 6, 66, 17},
		{PSMT8H, 1, 1, 24, 24},
		{PSMT4HH, 2, 3, 30, 10},
	};
	// One quadword holds five 24-bit pixels and one byte of a sixth, and seven hold 37 pixels and
	// one byte; three hold exactly 16 pixels.
	const size_t packet_sizes[] = {1, 3, 7};

	for (const Case& c : cases)
	{
		for (size_t qw : packet_sizes)
		{
			Reopen();
			// The size need not fill the last quadword: 37 x 19 pixels of 24 bits are 2109 bytes,
			// sent as 2112, and the three padding bytes must not reach memory.
			const std::vector<uint8_t> data = Pattern(TransferBytes(c.psm, c.w, c.h), c.psm * 7 + static_cast<uint32_t>(qw));
			BeginUpload(*gs, 0x40, 2, c.psm, c.x, c.y, c.w, c.h);
			SendImage(*gs, data, qw, [this] {
				gs->Flush(GSFlushReason::CONTEXTCHANGE);
				const uint32_t bpp = GSLocalMemory::s_psmInfo[gs->m_env.BITBLTBUF.DPSM].transferBpp;
				// Between pieces, the written part must end on a whole pixel: of 16 staged 24-bit
				// bytes at most 15 may count as written, the last one waiting for the rest of its
				// pixel. 4-bit formats are left out because bpp / 8 would be a zero divisor. The
				// finished transfer is left out too.
				if (bpp >= 8 && gs->m_tr.end < gs->m_tr.total)
				{
					// ASSERT_EQ returns from the lambda only, so after a failure the upload
					// continues and the memory comparison below still runs.
					ASSERT_EQ(gs->m_tr.start % static_cast<int>(bpp / 8), 0);
				}
			});
			EXPECT_EQ(FirstDifference(Reference(c.psm, 0x40, 2, c.x, c.y, c.w, c.h, data), *gs), -1)
				<< "psm " << c.psm << ", " << qw << " quadwords per packet";
			EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED) << "psm " << c.psm;
		}
	}
}

TEST_F(GSTransferStateTest, StagedRowsAreInvalidatedOnAHardwareRenderer)
{
	struct Case
	{
		bool hardware;
		int y;
		GSRect expected;
	};
	// Half of the data is 8192 bytes, or 32 rows of 256 bytes. A hardware renderer is told of just
	// those rows, starting at the transfer's y, while otherwise the first notice covers all 64
	// rows.
	const Case cases[] = {
		{true, 0, {16, 0, 80, 32}},
		{true, 100, {16, 100, 80, 132}},
		{false, 0, {16, 0, 80, 64}},
	};
	for (const Case& c : cases)
	{
		Reopen();
		// The optional opens the GS only for hardware cases. It closes it at the end of the
		// iteration, so the software case that follows does not see a hardware renderer.
		std::optional<HardwareRendererScope> hardware;
		if (c.hardware)
			hardware.emplace();
		const std::vector<uint8_t> data = Pattern(64 * 64 * 4, 5);
		BeginUpload(*gs, 0, 4, PSMCT32, 16, c.y, 64, 64);
		SendImage(*gs, std::vector<uint8_t>(data.begin(), data.begin() + 8192), 512);
		gs->Flush(GSFlushReason::CONTEXTCHANGE);
		ASSERT_EQ(gs->video_writes.size(), 1u);
		EXPECT_EQ(gs->video_writes[0].rect, c.expected) << "hardware " << c.hardware << " y " << c.y;

		// The notices differ by renderer, but the finished upload must leave the same memory in
		// each case.
		SendImage(*gs, std::vector<uint8_t>(data.begin() + 8192, data.end()), 512);
		EXPECT_EQ(FirstDifference(Reference(PSMCT32, 0, 4, 16, c.y, 64, 64, data), *gs), -1);
	}
}

TEST_F(GSTransferStateTest, TransfersToOneBufferShareARecord)
{
	BeginUpload(*gs, 0x100, 1, PSMCT32, 0, 0, 8, 8);
	SendImage(*gs, Pattern(256, 1), 16);
	BeginUpload(*gs, 0x100, 1, PSMCT32, 16, 8, 8, 8);
	SendImage(*gs, Pattern(256, 2), 16);
	ASSERT_EQ(gs->m_draw_transfers.size(), 1u);
	// The shared record grows to the bounding box of both uploads: (0, 0)-(8, 8) and (16, 8)-(24,
	// 16) give (0, 0)-(24, 16), including corners that neither wrote.
	EXPECT_EQ(gs->m_draw_transfers[0].rect, (GSRect{0, 0, 24, 16}));

	BeginUpload(*gs, 0x200, 1, PSMCT32, 0, 0, 8, 8);
	SendImage(*gs, Pattern(256, 3), 16);
	ASSERT_EQ(gs->m_draw_transfers.size(), 2u);

	// A move into the same buffer is a record of its own type; the next upload starts a new one.
	gs->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0x100, 1, PSMCT32, 0x200, 1, PSMCT32)},
		{GIF_A_D_REG_TRXPOS, TrxPos(0, 0, 8, 0)}, {GIF_A_D_REG_TRXREG, TrxReg(8, 8)}, {GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_LOCAL}});
	ASSERT_EQ(gs->m_draw_transfers.size(), 3u);
	EXPECT_EQ(gs->m_draw_transfers[2].type, 1);
	EXPECT_EQ(gs->m_draw_transfers[2].rect, (GSRect{8, 0, 16, 8}));

	BeginUpload(*gs, 0x200, 1, PSMCT32, 0, 8, 8, 8);
	SendImage(*gs, Pattern(256, 4), 16);
	// Record 1 is already an upload to 0x200, yet it is not extended, because the move recorded
	// after it comes between and the order has to be kept.
	ASSERT_EQ(gs->m_draw_transfers.size(), 4u);
	EXPECT_EQ(gs->m_draw_transfers[3].type, 0);
}

TEST_F(GSTransferStateTest, DataBeyondTheTransferIsDropped)
{
	// 2048 x 1024 32-bit pixels are 8 MB: only the first 4 MB (rows 0-511) are taken, so the rows that
	// would wrap onto them never arrive.
	BeginUpload(*gs, 0, 32, PSMCT32, 0, 0, 2048, 1024);
	std::vector<uint8_t> data(GSLocalMemory::MEMORY_SIZE + 4096);
	for (size_t i = 0; i < data.size(); i += 4)
	{
		// Each pixel holds its own index, so a read shows which source pixel arrived: (7, 511)
		// must hold 511 * 2048 + 7 = 1046535. Had row 512 wrapped onto row 0, pixel (5, 0) would
		// no longer be 5.
		const uint32_t v = static_cast<uint32_t>(i / 4);
		std::memcpy(&data[i], &v, 4);
	}
	// Write takes the bytes directly, without IMAGE packets around them.
	gs->Write(data.data(), static_cast<int>(data.size()));
	EXPECT_EQ(gs->m_tr.total, static_cast<int32_t>(GSLocalMemory::MEMORY_SIZE));
	EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED);
	EXPECT_EQ(GSLocalMemory::ReadPixel32(gs->m_mem, 5, 0, 0, 32), 5u);
	EXPECT_EQ(GSLocalMemory::ReadPixel32(gs->m_mem, 7, 511, 0, 32), 511u * 2048 + 7);

	// A rectangle without pixels ends with its first data.
	const std::vector<uint8_t> before = Memory(*gs);
	// The large upload may already have left records, so the empty one is checked against this
	// count rather than zero.
	const size_t records = gs->m_draw_transfers.size();
	BeginUpload(*gs, 0x100, 1, PSMCT32, 0, 0, 0, 8);
	SendImage(*gs, Pattern(64, 9), 4);
	EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED);
	EXPECT_EQ(FirstDifference(before, *gs), -1);
	EXPECT_EQ(gs->m_draw_transfers.size(), records);
}

TEST_F(GSTransferStateTest, ReadBackHandsOutTheRectangleOnce)
{
	const std::vector<uint8_t> mem = Reference(PSMCT16, 0x80, 2, 0, 0, 128, 64, Pattern(128 * 64 * 2, 11));
	// Filling memory directly avoids an upload, so the only transfer this state sees is the
	// read-back.
	std::memcpy(gs->m_mem.GetStorage(), mem.data(), mem.size());

	gs->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0x80, 2, PSMCT16, 0, 0, 0)}, {GIF_A_D_REG_TRXPOS, TrxPos(10, 20, 0, 0)},
		{GIF_A_D_REG_TRXREG, TrxReg(30, 10)}, {GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_HOST}});

	// 30 x 10 pixels of 16 bits are 600 bytes. The rectangle starts at (10, 20), inside the
	// buffer, so a read that ignored the position would return other data.
	std::vector<uint8_t> expected(600);
	{
		GSRef::Transfer t{PSMCT16, 0x80, 2, 10, 20, 30, 10};
		int tx = 10, ty = 20;
		GSRef::Read(mem, t, tx, ty, expected.data(), 600);
	}

	// The 100 extra bytes keep 0xEE unless a read writes past the 600 that the transfer holds.
	std::vector<uint8_t> got(700, 0xEE);
	gs->InitReadFIFO(got.data(), 16);
	gs->InitReadFIFO(got.data(), 16); // prepared already: memory is read once
	ASSERT_EQ(gs->local_reads.size(), 1u);
	EXPECT_EQ(gs->local_reads[0].rect, (GSRect{10, 20, 40, 30}));
	EXPECT_EQ(gs->m_tr.total, 600);

	gs->Read(got.data(), 256);
	EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_LOCAL_TO_HOST);
	// 600 - 256 leaves 344 bytes, so a request for 400 must stop there and leave got[600] alone.
	gs->Read(got.data() + 256, 400); // more than remains: the rest, then the transfer ends
	EXPECT_EQ(gs->m_env.TRXDIR.XDIR, TRXDIR_DEACTIVATED);
	EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
	EXPECT_EQ(got[600], 0xEE);

	// Once the transfer has ended, a read must leave its destination as it was, not clear it.
	std::vector<uint8_t> after(32, 0x55);
	gs->Read(after.data(), 32);
	EXPECT_EQ(after, std::vector<uint8_t>(32, 0x55));

	// The unsynchronised read gives the same bytes and leaves the transfer state alone.
	const GSTransferBuffer saved = gs->m_tr;
	std::vector<uint8_t> unsync(608, 0);
	// 38 quadwords are 608 bytes, the smallest whole number that holds 600; only the first 600 are
	// compared.
	gs->ReadLocalMemoryUnsync(unsync.data(), 38, gs->m_env.BITBLTBUF, gs->m_env.TRXPOS, gs->m_env.TRXREG);
	EXPECT_TRUE(std::equal(expected.begin(), expected.end(), unsync.begin()));
	EXPECT_EQ(gs->m_tr.end, saved.end);
	EXPECT_EQ(gs->m_tr.tx, saved.tx);
	EXPECT_EQ(gs->m_tr.ty, saved.ty);
}

TEST_F(GSTransferStateTest, FifoReadIsRecordedInADump)
{
	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	const std::vector<uint8_t> state(16, 0);
	std::vector<uint8_t> regs(GSDumpBase::REGISTER_BLOCK_SIZE, 0);
	gs->m_dump = GSDumpBase::CreateUncompressedDump(dir.File("fifo"), "SERIAL", 0, 0, 0, nullptr, state, regs.data());
	ASSERT_TRUE(gs->m_dump);

	// 8 x 2 pixels of 32 bits are 64 bytes, the four quadwords that the dump must record.
	gs->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0, 1, PSMCT32, 0, 0, 0)}, {GIF_A_D_REG_TRXPOS, TrxPos(0, 0, 0, 0)},
		{GIF_A_D_REG_TRXREG, TrxReg(8, 2)}, {GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_HOST}});
	std::vector<uint8_t> dst(64);
	gs->InitReadFIFO(dst.data(), 4);
	gs->ReadFIFO(dst.data(), 4);
	// The dump is finished and released before the file is opened again, so that the reader finds
	// all its packets.
	ASSERT_TRUE(gs->m_dump->Finish());
	gs->m_dump.reset();

	auto file = GSDumpFile::OpenGSDump(dir.File("fifo.gs"));
	ASSERT_TRUE(file);
	ASSERT_TRUE(file->ReadFile(nullptr));
	// The register writes that set the read up are a transfer of their own, before the read.
	ASSERT_EQ(file->GetPackets().size(), 2u);
	EXPECT_EQ(file->GetPackets()[0].type, static_cast<uint8_t>(GSDumpPacketType::Transfer));
	EXPECT_EQ(file->GetPackets()[0].path, 3);
	const GSDumpPacket& p = file->GetPackets()[1];
	EXPECT_EQ(p.type, static_cast<uint8_t>(GSDumpPacketType::ReadFIFO2));
	uint32_t qwc = 0;
	// The read packet's payload starts with the quadword count; memcpy avoids assuming that the
	// data pointer is aligned.
	std::memcpy(&qwc, p.data, 4);
	EXPECT_EQ(qwc, 4u);
}

// --- Flushes of queued draws ----------------------------------------------------------------------

namespace
{
	constexpr uint32_t FRAME_FBP = 0x20; // block 0x400
	constexpr uint32_t TEX_TBP = 0x1000;

	// Raw register values for one queued sprite. The defaults describe an untextured draw with
	// depth writes masked, so each case changes only the fields that decide whether an upload
	// overlaps it.
	struct DrawSetup
	{
		uint32_t fbw = 10;
		uint64_t zbuf = 0x100 | (1ull << 32); // ZBP 0x100 (block 0x2000), ZMSK
		uint64_t test = 0;
		bool tme = false;
		bool fst = false;
		uint64_t tex0 = TEX_TBP | (1ull << 14) | (6ull << 26) | (6ull << 30); // 64 x 64, TBW 1
		uint64_t tex1 = 0;
		uint64_t clamp = 0;
		uint64_t miptbp1 = 0;
		// UV coordinates have four fraction bits, so 16 * 16 is texel 16.
		uint32_t u1 = 16 * 16;
	};

	class GSOverlapTest : public Fixture
	{
	protected:
		// Queues one 16 x 16 sprite at (0, 0) of the frame at FRAME_FBP.
		void QueueSprite(const DrawSetup& d)
		{
			const uint64_t frame = FRAME_FBP | static_cast<uint64_t>(d.fbw) << 16;
			const uint64_t prim = GS_SPRITE | (d.tme ? 1u << 4 : 0) | (d.fst ? 1u << 8 : 0);
			// The state registers come before the vertices, because the second XYZ2 write
			// completes the sprite under the state then in force. XYZ2 positions are in sixteenths
			// of a pixel: 256 is pixel 16.
			gs->WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 2047, 0, 2047)}, {GIF_A_D_REG_FRAME_1, frame},
				{GIF_A_D_REG_ZBUF_1, d.zbuf}, {GIF_A_D_REG_TEST_1, d.test}, {GIF_A_D_REG_TEX1_1, d.tex1},
				{GIF_A_D_REG_CLAMP_1, d.clamp}, {GIF_A_D_REG_MIPTBP1_1, d.miptbp1}, {GIF_A_D_REG_TEX0_1, d.tex0},
				{GIF_A_D_REG_PRIM, prim}, {GIF_A_D_REG_UV, 0}, {GIF_A_D_REG_XYZ2, XYZ2Value(0, 0, 0)},
				{GIF_A_D_REG_UV, d.u1 | static_cast<uint64_t>(d.u1) << 16}, {GIF_A_D_REG_XYZ2, XYZ2Value(256, 256, 0)}});
			// Two indices and no recorded draw mean that the sprite is still queued. Without this,
			// a later flush could not be credited to the transfer.
			ASSERT_EQ(gs->m_index_buffer->tail, 2u);
			ASSERT_TRUE(gs->draws.empty());
		}

		void Upload(uint32_t dbp, uint32_t dbw, uint32_t x, uint32_t y)
		{
			BeginUpload(*gs, dbp, dbw, PSMCT32, x, y, 8, 8);
			SendImage(*gs, Pattern(256, dbp), 16);
		}
	};
} // namespace

TEST_F(GSOverlapTest, UploadsFlushTheDrawsTheyWouldOvertake)
{
	// The reason is compared only when flushed is true; the other cases carry UNKNOWN as a filler.
	struct Case
	{
		const char* what;
		DrawSetup draw;
		uint32_t dbp, dbw, x, y;
		bool flushed;
		GSFlushReason reason;
	};
	DrawSetup textured;
	textured.tme = true;
	DrawSetup discarded; // ATE 1, ATST NEVER, AFAIL KEEP: writes nothing
	discarded.test = 1;
	DrawSetup depth_written; // ZTE 0 but ZMSK 0: the depth buffer may be written
	depth_written.zbuf = 0x100;
	DrawSetup mipmapped = textured;
	// The level bases are 0x1400, 0x1800 and 0x1C00 in blocks, each with a width of 1, so the
	// upload to 0x1800 hits level 2 alone.
	mipmapped.tex1 = (3u << 2) | (4u << 6); // MXL 3, MMIN 4
	mipmapped.miptbp1 = 0x1400 | (1ull << 14) | (0x1800ull << 20) | (1ull << 34) | (0x1C00ull << 40) | (1ull << 54);
	DrawSetup mip_off = mipmapped;
	mip_off.tex1 = 4u << 6;
	// A 256-texel REPEAT texture in a 64-pixel buffer: with a one-page frame only the texels the
	// vertices reach (0-15) are tested; with a wider frame the whole texture.
	DrawSetup narrow = textured;
	// A page is 32 blocks, so TEX_TBP + 64 lies two pages on. In a one-page-wide 32-bit buffer
	// that is texel row 64, beyond the 16 rows that the sprite reaches but inside the 256-row
	// texture.
	narrow.fst = true;
	narrow.fbw = 1;
	narrow.tex0 = TEX_TBP | (1ull << 14) | (8ull << 26) | (8ull << 30);
	DrawSetup wide = narrow;
	wide.fbw = 2;

	// FRAME_FBP counts pages and uploads count blocks, hence the factor 32. An upload to the
	// frame's own base flushes even when its rectangle at (600, 400) is far from the 16 x 16
	// sprite.
	const Case cases[] = {
		{"texture", textured, TEX_TBP, 1, 0, 0, true, GSFlushReason::UPLOADDIRTYTEX},
		{"untextured draw elsewhere", DrawSetup{}, TEX_TBP, 1, 0, 0, false, GSFlushReason::UNKNOWN},
		{"frame", DrawSetup{}, FRAME_FBP * 32, 10, 0, 0, true, GSFlushReason::UPLOADDIRTYFRAME},
		{"frame base, far rectangle", DrawSetup{}, FRAME_FBP * 32, 10, 600, 400, true, GSFlushReason::UPLOADDIRTYFRAME},
		{"discarding draw", discarded, FRAME_FBP * 32, 10, 0, 0, false, GSFlushReason::UNKNOWN},
		{"depth with ZMSK 0", depth_written, 0x2000, 10, 0, 0, true, GSFlushReason::UPLOADDIRTYZBUF},
		{"masked depth", DrawSetup{}, 0x2000, 10, 0, 0, false, GSFlushReason::UNKNOWN},
		{"mip level 2", mipmapped, 0x1800, 1, 0, 0, true, GSFlushReason::UPLOADDIRTYTEX},
		{"mip levels off", mip_off, 0x1800, 1, 0, 0, false, GSFlushReason::UNKNOWN},
		{"narrowed texture", narrow, TEX_TBP + 64, 1, 0, 0, false, GSFlushReason::UNKNOWN},
		{"whole texture", wide, TEX_TBP + 64, 1, 0, 0, true, GSFlushReason::UPLOADDIRTYTEX},
	};

	for (const Case& c : cases)
	{
		Reopen();
		QueueSprite(c.draw);
		const uint32_t before = gs->MemoryChecksum();
		Upload(c.dbp, c.dbw, c.x, c.y);
		if (c.flushed)
		{
			ASSERT_EQ(gs->draws.size(), 1u) << c.what;
			EXPECT_EQ(gs->draws[0].reason, c.reason) << c.what;
			// Draw takes its checksum of memory when it is called, so a match with the value from
			// before the upload shows that the flush came ahead of the write.
			EXPECT_EQ(gs->draws[0].checksum, before) << c.what << ": the draw saw the new data";
		}
		else
		{
			EXPECT_TRUE(gs->draws.empty()) << c.what;
			EXPECT_EQ(gs->m_index_buffer->tail, 2u) << c.what;
		}
	}
}

TEST_F(GSOverlapTest, MovesAndReadsFlushTheFrameTheyTouch)
{
	QueueSprite(DrawSetup{});
	// Only the destination touches the frame; the source at 0x3000 is not used by the sprite, so
	// the flush comes from the write side.
	gs->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(0x3000, 1, PSMCT32, FRAME_FBP * 32, 10, PSMCT32)},
		{GIF_A_D_REG_TRXPOS, TrxPos(0, 0, 0, 0)}, {GIF_A_D_REG_TRXREG, TrxReg(8, 8)}, {GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_LOCAL}});
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::LOCALTOLOCALMOVE);

	Reopen();
	QueueSprite(DrawSetup{});
	gs->WriteRegs({{GIF_A_D_REG_BITBLTBUF, Blit(FRAME_FBP * 32, 10, PSMCT32, 0, 0, 0)}, {GIF_A_D_REG_TRXPOS, TrxPos(0, 0, 0, 0)},
		{GIF_A_D_REG_TRXREG, TrxReg(8, 8)}, {GIF_A_D_REG_TRXDIR, TRXDIR_LOCAL_TO_HOST}});
	std::vector<uint8_t> dst(256);
	// Here the frame is the source: the queued sprite has to reach memory before its pixels are
	// read out, so the flush is due by the time the read is prepared.
	gs->InitReadFIFO(dst.data(), 16);
	ASSERT_EQ(gs->draws.size(), 1u);
	EXPECT_EQ(gs->draws[0].reason, GSFlushReason::DOWNLOADFIFO);
}

TEST_F(GSOverlapTest, UploadOverThePaletteMarksTheClutDirty)
{
	GIFRegTEX0 TEX0;
	TEX0.PSM = PSMT8;
	TEX0.CBP = 0x3000;
	// Loading the palette first gives a write state of 0, the baseline from which a change can be
	// seen.
	gs->m_clut.SetNextCLUTTEX0(TEX0);
	gs->m_clut.Write(TEX0, GIFRegTEXCLUT());
	ASSERT_EQ(gs->m_clut.GetWriteState(), 0);

	// This one-block upload lands 256 blocks past the palette base and must leave the state alone;
	// the next one hits the base itself.
	Upload(0x3100, 1, 0, 0);
	EXPECT_EQ(gs->m_clut.GetWriteState(), 0);

	Upload(0x3000, 1, 0, 0);
	EXPECT_EQ(gs->m_clut.GetWriteState(), GSClut::DIRTY_CHANGED);
}
