// The random dumps: a seed number gives the same bytes every time, every dump loads whole through
// the dump reader with the packets it says it wrote, and over a few dozen seeds the dumps reach the
// values they are there for (every primitive type, invalid formats, huge textures, every CLUT load
// mode and test, region clamp and repeat, inverted scissors, every transfer direction, Q of 0, NaN
// and infinity, every render fix).

#include "tools/gsdumpfuzz/DumpMutator.h"
#include "tools/gsdumpfuzz/RandomDump.h"
#include "tools/gsdumpgen/SyntheticDump.h"

#include "common/Error.h"
#include "core/GS/GSRegs.h"
#include "core/GSDumpFile.h"

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
	std::vector<uint8_t> ReadBytes(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary | std::ios::ate);
		std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
		in.seekg(0);
		in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
		return bytes;
	}

	std::vector<uint8_t> WriteDump(const TestTempDir& dir, uint64_t seed, RandomDump::Summary* summary = nullptr)
	{
		const std::string path = dir.File("random.gs");
		Error error;
		EXPECT_TRUE(RandomDump::Write(seed, path, &error, summary)) << error.GetDescription();
		return ReadBytes(path);
	}

	uint64_t ReadU64(const std::vector<uint8_t>& d, size_t at)
	{
		uint64_t v;
		std::memcpy(&v, d.data() + at, 8);
		return v;
	}
} // namespace

TEST(RandomDump, SameSeedSameBytesAndSeedsDiffer)
{
	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	const std::vector<uint8_t> first = WriteDump(dir, 0x1234);
	ASSERT_FALSE(first.empty());
	EXPECT_EQ(WriteDump(dir, 0x1234), first);
	EXPECT_NE(WriteDump(dir, 0x1235), first);
	EXPECT_EQ(RandomDump::HardwareOptions(0x1234), RandomDump::HardwareOptions(0x1234));

	Error error;
	EXPECT_FALSE(RandomDump::Write(1, dir.File("random.gs.xz"), &error));
	EXPECT_FALSE(error.GetDescription().empty());
}

TEST(RandomDump, EveryDumpLoadsWholeWithThePacketsItWrote)
{
	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	for (uint64_t seed = 1; seed <= 24; seed++)
	{
		SCOPED_TRACE("seed " + std::to_string(seed));
		RandomDump::Summary summary;
		const std::vector<uint8_t> bytes = WriteDump(dir, seed * 0x9E3779B97F4A7C15ull, &summary);
		EXPECT_EQ(summary.bytes, bytes.size());

		Error error;
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(dir.File("random.gs"), &error);
		ASSERT_TRUE(dump) << error.GetDescription();
		ASSERT_TRUE(dump->ReadFile(&error)) << error.GetDescription();
		EXPECT_EQ(dump->GetDamage(), "");
		EXPECT_EQ(dump->GetStateData().size(), SyntheticDump::StateBlock::SIZE);
		EXPECT_EQ(dump->GetRegsData().size(), GSDumpFile::REGISTER_BLOCK_SIZE);
		EXPECT_EQ(dump->GetFrameCount(), summary.frames);
		ASSERT_GT(dump->GetPacketCount(), 0u);
		EXPECT_EQ(dump->GetPacket(dump->GetPacketCount() - 1).type, static_cast<uint8_t>(GSDumpPacketType::VSync));

		uint32_t transfers = 0, reads = 0;
		for (const GSDumpPacket& p : dump->GetPackets())
		{
			if (p.type == static_cast<uint8_t>(GSDumpPacketType::Transfer))
			{
				transfers++;
				// Whole quadwords (the replayer drops a partial one), within the window of an
				// old-style PATH1 transfer.
				EXPECT_EQ(p.length % 16, 0u);
				EXPECT_LE(p.path, 3u);
				if (p.path == 0)
					EXPECT_LE(p.length, 16u * 1024);
			}
			else if (p.type == static_cast<uint8_t>(GSDumpPacketType::ReadFIFO2))
			{
				reads++;
				uint32_t qwc;
				std::memcpy(&qwc, p.data, sizeof(qwc));
				EXPECT_GT(qwc, 0u);
				EXPECT_LE(qwc, GSDumpFile::MAX_READ_FIFO2_QUADWORDS);
			}
		}
		EXPECT_EQ(transfers, summary.transfers);
		EXPECT_EQ(reads, summary.fifo_reads);
		EXPECT_GT(summary.vertices, 0u);
		// The mutator reads the same packets.
		EXPECT_EQ(DumpMutator::ReadLayout(bytes).packets.size(), dump->GetPacketCount());
	}
}

