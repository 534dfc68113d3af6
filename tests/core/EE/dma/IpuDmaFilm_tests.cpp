// The films of the IPU tests played through the IPU's DMA channels: IPU1 brings the stream from EE
// memory in transfers of a few quadwords, IPU0 drains the output into EE memory, and the IPU runs
// only from its event slots.
#include "core/EE/R5900EventTest.h"
#include "tests/TestGifPackets.h"
#include "tests/core/EE/EEDmaTestSupport.h"
#include "tests/support/TestHost.h"

#include "tests/core/IPU/IpuFilmSupport.h"

#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/GSPrivRegs.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/GSBackEndFactory.h"

using namespace IpuFilm;
using EEDmaTest::Bytes;

namespace
{
	constexpr uint32_t FILM_IN_BASE = 0x100000; // where each IPU1 transfer's data is placed
	constexpr uint32_t FILM_OUT_BASE = 0x200000; // where IPU0 writes
	constexpr uint32_t FILM_OUT_QWC = 0x4000;
	constexpr uint32_t FILM_IPU1_MADR = 0x1000B410, FILM_IPU1_QWC = 0x1000B420;
	constexpr uint32_t FILM_IPU0_MADR = 0x1000B010, FILM_IPU0_QWC = 0x1000B020;

	// The EE side the channels need, set up beside the IPU fixture.
	struct FilmEEEnvironment : EEDmaTest::DmaFixture
	{
		using EEDmaTest::DmaFixture::SetUp;
		using EEDmaTest::DmaFixture::SetUpTestSuite;
		using EEDmaTest::DmaFixture::TearDown;
		using EEDmaTest::DmaFixture::TearDownTestSuite;
		void TestBody() override {}
	};

	class IpuDmaFilmTest : public IpuFilmFixture
	{
	protected:
		static void SetUpTestSuite() { FilmEEEnvironment::SetUpTestSuite(); }
		static void TearDownTestSuite() { FilmEEEnvironment::TearDownTestSuite(); }

		void SetUp() override
		{
			m_env.SetUp();
			IpuFilmFixture::SetUp();
			if (IsSkipped())
				return;
			Store(HwReg::D_CTRL, 1);
			Store(DmaBase::IPU0, 0); // the base fixture marks IPU0 started by hand; the channel starts it
			m_outTaken = 0;
		}

		void TearDown() override
		{
			IpuFilmFixture::TearDown();
			m_env.TearDown();
		}

		static void Store(uint32_t mem, uint32_t value) { vtlb_Write32(0xB0000000u | mem, value); }
		static uint8_t* Ram(uint32_t addr) { return &SysMemory::GetEEMemoryBlock()->Main[addr]; }
		static bool Started(uint32_t base) { return dmaChannel(base).Str(); }

		static bool RunOneEvent()
		{
			if (!(cpuRegs.pendingEvents & ((1u << DMAC_FROM_IPU) | (1u << DMAC_TO_IPU) | (1u << IPU_PROCESS))))
				return false;
			cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 1);
			cpuRunEventTest();
			return true;
		}

		// The next piece of the stream goes out by IPU1 once the last transfer has ended.
		void Feed() override
		{
			if (Started(DmaBase::IPU1) || PendingInput() == 0)
				return;
			const uint32_t qwc = std::min(static_cast<uint32_t>(PendingInput() / 16), m_piece);
			std::memcpy(Ram(FILM_IN_BASE), m_input.data() + m_inputPos, qwc * 16);
			m_inputPos += qwc * 16;
			Store(FILM_IPU1_MADR, FILM_IN_BASE);
			Store(FILM_IPU1_QWC, qwc);
			Store(DmaBase::IPU1, 0x101); // normal mode, from memory
			m_ipu1Transfers++;
		}

		// IPU0 stays started; what it has written since the last look is the new output.
		void Drain() override
		{
			if (!Started(DmaBase::IPU0))
			{
				Store(FILM_IPU0_MADR, FILM_OUT_BASE);
				Store(FILM_IPU0_QWC, FILM_OUT_QWC);
				Store(DmaBase::IPU0, 0x100);
				m_outTaken = 0;
			}
			for (int i = 0; i < 1000 && (Ofc() != 0 || (cpuRegs.pendingEvents & (1u << DMAC_FROM_IPU))); i++)
			{
				if (!RunOneEvent())
					break;
			}
			const uint32_t written = psHu32(FILM_IPU0_MADR) - FILM_OUT_BASE;
			m_output.insert(m_output.end(), Ram(FILM_OUT_BASE + m_outTaken), Ram(FILM_OUT_BASE + written));
			m_outTaken = written;
			if (psHu32(FILM_IPU0_QWC) < 0x400)
				Store(DmaBase::IPU0, 0); // start over at the base before the transfer runs out
		}

		void Step() override { RunOneEvent(); }

		// One PACKED GIF tag of A+D writes, EOP.
		static Bytes GsRegisterWrites(std::initializer_list<std::pair<uint8_t, uint64_t>> writes)
		{
			return TestGif::ADWrites(writes);
		}

		static constexpr uint8_t BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52, TRXDIR = 0x53;

