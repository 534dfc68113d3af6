// End to end on dumps written here from a few register writes: colour and depth buffers at one
// base page in formats of other bit depths (alone, after a depth draw or a colour draw at that page,
// with a masked frame), a draw that samples its own frame buffer at texels it does not draw,
// addresses that run past the end of memory (an older target wrapping round above a new depth
// target, a read that starts a page below a target), untextured draws after textures a copy has read
// since, and a new frame over the draw's depth buffer in a colour format. The GPU renderers play them
// to the end under the sanitizers, Vulkan under the validation layer without a message, and draw what
// the software renderer draws where the GS result is defined.

#include "core/GS/GSRegs.h"
#include "core/GS/GSState.h"
#include "core/GSDumpWriter.h"

#include "tests/TestPngReader.h"
#include "tests/core/GS/GSStateTestRenderer.h"
#include "tests/runner/RunnerFrameTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

using namespace RunnerFrameTest;

namespace
{
	// The 640 x 448 buffer at page 0 the display shows, and the page colour and depth share.
	constexpr uint32_t SHARED_PAGE = 0x118;
	constexpr uint32_t ORIGIN = 2048;

	constexpr uint64_t Frame(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0)
	{
		return fbp | (uint64_t{fbw} << 16) | (uint64_t{psm} << 24) | (uint64_t{fbmsk} << 32);
	}
	constexpr uint64_t Zbuf(uint32_t zbp, uint32_t psm, bool zmsk = false)
	{
		return zbp | (uint64_t{psm & 0xF} << 24) | (uint64_t{zmsk} << 32);
	}
	constexpr uint64_t Tex0(uint32_t tbp, uint32_t tbw, uint32_t psm, uint32_t tw, uint32_t th)
	{
		// TCC set, TFX DECAL.
		return tbp | (uint64_t{tbw} << 14) | (uint64_t{psm} << 20) | (uint64_t{tw} << 26) | (uint64_t{th} << 30) |
			   (1ull << 34) | (1ull << 35);
	}
	constexpr uint64_t Xyz(int x, int y, uint32_t z = 0)
	{
		return XYZ2Value((ORIGIN + x) * 16, (ORIGIN + y) * 16, z);
	}
	constexpr uint64_t Uv(int u, int v) { return static_cast<uint32_t>(u * 16) | (uint64_t{static_cast<uint32_t>(v * 16)} << 16); }
	constexpr uint64_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
	{
		return r | (g << 8) | (b << 16) | (uint64_t{a} << 24) | (uint64_t{0x3F800000} << 32);
	}
	constexpr uint64_t DEPTH_ALWAYS = (1ull << 16) | (1ull << 17); // ZTE, ZTST ALWAYS

	// One piece of a frame: a PATH3 packet, then (when not 0) that many quadwords read back from the GS.
	struct Step
	{
		GIFPacketBuilder packet;
		uint32_t read_quadwords = 0;
	};
	using DumpFrame = std::vector<Step>;