TEST(RandomDump, SeedsReachEveryKindOfValue)
{
	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	std::set<uint64_t> prims, frame_psms, zbuf_psms, cld, wrap, ztst, atst, afail, trxdir, q_kinds;
	bool huge_texture = false, inverted_scissor = false, invalid_frame_psm = false, invalid_transfer_psm = false;
	auto valid_psm = [](uint64_t psm) {
		for (const uint32_t v : {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH, PSMZ32, PSMZ24,
				 PSMZ16, PSMZ16S})
		{
			if (psm == v)
				return true;
		}
		return false;
	};
	std::set<std::string> options;
	for (uint64_t seed = 1; seed <= 40; seed++)
	{
		for (const std::string& o : RandomDump::HardwareOptions(seed))
			options.insert(o);
		const std::vector<uint8_t> bytes = WriteDump(dir, seed);
		for (const size_t at : DumpMutator::ReadLayout(bytes).ad_writes)
		{
			const uint64_t value = ReadU64(bytes, at);
			switch (bytes[at + 8])
			{
				case GIF_A_D_REG_PRIM: prims.insert(value & 7); break;
				case GIF_A_D_REG_RGBAQ:
				{
					const float q = GIFRegRGBAQ(value).Q;
					q_kinds.insert(std::isnan(q) ? 0 : std::isinf(q) ? 1 : q == 0.0f ? 2 : 3);
					break;
				}
				case GIF_A_D_REG_FRAME_1:
				case GIF_A_D_REG_FRAME_2:
					frame_psms.insert(GIFRegFRAME(value).PSM);
					invalid_frame_psm |= !valid_psm(GIFRegFRAME(value).PSM);
					break;
				case GIF_A_D_REG_ZBUF_1:
				case GIF_A_D_REG_ZBUF_2: zbuf_psms.insert(GIFRegZBUF(value).PSM); break;
				case GIF_A_D_REG_TEX0_1:
				case GIF_A_D_REG_TEX0_2:
					cld.insert(GIFRegTEX0(value).CLD);
					huge_texture |= GIFRegTEX0(value).TW == 15 || GIFRegTEX0(value).TH == 15;
					break;
				case GIF_A_D_REG_CLAMP_1:
				case GIF_A_D_REG_CLAMP_2: wrap.insert(GIFRegCLAMP(value).WMS); break;
				case GIF_A_D_REG_SCISSOR_1:
				case GIF_A_D_REG_SCISSOR_2:
					inverted_scissor |= GIFRegSCISSOR(value).SCAX0 > GIFRegSCISSOR(value).SCAX1;
					break;
				case GIF_A_D_REG_TEST_1:
				case GIF_A_D_REG_TEST_2:
					ztst.insert(GIFRegTEST(value).ZTST);
					atst.insert(GIFRegTEST(value).ATST);
					afail.insert(GIFRegTEST(value).AFAIL);
					break;
				case GIF_A_D_REG_BITBLTBUF:
					invalid_transfer_psm |= !valid_psm(GIFRegBITBLTBUF(value).DPSM) || !valid_psm(GIFRegBITBLTBUF(value).SPSM);
					break;
				case GIF_A_D_REG_TRXDIR: trxdir.insert(value & 3); break;
				default: break;
			}
		}
	}
	EXPECT_EQ(prims.size(), 8u);
	for (const uint32_t psm : {PSMCT32, PSMCT24, PSMCT16, PSMCT16S})
		EXPECT_TRUE(frame_psms.count(psm)) << "FRAME PSM " << psm;
	for (const uint32_t psm : {PSMZ32, PSMZ24, PSMZ16, PSMZ16S})
		EXPECT_TRUE(zbuf_psms.count(psm)) << "ZBUF PSM " << psm;
	EXPECT_TRUE(invalid_frame_psm);
	EXPECT_TRUE(invalid_transfer_psm);
	EXPECT_EQ(cld.size(), 8u);
	EXPECT_TRUE(huge_texture);
	EXPECT_EQ(wrap.size(), 4u);
	EXPECT_TRUE(inverted_scissor);
	EXPECT_EQ(ztst.size(), 4u);
	EXPECT_EQ(atst.size(), 8u);
	EXPECT_EQ(afail.size(), 4u);
	EXPECT_TRUE(trxdir.count(0) && trxdir.count(1) && trxdir.count(2));
	EXPECT_EQ(q_kinds.size(), 4u) << "Q of NaN, infinity, 0 and others";
	for (const char* o : {"-upscale", "2", "3", "-renderhacks"})
		EXPECT_TRUE(options.count(o)) << o;
	std::string hacks;
	for (const std::string& o : options)
		hacks += o + " ";
	for (const char* token : {"af", "cpufb", "dds", "dpi", "dsf", "tinrt", "plf"})
		EXPECT_NE(hacks.find(token), std::string::npos) << token;
}

