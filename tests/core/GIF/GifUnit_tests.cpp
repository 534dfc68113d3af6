// The GIF unit on the CPU thread: where packets end, which path gets the bus, which transfers are
// taken, the A+D registers the EE sees, PATH3's masking and slicing, resets and the save state.
// Packets are hand-built; the GS side is a recorder of what the unit hands on.

#include "core/Config.h"
#include "core/GIF/GifUnit.h"
#include "core/GIF/GifDma.h"
#include "core/R5900.h"
#include "core/SaveStateBase.h"
#include "tests/TestLogCapture.h"
#include "tests/support/TestEEBus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<uint8_t>;

	enum Flg : uint64_t
	{
		PACKED = 0,
		REGLIST = 1,
		IMAGE = 2,
		FLG3 = 3,
	};

	Bytes Tag(uint32_t nloop, bool eop, Flg flg, uint32_t nreg, uint64_t regs = 0)
	{
		const uint64_t lo = (nloop & 0x7FFFull) | (eop ? 1ull << 15 : 0) | (static_cast<uint64_t>(flg) << 58) |
							(static_cast<uint64_t>(nreg & 0xF) << 60);
		Bytes b(16);
		std::memcpy(b.data(), &lo, 8);
		std::memcpy(b.data() + 8, &regs, 8);
		return b;
	}

	Bytes AD(uint8_t reg, uint64_t data)
	{
		Bytes b(16);
		std::memcpy(b.data(), &data, 8);
		b[8] = reg;
		return b;
	}

	// `n` quadwords of data, each byte numbered from `seed`.
	Bytes Data(uint32_t n, uint8_t seed)
	{
		Bytes b(n * 16);
		for (size_t i = 0; i < b.size(); i++)
			b[i] = static_cast<uint8_t>(seed + i);
		return b;
	}

	Bytes Cat(std::initializer_list<Bytes> parts)
	{
		Bytes out;
		for (const Bytes& p : parts)
			out.insert(out.end(), p.begin(), p.end());
		return out;
	}

	struct Sent
	{
		uint32_t path;
		Bytes bytes; // empty for a PATH1 placeholder
		bool mtvu;
	};

	std::vector<Sent> s_sent;
	alignas(16) uint8_t s_priv[8192];

	constexpr uint32_t SIGNAL = 0x60, FINISH = 0x61, LABEL = 0x62;
	constexpr size_t CSR = 0x1000, IMR = 0x1010, SIGLBLID = 0x1080;

	uint64_t Priv(size_t offset)
	{
		uint64_t v;
		std::memcpy(&v, s_priv + offset, 8);
		return v;
	}
	void SetPriv(size_t offset, uint64_t v) { std::memcpy(s_priv + offset, &v, 8); }

	uint32_t& Stat()
	{
		return eeBus().Hu32(GifReg::STAT);
	}

	void SetActivePath(uint32_t apath)
	{
		Stat() = (Stat() & ~GifReg::STAT_APATH_MASK) | (apath << GifReg::STAT_APATH_SHIFT);
	}

	bool GSInterruptRaised()
	{
		return (eeBus().Hu32(HwReg::INTC_STAT) & 1) != 0;
	}

	class GifUnitTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_recompiler = EmuConfig.Cpu.Recompiler;
			m_saved_speedhacks = EmuConfig.Speedhacks;
			EmuConfig.Speedhacks.vuThread = false;
			cpuReset();
			m_bus.Clear();
			// The GIF unit and its FIFO, which the EE's hooks reset with the register block.
			gifUnit.Reset(false);
			gifDmaReset();
			std::memset(s_priv, 0, sizeof(s_priv));
			SetPriv(IMR, 0x7F00);
			GifGSThreadHooks hooks;
			hooks.send_packet = [](const GSPacket& packet, uint32_t path) {
				const uint8_t* p = gifUnit.gifPath[path].GetBuffer() + packet.offset;
				s_sent.push_back({path, Bytes(p, p + packet.size), false});
			};
			hooks.send_mtvu_packet = [](uint32_t path) { s_sent.push_back({path, {}, true}); };
			hooks.priv_regs = s_priv;
			GifSetGSThreadHooks(hooks);
			gifUnit.Reset();
			s_sent.clear();
		}

		void TearDown() override
		{
			gifUnit.Reset();
			GifSetGSThreadHooks({});
			EmuConfig.Cpu.Recompiler = m_saved_recompiler;
			EmuConfig.Speedhacks = m_saved_speedhacks;
			s_sent.clear();
		}

		static uint32_t Transfer(GifTransferType type, const Bytes& bytes)
		{
			return gifUnit.TransferGSPacket(type, bytes.data(), static_cast<uint32_t>(bytes.size()));
		}

		KorvuConfig::RecompilerOptions m_saved_recompiler;
		KorvuConfig::SpeedhackOptions m_saved_speedhacks;
		TestEEBus m_bus;
	};

	TEST_F(GifUnitTest, PacketsEndWhereTheirTagsSay)
	{
		struct Case
		{
			const char* what;
			Bytes stream;
			std::vector<size_t> packet_sizes;
		};
		const Case cases[] = {
			{"NLOOP 0 with EOP is the tag alone", Cat({Tag(0, true, PACKED, 1), Tag(0, true, PACKED, 1)}), {16, 16}},
			{"NREG 0 means 16 registers", Cat({Tag(1, true, PACKED, 0), Data(16, 1), Tag(0, true, PACKED, 1)}), {272, 16}},
			{"REGLIST with an odd register count rounds down to quadwords",
				Cat({Tag(1, true, REGLIST, 3), Data(2, 3), Tag(0, true, PACKED, 1)}), {48, 16}},
			{"REGLIST with an even count", Cat({Tag(3, true, REGLIST, 2), Data(3, 4)}), {64}},
			{"IMAGE takes NLOOP quadwords", Cat({Tag(2, true, IMAGE, 0), Data(2, 5), Tag(0, true, PACKED, 1)}), {48, 16}},
			{"FLG 3 is IMAGE", Cat({Tag(2, true, FLG3, 7), Data(2, 6)}), {48}},
			{"tags without EOP join the next one's packet",
				Cat({Tag(1, false, PACKED, 1), Data(1, 7), Tag(1, false, IMAGE, 0), Data(1, 8), Tag(0, true, PACKED, 1)}), {80}},
			{"A+D quadwords are walked one by one",
				Cat({Tag(2, true, PACKED, 2, 0x1E), AD(0x50, 1), Data(1, 9), AD(0x51, 2), Data(1, 10)}), {80}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			SetUp();
			ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, c.stream), c.stream.size());
			ASSERT_EQ(s_sent.size(), c.packet_sizes.size());
			size_t pos = 0;
			for (size_t i = 0; i < s_sent.size(); i++)
			{
				EXPECT_EQ(s_sent[i].path, 1u);
				ASSERT_EQ(s_sent[i].bytes.size(), c.packet_sizes[i]) << "packet " << i;
				EXPECT_EQ(s_sent[i].bytes, Bytes(c.stream.begin() + pos, c.stream.begin() + pos + c.packet_sizes[i]));
				pos += c.packet_sizes[i];
			}
			EXPECT_EQ(gifUnit.gifPath[1].state, GIF_PATH_IDLE);
			EXPECT_EQ(gifUnit.GetActivePath(), 0u);
			EXPECT_EQ(Stat() & GifReg::STAT_OPH, 0u);
		}

		// The stored tag of an FLG 3 packet shows FLG 2.
		SetUp();
		Transfer(GIF_TRANS_DIRECT, Cat({Tag(1, true, FLG3, 0), Data(1, 0)}));
		uint64_t lo;
		std::memcpy(&lo, gifUnit.gifPath[1].tag, 8);
		EXPECT_EQ((lo >> 58) & 3, 2u);
	}

	TEST_F(GifUnitTest, IncompletePacketsWaitForTheirDataAndKeepTheBus)
	{
		struct Case
		{
			const char* what;
			Bytes first;
			Bytes rest;
			GifPathState waiting_state;
		};
		const Case cases[] = {
			{"IMAGE tag without all its data", Cat({Tag(2, true, IMAGE, 0), Data(1, 1)}), Data(1, 2), GIF_PATH_IMAGE},
			{"PACKED tag without all its data", Cat({Tag(2, true, PACKED, 1, 0x1)}), Data(2, 3), GIF_PATH_PACKED},
			{"A+D tag stopped between quadwords", Cat({Tag(2, true, PACKED, 1, 0xE), AD(0x50, 1)}), AD(0x51, 2),
				GIF_PATH_PACKED},
			{"tag split in two", Bytes(8, 0), Cat({Bytes(8, 0), Data(1, 4)}), GIF_PATH_IDLE},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			SetUp();
			Bytes first = c.first;
			if (c.first.size() == 8)
			{
				// The split tag: NLOOP 1, EOP, PACKED, one register.
				const Bytes tag = Tag(1, true, PACKED, 1, 0x1);
				first.assign(tag.begin(), tag.begin() + 8);
			}
			Bytes rest = c.rest;
			if (c.first.size() == 8)
			{
				const Bytes tag = Tag(1, true, PACKED, 1, 0x1);
				std::copy(tag.begin() + 8, tag.end(), rest.begin());
			}

			ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, first), first.size());
			EXPECT_TRUE(s_sent.empty());
			EXPECT_EQ(gifUnit.gifPath[1].state, c.waiting_state);
			EXPECT_EQ(gifUnit.GetActivePath(), 2u); // the path keeps the bus

			// PATH1 asks meanwhile: it is queued behind the packet.
			const Bytes kick = Tag(0, true, PACKED, 1);
			EXPECT_EQ(Transfer(GIF_TRANS_XGKICK, kick), 16u);
			EXPECT_NE(Stat() & GifReg::STAT_P1Q, 0u);
			EXPECT_TRUE(s_sent.empty());

			ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, rest), rest.size());
			ASSERT_EQ(s_sent.size(), 2u);
			EXPECT_EQ(s_sent[0].path, 1u);
			EXPECT_EQ(s_sent[0].bytes, Cat({first, rest}));
			EXPECT_EQ(s_sent[1].path, 0u);
			EXPECT_EQ(s_sent[1].bytes, kick);
			EXPECT_EQ(Stat() & GifReg::STAT_P1Q, 0u);
			EXPECT_EQ(gifUnit.GetActivePath(), 0u);
		}
	}

	TEST_F(GifUnitTest, TransfersAreTakenOrRefusedByTheBusState)
	{
		const uint32_t M3R = GifReg::STAT_M3R, IMT = GifReg::STAT_IMT, PSE = GifReg::STAT_PSE, DIR = GifReg::STAT_DIR;
		struct Case
		{
			const char* what;
			GifTransferType type;
			uint32_t apath;
			uint32_t stat;
			GifPathState path3_state;
			bool signal_queued;
			bool accepted;
			uint32_t queue_bits; // GIF_STAT P1Q/P2Q/P3Q afterwards
		};
		const uint32_t P1Q = GifReg::STAT_P1Q, P2Q = GifReg::STAT_P2Q, P3Q = GifReg::STAT_P3Q;
		const Case cases[] = {
			{"DIRECT on an idle bus", GIF_TRANS_DIRECT, 0, 0, GIF_PATH_IDLE, false, true, 0},
			{"DIRECT while PATH1 has the bus", GIF_TRANS_DIRECT, 1, 0, GIF_PATH_IDLE, false, false, P2Q},
			{"DIRECT while PATH3 has the bus", GIF_TRANS_DIRECT, 3, 0, GIF_PATH_PACKED, false, false, P2Q},
			{"DIRECT into intermittent PATH3 image", GIF_TRANS_DIRECT, 3, IMT, GIF_PATH_IMAGE, false, true, 0},
			{"DIRECT while paused", GIF_TRANS_DIRECT, 0, PSE, GIF_PATH_IDLE, false, false, P2Q},
			{"DIRECT while the bus turns to the EE", GIF_TRANS_DIRECT, 0, DIR, GIF_PATH_IDLE, false, false, P2Q},
			{"DIRECT with a queued SIGNAL", GIF_TRANS_DIRECT, 0, 0, GIF_PATH_IDLE, true, false, P2Q},
			{"DIRECTHL into intermittent PATH3 image", GIF_TRANS_DIRECTHL, 3, IMT, GIF_PATH_IMAGE, false, false, P2Q},
			{"DIRECTHL on an idle bus", GIF_TRANS_DIRECTHL, 0, 0, GIF_PATH_IDLE, false, true, 0},
			{"DMA on an idle bus", GIF_TRANS_DMA, 0, 0, GIF_PATH_IDLE, false, true, 0},
			{"DMA while PATH1 has the bus", GIF_TRANS_DMA, 1, 0, GIF_PATH_IDLE, false, false, P3Q},
			{"DMA while masked", GIF_TRANS_DMA, 0, M3R, GIF_PATH_IDLE, false, false, 0},
			{"DMA while paused", GIF_TRANS_DMA, 0, PSE, GIF_PATH_IDLE, false, false, P3Q},
			{"FIFO while PATH1 has the bus", GIF_TRANS_FIFO, 1, 0, GIF_PATH_IDLE, false, true, 0},
			{"XGKICK while PATH2 has the bus", GIF_TRANS_XGKICK, 2, 0, GIF_PATH_IDLE, false, true, P1Q},
			{"XGKICK while paused", GIF_TRANS_XGKICK, 0, PSE, GIF_PATH_IDLE, false, true, P1Q},
			{"XGKICK into intermittent PATH3 image", GIF_TRANS_XGKICK, 3, IMT, GIF_PATH_IMAGE, false, true, 0},
		};
		const Bytes packet = Tag(0, true, PACKED, 1);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			SetUp();
			Stat() = c.stat;
			SetActivePath(c.apath);
			gifUnit.gifPath[2].state = c.path3_state;
			gifUnit.queuedSignal.queued = c.signal_queued;

			const uint32_t taken = Transfer(c.type, packet);
			EXPECT_EQ(taken, c.accepted ? 16u : 0u);
			EXPECT_EQ(Stat() & (P1Q | P2Q | P3Q), c.queue_bits);
			const GifPath& target = gifUnit.gifPath[c.type & 3];
			EXPECT_EQ(target.curSize, c.accepted ? 16u : 0u);
			if (c.accepted)
			{
				EXPECT_EQ(gifUnit.lastTransferType, c.type);
			}
		}
	}

	TEST_F(GifUnitTest, BusGoesToTheLowestBusyPathAndMaskedPath3Waits)
	{
		const Bytes p1 = Cat({Tag(1, true, PACKED, 1), Data(1, 1)});
		const Bytes p2 = Cat({Tag(1, true, PACKED, 1), Data(1, 2)});
		const Bytes p3 = Cat({Tag(1, true, PACKED, 1), Data(1, 3)});
		// All three paths hold a packet while the GIF is paused.
		Stat() = GifReg::STAT_PSE | GifReg::STAT_M3R;
		ASSERT_TRUE(gifUnit.gifPath[2].CopyPacketData(p3.data(), 32));
		ASSERT_TRUE(gifUnit.gifPath[1].CopyPacketData(p2.data(), 32));
		ASSERT_TRUE(gifUnit.gifPath[0].CopyPacketData(p1.data(), 32));
		{
			TestLogCapture log(Console::LogLevel::Verbose);
			EXPECT_EQ(gifUnit.Execute(false), 0u);
			EXPECT_TRUE(s_sent.empty());
			EXPECT_TRUE(log.Contains("Gif Unit - Signal or PSE Set or Dir = GS to EE"));
		}

		Stat() &= ~GifReg::STAT_PSE;
		gifUnit.Execute(false);
		ASSERT_EQ(s_sent.size(), 2u);
		EXPECT_EQ(s_sent[0].path, 0u);
		EXPECT_EQ(s_sent[1].path, 1u);
		EXPECT_EQ(gifUnit.gifPath[2].curSize, 32u); // masked: left where it is
		EXPECT_EQ(gifUnit.GetActivePath(), 0u);

		Stat() &= ~GifReg::STAT_M3R;
		EXPECT_EQ(gifUnit.Execute(true), 0u);
		ASSERT_EQ(s_sent.size(), 3u);
		EXPECT_EQ(s_sent[2].path, 2u);
		EXPECT_EQ(s_sent[2].bytes, p3);
		// PATH3 ended its packet holding the bus; the path check turns its wait into idle.
		EXPECT_EQ(gifUnit.gifPath[2].state, GIF_PATH_IDLE);
		EXPECT_EQ(gifUnit.GetActivePath(), 0u);
	}

	TEST_F(GifUnitTest, Path3MaskedAtItsPacketEndHandsTheRestBack)
	{
		// An image packet PATH3 started before it was masked.
		const Bytes head = Cat({Tag(2, true, IMAGE, 0), Data(1, 1)});
		ASSERT_EQ(Transfer(GIF_TRANS_DMA, head), 32u);
		EXPECT_EQ(gifUnit.GetActivePath(), 3u);
		Stat() |= GifReg::STAT_M3R;
		EXPECT_TRUE(gifUnit.CanDoPath3()); // it holds the bus and is inside a packet

		// The packet's end comes with the next packet's bytes: those are dropped and reported.
		const Bytes next = Cat({Tag(1, true, PACKED, 1), Data(1, 9)});
		const Bytes tail = Cat({Data(1, 2), next});
		EXPECT_EQ(Transfer(GIF_TRANS_DMA, tail), 16u);
		EXPECT_EQ(gifUnit.gifPath[2].dmaRewind, 32u);
		ASSERT_EQ(s_sent.size(), 1u);
		EXPECT_EQ(s_sent[0].bytes, Cat({head, Data(1, 2)}));
		EXPECT_EQ(gifUnit.gifPath[2].curSize, gifUnit.gifPath[2].curOffset);
		EXPECT_TRUE(gifUnit.IsPath3Masked());
		EXPECT_FALSE(gifUnit.CanDoPath3());
	}

	TEST_F(GifUnitTest, IntermittentPath3IsSlicedBeforeAnIncompleteImage)
	{
		Stat() = GifReg::STAT_IMT;
		const Bytes regs = Cat({Tag(1, false, PACKED, 1, 0x1), Data(1, 1)});
		const Bytes image_tag = Tag(2, true, IMAGE, 0);
		const Bytes image_start = Data(1, 2);
		ASSERT_EQ(Transfer(GIF_TRANS_DMA, Cat({regs, image_tag, image_start})), 64u);
		EXPECT_TRUE(s_sent.empty());
		EXPECT_EQ(gifUnit.gifPath[2].state, GIF_PATH_IMAGE);
		EXPECT_EQ(gifUnit.GetActivePath(), 3u);

		// PATH2 asks: PATH3 gives the bus up, its bytes before the image tag go first.
		const Bytes direct = Cat({Tag(1, true, PACKED, 1), Data(1, 3)});
		ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, direct), 32u);
		ASSERT_EQ(s_sent.size(), 2u);
		EXPECT_EQ(s_sent[0].path, 2u);
		EXPECT_EQ(s_sent[0].bytes, regs);
		EXPECT_EQ(s_sent[1].path, 1u);
		EXPECT_EQ(s_sent[1].bytes, direct);
		EXPECT_EQ(gifUnit.GetActivePath(), 3u); // PATH3 took the bus back

		// The rest of the image ends PATH3's packet: the image tag with its data.
		ASSERT_EQ(Transfer(GIF_TRANS_DMA, Data(1, 4)), 16u);
		ASSERT_EQ(s_sent.size(), 3u);
		EXPECT_EQ(s_sent[2].path, 2u);
		EXPECT_EQ(s_sent[2].bytes, Cat({image_tag, image_start, Data(1, 4)}));

		// Without IMT, PATH2 is refused and queued instead.
		SetUp();
		ASSERT_EQ(Transfer(GIF_TRANS_DMA, Cat({regs, image_tag, image_start})), 64u);
		EXPECT_EQ(Transfer(GIF_TRANS_DIRECT, direct), 0u);
		EXPECT_NE(Stat() & GifReg::STAT_P2Q, 0u);
		EXPECT_TRUE(s_sent.empty());
	}

	TEST_F(GifUnitTest, SignalFinishAndLabelReachTheGSRegisters)
	{
		struct Case
		{
			const char* what;
			uint64_t imr;
			bool interrupt;
		};
		for (const Case& c : {Case{"unmasked", 0x7E00, true}, Case{"masked", 0x7F00, false}})
		{
			SCOPED_TRACE(c.what);
			SetUp();
			SetPriv(IMR, c.imr);
			SetPriv(SIGLBLID, 0xAAAAAAAA55555555ull);
			const Bytes packet = Cat({Tag(2, true, PACKED, 1, 0xE), AD(SIGNAL, 0x0000FF00'00001234ull),
				AD(LABEL, 0x00FF0000'00ABCDEFull)});
			ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, packet), packet.size());
			EXPECT_EQ(Priv(SIGLBLID), 0xAAABAAAA55551255ull);
			EXPECT_EQ(Priv(CSR) & 1, 1u);
			EXPECT_EQ(GSInterruptRaised(), c.interrupt);
			EXPECT_FALSE(gifUnit.queuedSignal.queued);
			EXPECT_EQ(s_sent.size(), 1u);
		}

		// A second SIGNAL while the first is not acknowledged is queued and stops the packet there.
		SetUp();
		SetPriv(CSR, 1);
		const Bytes packet = Cat({Tag(2, true, PACKED, 1, 0xE), AD(SIGNAL, 0xFFFFFFFF'00000042ull),
			AD(LABEL, 0xFFFFFFFF'00000099ull)});
		ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, packet), packet.size());
		EXPECT_TRUE(gifUnit.queuedSignal.queued);
		EXPECT_EQ(gifUnit.queuedSignal.data[0], 0x42u);
		EXPECT_EQ(gifUnit.queuedSignal.data[1], 0xFFFFFFFFu);
		EXPECT_EQ(Priv(SIGLBLID), 0u); // the LABEL after it has not run
		EXPECT_TRUE(s_sent.empty());
		// Nothing runs while it is queued.
		EXPECT_EQ(Transfer(GIF_TRANS_DIRECT, Tag(0, true, PACKED, 1)), 0u);
		EXPECT_FALSE(gifUnit.CanDoPath3());
		gifUnit.Execute(false);
		EXPECT_TRUE(s_sent.empty());

		// Acknowledged (the GS's CSR write takes the queued value and clears the queue): the
		// packet goes on from the quadword after the queued SIGNAL.
		gifUnit.queuedSignal.queued = false;
		gifUnit.Execute(false);
		EXPECT_EQ(Priv(SIGLBLID) >> 32, 0x99u);
		ASSERT_EQ(s_sent.size(), 1u);
		EXPECT_EQ(s_sent[0].bytes, packet);
	}

	TEST_F(GifUnitTest, FinishWaitsForTheOtherPathsAndInterruptsOnce)
	{
		// PATH3 holds a packet but is masked: it is busy, so FINISH waits.
		Stat() = GifReg::STAT_M3R;
		const Bytes p3 = Cat({Tag(1, true, PACKED, 1), Data(1, 3)});
		ASSERT_TRUE(gifUnit.gifPath[2].CopyPacketData(p3.data(), 32));
		SetPriv(IMR, 0x7D00); // FINISH unmasked
		ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, Cat({Tag(1, true, PACKED, 1, 0xE), AD(FINISH, 0)})), 32u);
		EXPECT_TRUE(gifUnit.finish.pending);
		EXPECT_EQ(Priv(CSR) & 2, 0u);
		EXPECT_FALSE(GSInterruptRaised());

		// PATH3 unmasked runs, then nothing is busy: FINISH is set and interrupts.
		Stat() &= ~GifReg::STAT_M3R;
		gifUnit.Execute(false);
		EXPECT_FALSE(gifUnit.finish.pending);
		EXPECT_EQ(Priv(CSR) & 2, 2u);
		EXPECT_TRUE(GSInterruptRaised());
		EXPECT_TRUE(gifUnit.finish.fired);

		// Once: not again until acknowledged.
		eeBus().Hu32(HwReg::INTC_STAT) = 0;
		gifUnit.Execute(false);
		gifUnit.RaisePendingFinish();
		EXPECT_FALSE(GSInterruptRaised());

		// Masked: CSR.FINISH is set, no interrupt.
		SetUp();
		SetPriv(IMR, 0x7F00);
		ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, Cat({Tag(1, true, PACKED, 1, 0xE), AD(FINISH, 0)})), 32u);
		EXPECT_EQ(Priv(CSR) & 2, 2u);
		EXPECT_FALSE(GSInterruptRaised());
	}

	TEST_F(GifUnitTest, TransferRegistersSizeADownload)
	{
		struct Case
		{
			uint32_t spsm;
			uint32_t qwords; // for 64 x 8 pixels
			bool illegal;
		};
		const Case cases[] = {{0x00, 128, false}, {0x01, 96, false}, {0x02, 64, false}, {0x13, 32, false}, {0x0A, 64, false},
			{0x04, 128, true}, {0x37, 128, true}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.spsm);
			SetUp();
			TestLogCapture log;
			const Bytes packet = Cat({Tag(4, true, PACKED, 1, 0xE), AD(0x50, static_cast<uint64_t>(c.spsm) << 24),
				AD(0x51, 0), AD(0x52, (8ull << 32) | 64), AD(0x53, 1)});
			ASSERT_EQ(Transfer(GIF_TRANS_DMA, packet), packet.size());
			EXPECT_EQ(*GifGetTransferMirror().downloadSize, c.qwords);
			char text[64];
			std::snprintf(text, sizeof(text), "Illegal format for GS upload: SPSM=0%02o", c.spsm);
			EXPECT_EQ(log.Contains(text), c.illegal) << log.Text();
		}
	}

	TEST_F(GifUnitTest, ResetsKeepOrDropWhatTheyShould)
	{
		const Bytes partial = Cat({Tag(2, true, IMAGE, 0), Data(1, 1)});
		ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, partial), 32u);
		gifUnit.gifPath[1].readAmount = 48;
		gifUnit.queuedSignal.queued = true;
		gifUnit.finish.pending = true;
		Stat() |= GifReg::STAT_IMT;

		gifUnit.Reset(true);
		const GifPath& p2 = gifUnit.gifPath[1];
		EXPECT_EQ(Stat(), 0u);
		EXPECT_EQ(Priv(CSR) & 0xC000, 0x4000u); // FIFO empty
		EXPECT_FALSE(gifUnit.queuedSignal.queued);
		EXPECT_FALSE(gifUnit.finish.pending);
		EXPECT_EQ(p2.curSize, p2.curOffset); // unparsed bytes dropped
		EXPECT_EQ(p2.gsPack.offset, p2.curOffset);
		EXPECT_EQ(p2.state, GIF_PATH_IDLE);
		EXPECT_FALSE(p2.isValid);
		EXPECT_EQ(p2.readAmount.load(), 48); // the GS thread still owes these
		EXPECT_EQ(gifUnit.lastTransferType, GIF_TRANS_DIRECT);

		// After a soft reset the path takes a new packet at once.
		const Bytes packet = Cat({Tag(1, true, PACKED, 1), Data(1, 5)});
		ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, packet), 32u);
		ASSERT_EQ(s_sent.size(), 1u);
		EXPECT_EQ(s_sent[0].bytes, packet);

		gifUnit.Reset();
		EXPECT_EQ(p2.curSize, 0u);
		EXPECT_EQ(p2.curOffset, 0u);
		EXPECT_EQ(p2.readAmount.load(), 0);
		EXPECT_EQ(gifUnit.lastTransferType, 0u);
	}

	TEST_F(GifUnitTest, SaveStateCarriesAPacketInProgress)
	{
		Stat() = GifReg::STAT_IMT;
		const Bytes head = Cat({Tag(3, true, PACKED, 1, 0xE), AD(0x50, 0x11)});
		ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, head), 32u);
		gifUnit.queuedSignal = {{5, 6}, true};
		gifUnit.finish = {false, true};

		std::vector<uint8_t> buffer;
		SaveStateBase save = SaveStateBase::ForSaving(buffer);
		ASSERT_TRUE(gifUnit.Freeze(save));

		gifUnit.Reset();
		SaveStateBase load = SaveStateBase::ForLoading(buffer);
		ASSERT_TRUE(gifUnit.Freeze(load));
		EXPECT_EQ(Stat() & GifReg::STAT_IMT, GifReg::STAT_IMT);
		EXPECT_EQ(gifUnit.GetActivePath(), 2u);
		EXPECT_TRUE(gifUnit.queuedSignal.queued);
		EXPECT_EQ(gifUnit.queuedSignal.data[1], 6u);
		EXPECT_TRUE(gifUnit.finish.pending);
		EXPECT_EQ(gifUnit.lastTransferType, GIF_TRANS_DIRECT);
		const GifPath& p2 = gifUnit.gifPath[1];
		EXPECT_TRUE(p2.isValid);
		EXPECT_TRUE(p2.hasAD);
		EXPECT_EQ(p2.nLoop, 2u);
		EXPECT_EQ(p2.state, GIF_PATH_PACKED);

		// The packet goes on where it stopped.
		gifUnit.queuedSignal.queued = false;
		const Bytes rest = Cat({AD(0x51, 0x22), AD(0x52, 0x33)});
		ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, rest), 32u);
		ASSERT_EQ(s_sent.size(), 1u);
		EXPECT_EQ(s_sent[0].bytes, Cat({head, rest}));
		EXPECT_EQ(*GifGetTransferMirror().TRXREG, 0x33u);

		// Parse states that do not fit the path are refused: a register index beyond NREG, a tag
		// without A+D whose data would run past the buffer's end, an unknown path state.
		struct Bad
		{
			const char* what;
			size_t field;
			uint32_t value;
			size_t width;
		};
		const Bad bads[] = {
			{"register index beyond NREG", 60, 3, 4},
			{"tag data beyond the buffer", 88, 0, 1}, // hasAD cleared: the 32 data bytes are not there
			{"unknown path state", 112, 5, 4},
		};
		const size_t path2_block = SaveStateBase::TAG_SIZE + 1 + 4 + 12 + 2 + 4 + (4 + 120 + 0) + 4;
		for (const Bad& b : bads)
		{
			SCOPED_TRACE(b.what);
			std::vector<uint8_t> bad = buffer;
			std::memcpy(&bad[path2_block + b.field], &b.value, b.width);
			if (b.field == 88)
			{
				const uint32_t len = 32;
				std::memcpy(&bad[path2_block + 64], &len, 4);
			}
			SaveStateBase bad_load = SaveStateBase::ForLoading(bad);
			EXPECT_FALSE(gifUnit.Freeze(bad_load));
			EXPECT_EQ(gifUnit.gifPath[1].curSize, 64u); // nothing loaded
		}
	}

	TEST_F(GifUnitTest, VU1ThreadPath1PacketsAreSizedThereAndCountedHere)
	{
		EmuConfig.Cpu.Recompiler.EnableVU1 = true;
		EmuConfig.Speedhacks.vuThread = true;
		mtvuGSEvents.flags = 0;
		mtvuGSEvents.label = 0;
		GifPath& p1 = gifUnit.gifPath[0];

		// On the VU1 thread: copied and walked, A+D registers go to the VU1 thread's events.
		const Bytes packet = Cat({Tag(1, false, IMAGE, 0), Data(1, 1), Tag(4, true, PACKED, 1, 0xE),
			AD(LABEL, 0x0000FFFF'00001234ull), AD(LABEL, 0x00FF0000'00AB0000ull), AD(FINISH, 0), AD(SIGNAL, 0x77)});
		EXPECT_EQ(Transfer(GIF_TRANS_XGKICK, packet), packet.size());
		EXPECT_EQ(p1.gsPack.size, packet.size()); // up to the EOP tag's end
		EXPECT_EQ(p1.curOffset, packet.size());
		EXPECT_EQ(mtvuGSEvents.flags.load(), MTVUGSEvents::FINISH | MTVUGSEvents::SIGNAL | MTVUGSEvents::LABEL);
		EXPECT_EQ(mtvuGSEvents.signal.load(), 0x77u);
		EXPECT_EQ(mtvuGSEvents.label.load(), 0x00FFFFFF'00AB1234ull);
		EXPECT_TRUE(s_sent.empty());

		// After the micro program: accounted and queued, the next packet starts behind it.
		p1.PushMTVUPacket();
		EXPECT_EQ(p1.readAmount.load(), static_cast<int32_t>(packet.size()));
		GSPacket popped;
		ASSERT_TRUE(p1.gsPackQueue.Pop(&popped));
		EXPECT_EQ(popped.offset, 0u);
		EXPECT_EQ(popped.size, packet.size());
		EXPECT_FALSE(p1.gsPackQueue.Pop(&popped)) << "one packet queued";
		EXPECT_EQ(p1.gsPack.offset, packet.size());
		EXPECT_EQ(p1.gsPack.size, 0u);
		{
			TestLogCapture log;
			Transfer(GIF_TRANS_XGKICK, Cat({Tag(2, true, PACKED, 1, 0xE), AD(FINISH, 0), AD(0x63, 0)}));
			EXPECT_TRUE(log.Contains("GIF Handler MTVU - Double FINISH Not Handled"));
			EXPECT_TRUE(log.Contains("GIF Handler Debug - Write to unknown register! [reg=63]"));
		}

		// On the CPU thread: the count hands a placeholder to the GS thread.
		EXPECT_EQ(gifUnit.TransferGSPacket(GIF_TRANS_MTVU, nullptr, 0), 0u);
		ASSERT_EQ(s_sent.size(), 1u);
		EXPECT_TRUE(s_sent[0].mtvu);
		EXPECT_EQ(s_sent[0].path, 0u);
		EXPECT_EQ(p1.mtvuPackets, 0);
		EXPECT_EQ(gifUnit.GetActivePath(), 0u);

		EXPECT_FALSE(p1.gsPackQueue.Pop(&popped));
	}

	// A packet whose parse passes the buffer's realign limit moves to the buffer's start and still
	// goes out whole; the GS thread is handed the gap up to the limit as a packet without data.
	TEST_F(GifUnitTest, PacketsStayWholeWhenTheParseRealignsTheBuffer)
	{
		static std::vector<std::pair<uint32_t, uint32_t>> blanks;
		blanks.clear();
		GifGSThreadHooks hooks;
		hooks.send_packet = [](const GSPacket& packet, uint32_t path) {
			const uint8_t* p = gifUnit.gifPath[path].GetBuffer() + packet.offset;
			s_sent.push_back({path, Bytes(p, p + packet.size), false});
		};
		hooks.send_blank_packet = [](uint32_t size, uint32_t path) { blanks.emplace_back(size, path); };
		hooks.priv_regs = s_priv;
		GifSetGSThreadHooks(hooks);

		// Six IMAGE tags of 32767 quadwords each, the last with EOP: 3 MiB per packet.
		auto transfer = [](uint8_t seed) {
			Bytes out;
			for (int t = 0; t < 6; t++)
			{
				const Bytes tag = Tag(0x7FFF, t == 5, IMAGE, 0);
				out.insert(out.end(), tag.begin(), tag.end());
				const size_t at = out.size();
				out.resize(at + 0x7FFF * 16);
				for (size_t i = at; i < out.size(); i += 4096)
					out[i] = static_cast<uint8_t>(seed + i / 4096);
			}
			return out;
		};
		std::vector<Bytes> sent;
		for (uint8_t n = 0; n < 4; n++)
		{
			sent.push_back(transfer(static_cast<uint8_t>(n * 31)));
			ASSERT_EQ(sent.back().size(), 0x300000u);
			ASSERT_EQ(Transfer(GIF_TRANS_DIRECT, sent.back()), 0x300000u);
		}

		ASSERT_EQ(s_sent.size(), 4u);
		for (size_t i = 0; i < 4; i++)
			EXPECT_TRUE(s_sent[i].bytes == sent[i]) << "packet " << i;
		// The third packet began at 6 MiB: the GS thread's accounting runs on to the limit.
		ASSERT_EQ(blanks.size(), 1u);
		EXPECT_EQ(blanks[0].first, GifPath::BUFFER_LIMIT - 0x600000u);
		EXPECT_EQ(blanks[0].second, 1u);
		EXPECT_EQ(gifUnit.gifPath[1].curOffset, 0x600000u);
	}
	// The measurement of a PATH1 packet in VU1 data memory: one tag, or the rest of the packet, and
	// the end mark with the end-of-packet tag whatever the configuration.
	TEST_F(GifUnitTest, MeasuresPath1PacketsInVU1Memory)
	{
		constexpr uint32_t MARK = 1u << 31;
		Bytes memory(0x4000, 0);
		auto place = [&memory](uint32_t at, const Bytes& bytes) { std::memcpy(memory.data() + at, bytes.data(), bytes.size()); };
		// 0: PACKED 2 x 3 registers (96 bytes); 112: REGLIST 3 x 3 (72, rounded to 80); 208: IMAGE
		// of 4 quadwords with EOP. The whole packet is 288 bytes.
		place(0, Tag(2, false, PACKED, 3));
		place(112, Tag(3, false, REGLIST, 3));
		place(208, Tag(4, true, IMAGE, 0));
		// 0x400: NREG 0 (16 registers), EOP; 0x800: FLG 3 with EOP.
		place(0x400, Tag(1, true, PACKED, 0));
		place(0x800, Tag(3, true, FLG3, 5));
		// 0x3FF0: one quadword of IMAGE, the end tag wraps to 0x10.
		place(0x3FF0, Tag(1, false, IMAGE, 0));
		place(0x10, Tag(0, true, PACKED, 1));
		// 0x1000: two halves that together pass 16 KB.
		place(0x1000, Tag(0x200, false, IMAGE, 0));
		place(0x3010, Tag(0x200, true, IMAGE, 0));
		// 0x1800: one tag with 0x3FE0 bytes of data (fits) and 0x2000: one with 0x3FF0 (does not).
		place(0x1800, Tag(0x3FE, false, IMAGE, 0));
		place(0x2000, Tag(0x3FF, true, IMAGE, 0));

		enum Config
		{
			INTERP,
			VU1_REC,
			KICK_FIX,
		};
		struct Case
		{
			const char* what;
			Config config;
			uint32_t offset;
			bool flush;
			uint32_t limit;
			uint32_t expected;
			bool too_large;
		};
		const Case cases[] = {
			{"one tag", INTERP, 0, false, ~0u, 112, false},
			{"the next tag", INTERP, 112, false, ~0u, 96, false},
			{"the end tag carries the mark", INTERP, 208, false, ~0u, 80 | MARK, false},
			{"flush takes the rest of the packet", INTERP, 0, true, ~0u, 288 | MARK, false},
			{"flush from the middle", INTERP, 112, true, ~0u, 176 | MARK, false},
			{"VU1 recompiler: the whole packet, marked", VU1_REC, 0, false, ~0u, 288 | MARK, false},
			{"VU1 recompiler with flush", VU1_REC, 0, true, ~0u, 288 | MARK, false},
			{"game fix: one tag", KICK_FIX, 0, false, ~0u, 112, false},
			{"game fix: the end tag", KICK_FIX, 208, false, ~0u, 80 | MARK, false},
			{"game fix: flush", KICK_FIX, 0, true, ~0u, 288 | MARK, false},
			{"NREG 0 is 16 registers", INTERP, 0x400, false, ~0u, 272 | MARK, false},
			{"FLG 3 is IMAGE", INTERP, 0x800, false, ~0u, 64 | MARK, false},
			{"tags wrap at the end of memory", INTERP, 0x3FF0, true, ~0u, 48 | MARK, false},
			{"the limit caps the size", INTERP, 0, true, 100, 100, false},
			{"one half alone fits", INTERP, 0x1000, false, ~0u, 0x2010, false},
			{"the packet passes 16 KB", INTERP, 0x1000, true, ~0u, 0, true},
			{"the packet passes 16 KB (VU1 recompiler)", VU1_REC, 0x1000, false, ~0u, 0, true},
			{"the packet passes 16 KB (game fix)", KICK_FIX, 0x1000, true, ~0u, 0, true},
			{"game fix: the largest tag that fits", KICK_FIX, 0x1800, false, ~0u, 0x3FF0, false},
			{"game fix: a tag too large alone", KICK_FIX, 0x2000, false, ~0u, 0, true},
			{"a tag too large alone", INTERP, 0x2000, false, ~0u, 0, true},
		};
		for (const Case& c : cases)
		{
			EmuConfig.Cpu.Recompiler.EnableVU1 = (c.config == VU1_REC);
			EmuConfig.Gamefixes.XgKickHack = (c.config == KICK_FIX);
			TestLogCapture log(Console::LogLevel::Verbose);
			EXPECT_EQ(gifUnit.MeasureGSPacket(0, memory.data(), c.offset, c.limit, c.flush), c.expected) << c.what;
			EXPECT_EQ(log.Contains("Gif Unit - GS packet size exceeded VU memory size!"), c.too_large) << c.what;
		}
		EmuConfig.Gamefixes.XgKickHack = false;
		// Nothing was copied anywhere.
		EXPECT_EQ(gifUnit.gifPath[0].curSize, 0u);
		EXPECT_TRUE(s_sent.empty());
	}
} // namespace