	GIFPacketBuilder Regs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		GIFPacketBuilder b;
		b.ADList(writes);
		return b;
	}

	// Origin, a scissor over 1024 x 1024 pixels, no dithering, colour clamp.
	GIFPacketBuilder Setup()
	{
		return Regs({{GIF_A_D_REG_PRMODECONT, 1},
			{GIF_A_D_REG_XYOFFSET_1, uint64_t{ORIGIN << 4} | (uint64_t{ORIGIN << 4} << 32)},
			{GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 1023, 0, 1023)}, {GIF_A_D_REG_DTHE, 0}, {GIF_A_D_REG_COLCLAMP, 1}});
	}

	// A flat triangle over (x, y) .. (x + size, y + size) into the given buffers, depth always passing.
	GIFPacketBuilder Triangle(uint64_t frame, uint64_t zbuf, int x, int y, int size, uint64_t rgba, uint64_t test = DEPTH_ALWAYS)
	{
		return Regs({{GIF_A_D_REG_FRAME_1, frame}, {GIF_A_D_REG_ZBUF_1, zbuf}, {GIF_A_D_REG_TEST_1, test},
			{GIF_A_D_REG_PRIM, GS_TRIANGLELIST}, {GIF_A_D_REG_RGBAQ, rgba}, {GIF_A_D_REG_XYZ2, Xyz(x, y, 0x1234)},
			{GIF_A_D_REG_XYZ2, Xyz(x + size, y, 0x1234)}, {GIF_A_D_REG_XYZ2, Xyz(x, y + size, 0x1234)}});
	}

	// A sprite over (x, y) .. (x + w, y + h) into the displayed buffer, textured by `tex0` from texel
	// (u, v) on, one texel a pixel; the depth buffer masked.
	GIFPacketBuilder TexturedSprite(uint64_t tex0, int x, int y, int w, int h, int u = 0, int v = 0)
	{
		return Regs({{GIF_A_D_REG_FRAME_1, Frame(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, Zbuf(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEST_1, DEPTH_ALWAYS}, {GIF_A_D_REG_TEXFLUSH, 0}, {GIF_A_D_REG_TEX0_1, tex0},
			{GIF_A_D_REG_TEX1_1, 0}, {GIF_A_D_REG_CLAMP_1, 0},
			{GIF_A_D_REG_PRIM, GS_SPRITE | (1u << 4) | (1u << 8)}, // TME, FST
			{GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128)}, {GIF_A_D_REG_UV, Uv(u, v)}, {GIF_A_D_REG_XYZ2, Xyz(x, y)},
			{GIF_A_D_REG_UV, Uv(u + w, v + h)}, {GIF_A_D_REG_XYZ2, Xyz(x + w, y + h)}});
	}

	// A grey backdrop over the displayed buffer: a frame the display can show.
	GIFPacketBuilder Backdrop()
	{
		return Regs({{GIF_A_D_REG_FRAME_1, Frame(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, Zbuf(0x100, PSMZ32, true)},
			{GIF_A_D_REG_TEST_1, DEPTH_ALWAYS}, {GIF_A_D_REG_PRIM, GS_SPRITE}, {GIF_A_D_REG_RGBAQ, Rgba(50, 50, 50, 128)},
			{GIF_A_D_REG_XYZ2, Xyz(0, 0)}, {GIF_A_D_REG_XYZ2, Xyz(640, 448)}});
	}

	// The display circuit 1 reads the 640 x 448 32-bit buffer at page 0, interlaced NTSC timing.
	std::vector<uint8_t> DisplayRegisters()
	{
		std::vector<uint8_t> regs(GSDumpBase::REGISTER_BLOCK_SIZE, 0);
		auto put = [&regs](uint32_t offset, uint64_t v) { std::memcpy(regs.data() + offset, &v, sizeof(v)); };
		put(0x00, 1ull | (1ull << 2) | (1ull << 5) | (0xFFull << 8)); // PMODE: circuit 1, ALP 0xFF
		put(0x10, 4ull | (32ull << 3) | (1ull << 10) | (2ull << 13) | (1ull << 17) | (4ull << 21) | (1ull << 30) |
					  (1ull << 32) | (1ull << 33) | (1ull << 34)); // SMODE1
		put(0x20, 1ull);										   // SMODE2: interlaced, field mode
		put(0x70, uint64_t{640 / 64} << 9);						   // DISPFB1: FBP 0, FBW 10, PSMCT32
		put(0x80, 636ull | (50ull << 12) | (3ull << 23) | (uint64_t{640 * 4 - 1} << 32) | (uint64_t{447} << 44));
		return regs;
	}

	// Writes `frames` into `path` (a ".gs" name), a vertical sync after each frame, the first frame
	// opened by the set-up packet.
	::testing::AssertionResult WriteDump(const fs::path& path, const std::vector<DumpFrame>& frames)
	{
		std::vector<uint8_t> state(GSState::FREEZE_SIZE, 0);
		const uint32_t version = GSState::FREEZE_VERSION;
		std::memcpy(state.data(), &version, sizeof(version));
		const std::vector<uint8_t> regs = DisplayRegisters();
		std::string base = path.string();
		base.resize(base.size() - 3);
		std::unique_ptr<GSDumpBase> dump =
			GSDumpBase::CreateUncompressedDump(base, "TEST-00000", 0, 0, 0, nullptr, state, regs.data());
		auto send = [&dump](const GIFPacketBuilder& b) {
			dump->Transfer(3, b.Data().data(), static_cast<uint32_t>(b.Size() * sizeof(GIFPackedReg)));
		};
		send(Setup());
		for (const DumpFrame& frame : frames)
		{
			for (const Step& step : frame)
			{
				send(step.packet);
				dump->ReadFIFO2(step.read_quadwords);
			}
			dump->VSync(0, false, regs.data());
		}
		Error error;
		if (!dump->Finish(&error))
			return ::testing::AssertionFailure() << error.GetDescription();
		return ::testing::AssertionSuccess();
	}

	// What a play must not have logged: a sanitizer's report or a message of the validation layer.
	void ExpectCleanLog(const std::string& log, const std::string& label)
	{
		for (const char* bad : {"runtime error:", "AddressSanitizer", "LeakSanitizer", "VUID-", "Validation Error",
				 "Validation Warning", "Validation Performance Warning"})
		{
			EXPECT_EQ(log.find(bad), std::string::npos) << label << " logged \"" << bad << "\":\n" << log;
		}
	}

	struct GPURun
	{
		FramePlay play;
	};

	class RunnerSharedBaseFrames : public RunnerFrameDump
	{
	protected:
		// The GPU plays of every dump: Vulkan with its validation layer, where a driver is visible,
		// and OpenGL.
		static std::vector<GPURun> GPURuns()
		{
			std::vector<GPURun> runs;
#if GSR_HAVE_VULKAN
			if (!VulkanDriverHidden())
				runs.push_back({{"vulkan", {"-renderer", "vulkan", "-debugdevice"}}});
#endif
#if GSR_HAVE_OPENGL
			runs.push_back({{"gl", {"-renderer", "gl"}}});
#endif
			return runs;
		}

		// Writes the dump `name` of `frames` and plays it on the software renderer and on every GPU
		// renderer; each play ends well with a frame a vertical sync and a clean log. The plays in
		// the order software, then GPURuns().
		// `gpu_options` go to the GPU plays only.
		void PlayEverywhere(const std::string& name, const std::vector<DumpFrame>& frames, std::vector<PlayedFrames>* out,
			const std::vector<std::string>& gpu_options = {})
		{
			const fs::path dump = m_dir / (name + ".gs");
			ASSERT_TRUE(WriteDump(dump, frames));
			std::vector<FramePlay> plays = {{name + "_sw", {"-renderer", "sw"}}};
			for (const GPURun& run : GPURuns())
			{
				plays.push_back({name + "_" + run.play.name, run.play.args, run.play.env});
				plays.back().args.insert(plays.back().args.end(), gpu_options.begin(), gpu_options.end());
			}
			out->assign(plays.size(), {});
			for (size_t i = 0; i < plays.size(); i++)
			{
				ASSERT_TRUE(PlayDump(m_dir, dump, plays[i], frames.size(), &(*out)[i]));
				ExpectCleanLog((*out)[i].log, plays[i].name);
			}
		}

		void SetUp() override
		{
			RunnerFrameDump::SetUp();
			if (GPURuns().empty())
				GTEST_SKIP() << "this build has no GPU renderer that can run here";
		}
	};
} // namespace

// Every colour format with every depth format at one base page, drawn alone, after a depth draw at
// that page, after a colour draw there, and with a masked frame of another width after a narrower
// depth draw; each shared draw is then read back through both formats into the displayed buffer.
// The GPU renderers draw it all without touching a target the draw still uses, and agree with each
// other.
TEST_F(RunnerSharedBaseFrames, ColourAndDepthAtOnePageInAnyFormatsPlayOnEveryGPURenderer)
{
	const uint32_t colour_formats[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S};
	const uint32_t depth_formats[] = {PSMZ32, PSMZ24, PSMZ16, PSMZ16S};
	std::vector<DumpFrame> frames;
	int cell = 0;
	for (const uint32_t fpsm : colour_formats)
	{
		for (const uint32_t zpsm : depth_formats)
		{
			for (int order = 0; order < 4; order++)
			{
				const uint32_t page = SHARED_PAGE + 2 * static_cast<uint32_t>(cell % 64);
				const uint64_t colour = Rgba(40 + 12 * (cell % 16), 200 - 10 * (cell % 16), 90, 128);
				DumpFrame frame;
				uint32_t fbw = 1;
				uint32_t fbmsk = 0;
				if (order == 1) // the depth buffer was drawn at the page before, with the displayed frame
				{
					frame.push_back({Triangle(Frame(0, 10, PSMCT32), Zbuf(page, zpsm), 0, 0, 40, Rgba(20, 20, 20, 128))});
					fbw = 10;
				}
				else if (order == 2) // the colour buffer was drawn at the page before
				{
					frame.push_back({Triangle(Frame(page, 1, fpsm), Zbuf(0x100, PSMZ32, true), 0, 0, 40, Rgba(20, 20, 20, 128))});
				}
				else if (order == 3) // a narrow depth draw, then a masked frame ten pages wide
				{
					frame.push_back({Triangle(Frame(0, 1, PSMCT32), Zbuf(page, zpsm), 0, 0, 40, Rgba(20, 20, 20, 128))});
					fbw = 10;
					fbmsk = 0x80F8F8F8;
				}
				frame.push_back({Triangle(Frame(page, fbw, fpsm, fbmsk), Zbuf(page, zpsm), 0, 0, 40, colour)});
				const int x = (cell % 16) * 40, y = (cell / 16) * 40;
				frame.push_back({TexturedSprite(Tex0(page * 32, fbw, fpsm, 6, 6), x, y, 20, 20)});
				frame.push_back({TexturedSprite(Tex0(page * 32, fbw, zpsm, 6, 6), x + 20, y, 20, 20)});
				frames.push_back(std::move(frame));
				cell++;
			}
		}
	}

	std::vector<PlayedFrames> played;
	PlayEverywhere("shared_base", frames, &played);
	if (HasFatalFailure())
		return;
	const std::vector<GPURun> runs = GPURuns();
	// Both GPU devices run the same hardware renderer: their frames agree.
	if (runs.size() == 2)
		ExpectFramesClose(played[1].frames, played[2].frames, "gl against vulkan");
}

// A triangle that samples its own frame buffer (TBP0 = FBP, PSMCT32) at texels it does not draw, for
// textures from 8 to 64 texels a side: drawn without a validation message, as the software renderer
// draws it.
TEST_F(RunnerSharedBaseFrames, ADrawSamplingItsOwnFrameOutsideWhatItDrawsGivesTheSoftwareFrames)
{
	struct TextureSize
	{
		uint32_t tw, th;
	};
	const TextureSize sizes[] = {{3, 3}, {2, 6}, {6, 3}, {4, 4}, {6, 6}};
	std::vector<DumpFrame> frames;
	for (const TextureSize& s : sizes)
	{
		DumpFrame frame;
		// A picture of four colours in the top left corner of the displayed buffer ...
		for (int q = 0; q < 4; q++)
		{
			const int x = (q % 2) * 32, y = (q / 2) * 32;
			frame.push_back({Regs({{GIF_A_D_REG_FRAME_1, Frame(0, 10, PSMCT32)}, {GIF_A_D_REG_ZBUF_1, Zbuf(0x100, PSMZ32, true)},
				{GIF_A_D_REG_TEST_1, DEPTH_ALWAYS}, {GIF_A_D_REG_PRIM, GS_SPRITE},
				{GIF_A_D_REG_RGBAQ, Rgba(60 * q + 30, 200 - 50 * q, 40 + 60 * (q % 2), 128)}, {GIF_A_D_REG_XYZ2, Xyz(x, y)},
				{GIF_A_D_REG_XYZ2, Xyz(x + 32, y + 32)}})});
		}
		// ... sampled from the frame buffer itself by a triangle drawn below and to the right of it.
		const int w = std::min(1 << s.tw, 40), h = std::min(1 << s.th, 40);
		frame.push_back({Regs({{GIF_A_D_REG_TEXFLUSH, 0}, {GIF_A_D_REG_TEX0_1, Tex0(0, 10, PSMCT32, s.tw, s.th)},
			{GIF_A_D_REG_TEX1_1, 0}, {GIF_A_D_REG_CLAMP_1, 0}, {GIF_A_D_REG_PRIM, GS_TRIANGLELIST | (1u << 4) | (1u << 8)},
			{GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128)}, {GIF_A_D_REG_UV, Uv(0, 0)}, {GIF_A_D_REG_XYZ2, Xyz(100, 100)},
			{GIF_A_D_REG_UV, Uv(w, 0)}, {GIF_A_D_REG_XYZ2, Xyz(100 + 4 * w, 100)}, {GIF_A_D_REG_UV, Uv(0, h)},
			{GIF_A_D_REG_XYZ2, Xyz(100, 100 + 4 * h)}})});
		frames.push_back(std::move(frame));
	}

	std::vector<PlayedFrames> played;
	PlayEverywhere("self_sample", frames, &played);
	if (HasFatalFailure())
		return;
	const std::vector<GPURun> runs = GPURuns();
	for (size_t i = 0; i < runs.size(); i++)
		ExpectFramesClose(played[0].frames, played[i + 1].frames, runs[i].play.name);
}

