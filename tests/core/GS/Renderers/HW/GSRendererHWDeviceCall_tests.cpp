// Whole hardware draws on the recording device: the areas sent with a draw, the configuration dumps
// of the draws the dump range takes, and a draw the configuration drops that is still recorded on
// its target.

#include "core/GS/Renderers/HW/GSRendererHW.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "HWEmulationStepTest.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/GSStateTestRenderer.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace device_call_tests
{
// The hardware renderer with its own Draw.
class FullDrawRenderer final : public GSRendererHW
{
public:
	using GSRendererHW::GSRendererHW;
	using GSRendererHW::m_texture_cache;

	// Lets a test choose the answer at run time, since the fixture uses one device feature set for
	// all its cases.
	bool IsCoverageAlphaSupported() override { return coverage_alpha; }

	void Send(const GIFPacketBuilder& b)
	{
		Transfer<3>(reinterpret_cast<const uint8_t*>(b.Data().data()), static_cast<uint32_t>(b.Size()));
	}

	using GSRendererHW::s_n;
	bool coverage_alpha = false;
};

// Keeps one recording device for the whole test and replaces the renderer through Reopen. Changes
// to options reach the device and a renderer only on the next Reopen.
class GSRendererHWDeviceCallTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		device.m_features = HWStepFeatures::Lavapipe();
		Reopen();
	}
	void TearDown() override { gs.reset(); }

	void Reopen()
	{
		// The old renderer is destroyed first. A plain assignment from make_unique would build the
		// new one while the old one still existed.
		gs.reset();
		device.SetOptions(options);
		gs = std::make_unique<FullDrawRenderer>(options);
		// Common state for the draws: attributes come from PRIM, the frame is 10 x 64 = 640 pixels
		// wide at page 0, depth writes are masked and the depth test passes everywhere. That
		// leaves colour as the only output.
		WriteRegs({{GIF_A_D_REG_PRMODECONT, 1}, {GIF_A_D_REG_SCISSOR_1, ScissorValue(0, 639, 0, 447)},
			{GIF_A_D_REG_FRAME_1, uint64_t{10} << 16},
			{GIF_A_D_REG_ZBUF_1, 0x100 | (uint64_t{PSMZ32 & 0x3F} << 24) | (uint64_t{1} << 32)},
			{GIF_A_D_REG_TEST_1, (uint64_t{1} << 16) | (uint64_t{ZTST_ALWAYS} << 17)}});
	}

	void WriteRegs(std::initializer_list<std::pair<uint32_t, uint64_t>> writes)
	{
		GIFPacketBuilder b;
		b.ADList(writes);
		gs->Send(b);
	}

	// One Gouraud-shaded triangle (pixels), flushed as its own draw.
	void DrawTriangle(int x0, int y0, int x1, int y1, int x2, int y2)
	{
		// XYZ2 takes positions in sixteenths of a pixel, hence the factor 16: x = 100 is sent as
		// 1600. The third XYZ2 completes the triangle, and each colour has to be written before
		// the vertex it belongs to.
		WriteRegs({{GIF_A_D_REG_PRIM, GS_TRIANGLELIST | (1u << 3)},
			{GIF_A_D_REG_RGBAQ, 0xFF0000FFu | (uint64_t{0x3F800000} << 32)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(x0 * 16), static_cast<uint32_t>(y0 * 16), 0)},
			{GIF_A_D_REG_RGBAQ, 0x8000FF00u | (uint64_t{0x3F800000} << 32)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(x1 * 16), static_cast<uint32_t>(y1 * 16), 0)},
			{GIF_A_D_REG_RGBAQ, 0x80FF0000u | (uint64_t{0x3F800000} << 32)},
			{GIF_A_D_REG_XYZ2, XYZ2Value(static_cast<uint32_t>(x2 * 16), static_cast<uint32_t>(y2 * 16), 0)}});
		gs->Flush(GSFlushReason::UNKNOWN);
	}

	KorvuConfig::GSOptions options;
	GSTestDevice device;
	GSTestDeviceScope device_scope{device};
	// Declared after the device and its scope, so it is destroyed before them even without
	// TearDown.
	std::unique_ptr<FullDrawRenderer> gs;
};