		// Sends the GS whole transfers the way the dump replayer does: into PATH3, handed on whole.
		static void SendToGs(const Bytes& bytes)
		{
			GifPath& path = gifUnit.gifPath[2];
			ASSERT_TRUE(path.CopyPacketData(bytes.data(), static_cast<uint32_t>(bytes.size())));
			GSPacket packet;
			packet.offset = path.curOffset;
			packet.size = static_cast<uint32_t>(bytes.size());
			path.curOffset += packet.size;
			MTGS::SendCompletedGSPacket(packet, 2);
		}

		FilmEEEnvironment m_env;
		uint32_t m_outTaken = 0;
		uint32_t m_ipu1Transfers = 0;
	};
} // namespace

TEST_P(IpuDmaFilmTest, IdecThroughBothChannelsMatchesTheReferenceDecode)
{
	PlayAndCheckIdec(GetParam(), 8);
	EXPECT_GT(m_ipu1Transfers, 10u) << "the stream came by IPU1";
	EXPECT_NE(psHu32(HwReg::D_STAT) & (1u << DMAC_STAT_TO_IPU), 0u) << "IPU1 transfers ended";
}

TEST_P(IpuDmaFilmTest, IdecWithInputInSingleQuadwordTransfersMatchesTheReferenceDecode)
{
	PlayAndCheckIdec(GetParam(), 1);
}


// A game's film player: the intra picture IPU0 put into EE memory goes to GS memory by a GIF DMA
// IMAGE transfer, and the software renderer's memory read back holds ffmpeg's picture.
TEST_P(IpuDmaFilmTest, IntraPictureUploadedByAGifImageTransferShowsOnTheSoftwareRenderer)
{
	PlayAndCheckIdec(GetParam(), 8);
	ASSERT_FALSE(HasFailure());
	size_t f = 0;
	while (m_pictures[f].type != 1)
		f++;

	const KorvuConfig saved = EmuConfig;
	EmuConfig.GS.Renderer = GSRendererType::SW;
	GSBackEndFactory::Install();
	GifGSThreadHooks gif;
	gif.wait_gs_weak = &MTGS::WaitGSWeak;
	gif.wait_gs = []() { MTGS::WaitGS(true); };
	gif.send_blank_packet = &MTGS::SendBlankGSPacket;
	gif.send_packet = &MTGS::SendCompletedGSPacket;
	gif.send_mtvu_packet = &MTGS::SendMTVUGSPacket;
	gif.priv_regs = gsPrivRegs.bytes;
	GifSetGSThreadHooks(gif);
	gifUnit.Reset();
	ASSERT_TRUE(MTGS::StartThread()) << (TestHost::GetErrorReports().empty() ? "" : TestHost::GetErrorReports().back());

	// The upload as it lies in EE memory: the transfer's registers, then an IMAGE tag and the pixels.
	const uint32_t qwc = WIDTH * HEIGHT * 4 / 16;
	Bytes packet = GsRegisterWrites({{BITBLTBUF, uint64_t{WIDTH / 64} << 48}, {TRXPOS, 0},
		{TRXREG, (uint64_t{HEIGHT} << 32) | WIDTH}, {TRXDIR, 0}});
	const uint64_t image[2] = {qwc | (1ull << 15) | (2ull << 58), 0};
	packet.insert(packet.end(), reinterpret_cast<const uint8_t*>(image), reinterpret_cast<const uint8_t*>(image) + 16);
	packet.insert(packet.end(), m_pictures[f].rgb.begin(), m_pictures[f].rgb.end());
	std::memcpy(Ram(0x300000), packet.data(), packet.size());
	Store(0x1000A010, 0x300000);
	Store(0x1000A020, static_cast<uint32_t>(packet.size() / 16));
	Store(DmaBase::GIF, 0x101);
	for (int i = 0; i < 10000 && Started(DmaBase::GIF); i++)
	{
		cpuRegs.cycle = std::max<uint64_t>(cpuRegs.nextEventTest, cpuRegs.cycle + 1);
		cpuRunEventTest();
	}
	EXPECT_FALSE(Started(DmaBase::GIF));
	MTGS::WaitGS(false);

	// GS memory read back through the download FIFO.
	gifUnit.Reset();
	SendToGs(GsRegisterWrites({{BITBLTBUF, uint64_t{WIDTH / 64} << 16}, {TRXPOS, 0},
		{TRXREG, (uint64_t{HEIGHT} << 32) | WIDTH}, {TRXDIR, 1}}));
	Bytes frame(WIDTH * HEIGHT * 4);
	EXPECT_TRUE(MTGS::InitAndReadFIFO(frame.data(), static_cast<uint32_t>(frame.size() / 16)));
	EXPECT_EQ(GSGetRendererType(), GSRendererType::SW);
	CheckRgbAgainstReference(frame.data(), WIDTH * 4, f);

	MTGS::WaitGS(false);
	MTGS::ShutdownThread();
	gifUnit.Reset();
	EmuConfig = saved;
}

INSTANTIATE_TEST_SUITE_P(Films, IpuDmaFilmTest, ::testing::ValuesIn(FILMS), FilmName);