// Addresses past the end of memory, each in a dump of its own: a colour target 640 rows high near the
// top of memory, which wraps round into the pages of a depth target made after it at page 0, and a
// read of local memory that starts one page below a drawn colour target with an upload pending in
// it. Both play to the end with no sanitizer report.
TEST_F(RunnerSharedBaseFrames, TargetsAndReadsAcrossTheEndOfMemoryPlayCleanly)
{
	// The backdrop comes last here: a colour target at page 0 would be taken for the depth target.
	DumpFrame wrap;
	wrap.push_back({Triangle(Frame(0x1F0, 1, PSMCT32), Zbuf(0x100, PSMZ32, true), 0, 0, 64, Rgba(200, 60, 60, 128))});
	wrap.push_back({Regs({{GIF_A_D_REG_FRAME_1, Frame(0x1F0, 1, PSMCT32)}, {GIF_A_D_REG_PRIM, GS_SPRITE},
		{GIF_A_D_REG_RGBAQ, Rgba(200, 60, 60, 128)}, {GIF_A_D_REG_XYZ2, Xyz(0, 0)}, {GIF_A_D_REG_XYZ2, Xyz(64, 640)}})});
	wrap.push_back({Triangle(Frame(0x80, 1, PSMCT32), Zbuf(0, PSMZ32), 0, 0, 32, Rgba(60, 200, 60, 128))});
	wrap.push_back({Backdrop()});

	// A colour target two pages wide at page 2, an 8 x 8 upload into it, then a read of 128 x 64
	// pixels from page 1 on.
	DumpFrame below = {{Backdrop()}};
	below.push_back({Triangle(Frame(2, 2, PSMCT32), Zbuf(0x100, PSMZ32, true), 0, 0, 128, Rgba(60, 60, 200, 128))});
	GIFPacketBuilder upload = Regs({{GIF_A_D_REG_BITBLTBUF, uint64_t{64} << 32 | uint64_t{2} << 48},
		{GIF_A_D_REG_TRXPOS, uint64_t{8} << 32 | uint64_t{40} << 48}, {GIF_A_D_REG_TRXREG, 8 | (uint64_t{8} << 32)},
		{GIF_A_D_REG_TRXDIR, 0}});
	upload.Tag(16, GIF_FLG_IMAGE, {});
	for (uint32_t q = 0; q < 16; q++)
		upload.Raw(0x10203040u * (q + 1) | (uint64_t{0x0A0B0C0Du * q} << 32), 0x55667788u + q);
	below.push_back({upload});
	below.push_back({Regs({{GIF_A_D_REG_BITBLTBUF, 32 | (uint64_t{2} << 16)}, {GIF_A_D_REG_TRXPOS, 0},
						 {GIF_A_D_REG_TRXREG, 128 | (uint64_t{64} << 32)}, {GIF_A_D_REG_TRXDIR, 1}}),
		128 * 64 * 4 / 16});

	std::vector<PlayedFrames> played;
	PlayEverywhere("wrapping_target", {wrap}, &played);
	PlayEverywhere("read_below_target", {below}, &played);
}