TEST_F(GSRendererHWDeviceCallTest, DrawAreasAreInTargetPixels)
{
	struct Case
	{
		const char* name;
		float scale;
		bool coverage_alpha;
		GSRect scissor; // the context's 640 x 448, scaled and cut to the target's 64 rows
		GSRect drawarea; // the vertex bounds with a margin, inside the scissor
	};
	// The triangle spans (10, 20) to (100, 60). At native size a margin of one pixel gives 9, 19,
	// 101, 61. At scale 2 the bounds are 20, 40, 200, 120 and the margin is two target pixels,
	// giving 18, 38, 202, 122.
	const Case cases[] = {
		{"native", 1.0f, false, {0, 0, 640, 64}, {9, 19, 101, 61}},
		{"twice the size", 2.0f, false, {0, 0, 1280, 128}, {18, 38, 202, 122}},
		// Anti-aliased edges reach a pixel further.
		{"coverage alpha", 1.0f, true, {0, 0, 640, 64}, {8, 18, 102, 62}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		options.upscale_multiplier = c.scale;
		// The device outlives the renderers, so draws of the previous case would otherwise still
		// be counted.
		device.draws.clear();
		Reopen();
		// Has to follow Reopen, which builds a renderer with the flag back at false.
		gs->coverage_alpha = c.coverage_alpha;
		DrawTriangle(10, 20, 100, 20, 50, 60);
		ASSERT_EQ(device.draws.size(), 1u);
		const GSHWDrawConfig& d = device.draws[0];
		ASSERT_NE(d.rt, nullptr);
		EXPECT_EQ(d.ps.tfx, GSHWDrawConfig::PS_TFX_NONE) << "untextured";
		EXPECT_EQ(d.colormask.wrgba, 0xFu);
		EXPECT_EQ(d.scissor, c.scissor);
		EXPECT_EQ(d.drawarea, c.drawarea);
		EXPECT_EQ(d.index_count, 3u);
	}
}

TEST_F(GSRendererHWDeviceCallTest, ConfigurationDumpsFollowTheDumpRange)
{
	TestTempDir dir("hwconfig");
	options.DumpGSData = true;
	options.SaveHWConfig = true;
	options.HWDumpDirectory = dir.Path().string();
	options.SWDumpDirectory = dir.Path().string();
	// The draw counter is static and runs on across renderers, so the range is set relative to its
	// current value. At 7, the start is 8 and the two dumps are numbered 8 and 9.
	options.SaveDrawStart = static_cast<int32_t>(FullDrawRenderer::s_n + 1);
	options.SaveDrawCount = 2;
	Reopen();
	const int64_t first = FullDrawRenderer::s_n;
	for (int i = 0; i < 4; i++)
		DrawTriangle(10 + i, 20, 100, 20, 50, 60 + i);
	ASSERT_EQ(device.draws.size(), 4u);

	std::vector<std::string> names;
	for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
	{
		const std::string name = e.path().filename().string();
		// Both dump directories are the same folder, so other kinds of dump are filtered out by
		// name.
		if (name.find("hwconfig") != std::string::npos)
			names.push_back(name);
	}
	// Directory iteration has no defined order. The zero-padded numbers make text order equal draw
	// order up to 99999.
	std::sort(names.begin(), names.end());
	char want[2][48];
	std::snprintf(want[0], sizeof(want[0]), "%05lld_hwconfig.txt", static_cast<long long>(first + 1));
	std::snprintf(want[1], sizeof(want[1]), "%05lld_hwconfig.txt", static_cast<long long>(first + 2));
	ASSERT_EQ(names.size(), 2u);
	EXPECT_EQ(names[0], want[0]);
	EXPECT_EQ(names[1], want[1]);
}
} // namespace device_call_tests