// A plain dump draws into its one PSMCT32 frame buffer at page 0 with one depth format, its
// textures (32 to 256 texels a side, no depth format), colour tables and transfers on the pages
// after both buffers, the scissor inside them, no AA1, no blend factor above 1.0 (no texture alpha,
// FIX at most 0x80, never the frame's alpha), no reserved blend operand, filter or scan mask,
// region ranges inside 32 texels, frame masks of whole channels and finite Q: in its state block
// and in every register write (CLAMP also where a GIF tag's descriptors name it).
// Over a few dozen seeds it still samples every colour and palette format with every wrap mode and
// tests depth every way.
TEST(RandomDump, PlainDumpsKeepTheirBuffersApart)
{
	TestTempDir dir;
	ASSERT_TRUE(dir.IsValid());
	constexpr uint32_t FIRST_TEXTURE_BLOCK = 280 * 32;
	std::set<uint64_t> tex_psms, wrap, ztst, zbuf_psms_over_dumps, fbmsks;
	uint64_t draws_with_blend = 0, clamp_descriptors = 0;
	for (uint64_t seed = 1; seed <= 40; seed++)
	{
		SCOPED_TRACE(seed);
		const std::string path = dir.File("plain.gs");
		Error error;
		ASSERT_TRUE(RandomDump::Write(seed, path, &error, nullptr, true)) << error.GetDescription();
		const std::vector<uint8_t> bytes = ReadBytes(path);
		std::set<uint64_t> zbuf_psms;
		auto check = [&](uint32_t addr, uint64_t value) {
			switch (addr)
			{
				case GIF_A_D_REG_PRIM:
					EXPECT_EQ(GIFRegPRIM(value).AA1, 0u);
					draws_with_blend += GIFRegPRIM(value).ABE;
					break;
				case GIF_A_D_REG_PRMODE: EXPECT_EQ((value >> 7) & 1, 0u); break;
				case GIF_A_D_REG_FRAME_1:
				case GIF_A_D_REG_FRAME_2:
					EXPECT_EQ(GIFRegFRAME(value).FBP, 0u);
					EXPECT_EQ(GIFRegFRAME(value).FBW, 10u);
					EXPECT_EQ(GIFRegFRAME(value).PSM, PSMCT32);
					for (uint32_t byte = 0; byte < 4; byte++)
					{
						const uint32_t channel = (GIFRegFRAME(value).FBMSK >> (byte * 8)) & 0xFFu;
						EXPECT_TRUE(channel == 0 || channel == 0xFFu) << std::hex << GIFRegFRAME(value).FBMSK;
					}
					fbmsks.insert(GIFRegFRAME(value).FBMSK);
					break;
				case GIF_A_D_REG_ZBUF_1:
				case GIF_A_D_REG_ZBUF_2:
					EXPECT_EQ(GIFRegZBUF(value).ZBP, 140u);
					zbuf_psms.insert(GIFRegZBUF(value).PSM);
					break;
				case GIF_A_D_REG_TEX0_1:
				case GIF_A_D_REG_TEX0_2:
				{
					const GIFRegTEX0 t(value);
					EXPECT_GE(t.TBP0, FIRST_TEXTURE_BLOCK);
					EXPECT_GE(t.CBP, FIRST_TEXTURE_BLOCK);
					EXPECT_EQ(t.TCC, 0u);
					EXPECT_GE(t.TW, 5u);
					EXPECT_LE(t.TW, 8u);
					EXPECT_GE(t.TH, 5u);
					EXPECT_LE(t.TH, 8u);
					tex_psms.insert(t.PSM);
					break;
				}
				case GIF_A_D_REG_CLAMP_1:
				case GIF_A_D_REG_CLAMP_2:
				{
					const GIFRegCLAMP c(value);
					wrap.insert(c.WMS);
					// Every texel a region mode reaches lies in the first 32.
					for (const auto& [wm, lo, hi] : {std::tuple{c.WMS, c.MINU, c.MAXU}, std::tuple{c.WMT, c.MINV, c.MAXV}})
					{
						if (wm == CLAMP_REGION_CLAMP)
							EXPECT_TRUE(lo <= hi && hi < 32u) << lo << ".." << hi;
						else if (wm == CLAMP_REGION_REPEAT)
							EXPECT_LT(lo | hi, 32u);
					}
					break;
				}
				case GIF_A_D_REG_ALPHA_1:
				case GIF_A_D_REG_ALPHA_2:
				{
					const GIFRegALPHA a(value);
					EXPECT_TRUE(a.A < 3 && a.B < 3 && a.D < 3);
					EXPECT_NE(a.C, 1u);
					EXPECT_LE(a.FIX, 0x80u);
					break;
				}
				case GIF_A_D_REG_TEX1_1:
				case GIF_A_D_REG_TEX1_2: EXPECT_LT(GIFRegTEX1(value).MMIN, 6u); break;
				case GIF_A_D_REG_SCANMSK: EXPECT_NE(value & 3, 1u); break;
				case GIF_A_D_REG_RGBAQ:
					EXPECT_LE(GIFRegRGBAQ(value).A, 0x80u);
					EXPECT_TRUE(std::isfinite(GIFRegRGBAQ(value).Q) && GIFRegRGBAQ(value).Q > 0.0f);
					break;
				case GIF_A_D_REG_SCISSOR_1:
				case GIF_A_D_REG_SCISSOR_2:
					EXPECT_LE(GIFRegSCISSOR(value).SCAX1, 639u);
					EXPECT_LE(GIFRegSCISSOR(value).SCAY1, 447u);
					break;
				case GIF_A_D_REG_TEST_1:
				case GIF_A_D_REG_TEST_2: ztst.insert(GIFRegTEST(value).ZTST); break;
				case GIF_A_D_REG_BITBLTBUF:
					EXPECT_GE(GIFRegBITBLTBUF(value).SBP, FIRST_TEXTURE_BLOCK);
					EXPECT_GE(GIFRegBITBLTBUF(value).DBP, FIRST_TEXTURE_BLOCK);
					break;
				default: break;
			}
		};
		const DumpMutator::Layout layout = DumpMutator::ReadLayout(bytes);
		for (const size_t at : layout.ad_writes)
			check(bytes[at + 8], ReadU64(bytes, at));
		// CLAMP written through a tag's own descriptors, in PACKED and in REGLIST mode: each tag's
		// data up to the next tag or the end of its packet.
		for (size_t i = 0; i < layout.gif_tags.size(); i++)
		{
			const size_t at = layout.gif_tags[i];
			size_t end = bytes.size();
			for (const DumpMutator::Layout::Packet& p : layout.packets)
			{
				if (p.start <= at && at < p.start + p.size)
					end = p.start + p.size;
			}
			if (i + 1 < layout.gif_tags.size() && layout.gif_tags[i + 1] > at)
				end = std::min(end, layout.gif_tags[i + 1]);
			const uint64_t lo = ReadU64(bytes, at), regs = ReadU64(bytes, at + 8);
			const uint64_t nloop = lo & 0x7FFF, flg = (lo >> 58) & 3, nreg = ((lo >> 60) & 0xF) ? (lo >> 60) & 0xF : 16;
			if (flg != GIF_FLG_PACKED && flg != GIF_FLG_REGLIST)
				continue;
			const size_t item = flg == GIF_FLG_PACKED ? 16 : 8;
			for (uint64_t k = 0; k < nloop * nreg && at + 16 + (k + 1) * item <= end; k++)
			{
				const uint64_t desc = (regs >> (4 * (k % nreg))) & 0xF;
				if (desc == GIF_REG_CLAMP_1 || desc == GIF_REG_CLAMP_2)
				{
					clamp_descriptors++;
					check(static_cast<uint32_t>(GIF_A_D_REG_CLAMP_1 + (desc - GIF_REG_CLAMP_1)),
						ReadU64(bytes, at + 16 + k * item));
				}
			}
		}
		// The state block's two contexts.
		const std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(path, &error);
		ASSERT_TRUE(dump) << error.GetDescription();
		ASSERT_TRUE(dump->ReadFile(&error)) << error.GetDescription();
		const std::vector<uint8_t> state(dump->GetStateData().begin(), dump->GetStateData().end());
		ASSERT_GE(state.size(), SyntheticDump::StateBlock::SIZE);
		for (const uint32_t base : {SyntheticDump::StateBlock::CONTEXT1, SyntheticDump::StateBlock::CONTEXT2})
		{
			const uint32_t ctx = base == SyntheticDump::StateBlock::CONTEXT1 ? 0 : 1;
			check(GIF_A_D_REG_TEX0_1 + ctx, ReadU64(state, base + 8 * SyntheticDump::StateBlock::CTX_TEX0));
			check(GIF_A_D_REG_FRAME_1 + ctx, ReadU64(state, base + 8 * SyntheticDump::StateBlock::CTX_FRAME));
			check(GIF_A_D_REG_ZBUF_1 + ctx, ReadU64(state, base + 8 * SyntheticDump::StateBlock::CTX_ZBUF));
			check(GIF_A_D_REG_ALPHA_1 + ctx, ReadU64(state, base + 8 * SyntheticDump::StateBlock::CTX_ALPHA));
		}
		EXPECT_EQ(zbuf_psms.size(), 1u) << "one depth format a dump";
		zbuf_psms_over_dumps.insert(zbuf_psms.begin(), zbuf_psms.end());
	}
	for (const uint32_t psm : {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH})
		EXPECT_TRUE(tex_psms.count(psm)) << "TEX0 PSM " << psm;
	EXPECT_EQ(tex_psms.size(), 9u) << "no depth format";
	EXPECT_EQ(wrap.size(), 4u);
	EXPECT_EQ(ztst.size(), 4u);
	EXPECT_EQ(zbuf_psms_over_dumps.size(), 4u);
	EXPECT_GT(draws_with_blend, 40u);
	EXPECT_GT(clamp_descriptors, 10u);
	// Frame masks keep whole channels, and some keep one or two of them.
	EXPECT_GE(fbmsks.size(), 10u);
}