// A draw samples an older target, and the next draw makes a taller target that takes the older one in
// (a copy out of it); then a draw samples the frame buffer's own base through a 1 x 1 texture and an
// untextured draw follows. The untextured draws sample nothing, and the Vulkan renderer binds none of
// the images the earlier draws sampled and a copy has read since: no validation message, with and
// without preloading the frame from local memory.
TEST_F(RunnerSharedBaseFrames, UntexturedDrawsAfterTexturesLeftByCopiesPlayCleanly)
{
	DumpFrame frame = {{Backdrop()}};
	frame.push_back({Triangle(Frame(SHARED_PAGE, 1, PSMCT32), Zbuf(0x100, PSMZ32, true), 0, 0, 64, Rgba(200, 60, 60, 128))});
	frame.push_back({TexturedSprite(Tex0(SHARED_PAGE * 32, 1, PSMCT32, 6, 6), 100, 100, 32, 32)});
	frame.push_back({Triangle(Frame(SHARED_PAGE - 2, 1, PSMCT32), Zbuf(0x100, PSMZ32, true), 0, 0, 128, Rgba(60, 200, 60, 128))});
	frame.push_back({Triangle(Frame(0, 10, PSMCT32), Zbuf(0x100, PSMZ32, true), 200, 200, 40, Rgba(60, 60, 200, 128))});
	frame.push_back({TexturedSprite(Tex0(0, 10, PSMCT32, 0, 0), 300, 100, 16, 16)});
	frame.push_back({Triangle(Frame(0, 10, PSMCT32), Zbuf(0x100, PSMZ32, true), 300, 200, 40, Rgba(200, 200, 60, 128))});

	std::vector<PlayedFrames> played;
	PlayEverywhere("copied_texture", {frame}, &played);
	PlayEverywhere("copied_texture_preloaded", {frame}, &played, {"-renderhacks", "plf"});
}

// A depth buffer written while the frame has a depth format takes a colour format (the GS keeps the
// other family for it), gets an upload, and is then the depth buffer of a frame at page 0 whose new
// target reaches into it a column along: the new target's preload lets older targets of its format go,
// and never the depth target the draw holds.
TEST_F(RunnerSharedBaseFrames, ANewFrameOverTheDrawsDepthBufferInAColourFormatPlaysCleanly)
{
	constexpr uint32_t DEPTH_PAGE = 0x12;
	DumpFrame frame;
	frame.push_back({Triangle(Frame(0x100, 10, PSMZ32), Zbuf(DEPTH_PAGE, PSMZ32), 0, 0, 256, Rgba(20, 20, 20, 128))});
	GIFPacketBuilder upload = Regs({{GIF_A_D_REG_BITBLTBUF, uint64_t{DEPTH_PAGE * 32} << 32 | uint64_t{10} << 48},
		{GIF_A_D_REG_TRXPOS, 0}, {GIF_A_D_REG_TRXREG, 8 | (uint64_t{8} << 32)}, {GIF_A_D_REG_TRXDIR, 0}});
	upload.Tag(16, GIF_FLG_IMAGE, {});
	for (uint32_t q = 0; q < 16; q++)
		upload.Raw(0x10203040u * (q + 1), 0x55667788u + q);
	frame.push_back({upload});
	frame.push_back({Triangle(Frame(0, 10, PSMCT32), Zbuf(DEPTH_PAGE, PSMZ32), 0, 0, 400, Rgba(60, 200, 60, 128))});
	frame.push_back({Backdrop()});

	std::vector<PlayedFrames> played;
	PlayEverywhere("depth_in_colour_format", {frame}, &played);
	PlayEverywhere("depth_in_colour_format_preloaded", {frame}, &played, {"-upscale", "3", "-renderhacks", "plf"});
}
