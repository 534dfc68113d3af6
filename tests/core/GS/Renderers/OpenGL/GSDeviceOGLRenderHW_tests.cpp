// What the OpenGL hardware draw does beyond the pixels of one draw (those are the draw table's, in
// tests/core/GS/Renderers/AllDevices/GSDeviceHWDraw_tests.cpp): a draw too large for its stream
// buffers, the colour-clip target's life across draws, the barriers of a draw in groups, and the
// point-size and line-width state.

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace GSHWDrawCases;

namespace
{
	class GSDeviceOGLRenderHWTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_folders = std::make_unique<GLTestSupport::ScopedFolders>();
			GLTestSupport::g_window = WindowInfo();
			s_options = std::make_unique<KorvuConfig::GSOptions>();
			s_options->UseDebugDevice = true;
			TestLogCapture log;
			s_device = std::make_unique<GSDeviceOGL>();
			s_device->SetHost(TestDeviceHost::Get());
			s_device->SetOptions(*s_options);
			g_render_device = s_device.get();
			s_created = s_device->Create(GSVSyncMode::FIFO, false, nullptr);
			s_create_log = log.Text();
		}

		static void TearDownTestSuite()
		{
			if (s_device)
				s_device->Destroy();
			g_render_device = nullptr;
			s_device.reset();
			s_options.reset();
			s_folders.reset();
		}

		void SetUp() override
		{
			ASSERT_TRUE(s_created) << s_create_log;
			m_log = std::make_unique<TestLogCapture>(Console::LogLevel::Verbose);
		}

		void TearDown() override
		{
			s_device->SetColorClipTexture(nullptr);
			const std::string log = m_log->Text();
			m_log.reset();
			EXPECT_EQ(log.find("T:Error"), std::string::npos) << "the GL debug output reported errors:\n" << log;
		}

		static inline std::unique_ptr<GLTestSupport::ScopedFolders> s_folders;
		static inline std::unique_ptr<KorvuConfig::GSOptions> s_options;
		static inline std::unique_ptr<GSDeviceOGL> s_device;
		static inline bool s_created = false;
		static inline std::string s_create_log;
		std::unique_ptr<TestLogCapture> m_log;
	};

	uint32_t At(const std::vector<uint32_t>& pixels, int x, int y)
	{
		return pixels[static_cast<size_t>(y) * W + x];
	}

	// After a dropped draw: the target keeps its pixels and the next draw draws.
	void ExpectTargetKeptAndNextDrawDraws(DrawContext& ctx)
	{
		const std::vector<uint32_t> pixels = ctx.ReadTarget();
		ASSERT_EQ(pixels.size(), static_cast<size_t>(W * H));
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++)
				ASSERT_EQ(At(pixels, x, y), Dst(x, y)) << x << ", " << y;

		HWConfig next = ctx.NewConfig();
		ctx.Draw(next, Rect(ctx.Feat(), 0, 0, 4, 4, RGBA(9, 8, 7, 6)));
		EXPECT_EQ(At(ctx.ReadTarget(), 1, 1), RGBA(9, 8, 7, 6));
	}
} // namespace

// A draw whose vertices or indices do not fit their stream buffer is dropped with a warning before
// anything of it is done: the target keeps its pixels, nothing is written past a buffer, and the
// next draw draws.
TEST_F(GSDeviceOGLRenderHWTest, DrawLargerThanItsStreamBufferIsDroppedWithAWarning)
{
	const struct
	{
		const char* name;
		size_t vertices;
		size_t indices;
	} cases[] = {
		{"vertices", GSDeviceOGL::VERTEX_BUFFER_SIZE / sizeof(GSVertex) + 1, 3},
		{"indices", 3, GSDeviceOGL::INDEX_BUFFER_SIZE / sizeof(uint16_t) + 3},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		DrawContext ctx(s_device.get());
		ctx.MakeTarget(Dst);
		HWConfig cfg = ctx.NewConfig();
		Geometry g;
		g.vertices.assign(c.vertices, Vertex(0, 0, RGBA(1, 2, 3, 4)));
		g.vertices[1] = Vertex(16, 0, RGBA(1, 2, 3, 4));
		g.vertices[2] = Vertex(0, 16, RGBA(1, 2, 3, 4));
		g.indices.assign(c.indices, 0);
		g.indices[1] = 1;
		g.indices[2] = 2;
		TestLogCapture log;
		ctx.Draw(cfg, g);
		EXPECT_TRUE(log.Contains("does not fit the stream buffers; draw dropped")) << log.Text();
		ExpectTargetKeptAndNextDrawDraws(ctx);
	}
}

// The edge anti-aliasing's index buffer exists only where that feature is on ("HWAA1" is off here):
// an anti-aliased triangle draw that reaches the device without it is dropped with a warning.
TEST_F(GSDeviceOGLRenderHWTest, EdgeAntiAliasedDrawWithoutTheFeatureIsDroppedWithAWarning)
{
	ASSERT_FALSE(s_device->Features().line_aa);
	DrawContext ctx(s_device.get());
	ctx.MakeTarget(Dst);
	HWConfig cfg = ctx.NewConfig();
	Geometry g;
	g.expand = HWConfig::VSExpand::TriangleAA1;
	g.vertices = {Vertex(0, 0, RGBA(1, 2, 3, 4)), Vertex(16, 0, RGBA(1, 2, 3, 4)), Vertex(0, 16, RGBA(1, 2, 3, 4))};
	g.indices = {0, 1, 2};
	TestLogCapture log;
	ctx.Draw(cfg, g);
	EXPECT_TRUE(log.Contains("An edge anti-aliased draw without the AA1 feature; draw dropped")) << log.Text();
	ExpectTargetKeptAndNextDrawDraws(ctx);
}

// Colour clip: a draw that converts the whole target keeps its colour-clip target for the next
// draw, which draws into it; a resolving draw writes it back and lets it go. A draw that converts
// and resolves its own area holds nothing afterwards.
TEST_F(GSDeviceOGLRenderHWTest, ColourClipTargetLivesFromConversionToResolve)
{
	DrawContext ctx(s_device.get());
	ctx.MakeTarget(Dst);
	const uint32_t first = RGBA(200, 10, 20, 0x40);
	const uint32_t second = RGBA(30, 220, 40, 0x50);

	HWConfig a = ctx.NewConfig();
	a.ps.colclip_hw = 1;
	a.colclip_mode = HWConfig::ColClipMode::ConvertOnly;
	a.drawarea = GSRect(2, 2, 6, 6);
	ctx.Draw(a, Rect(ctx.Feat(), 2, 2, 6, 6, first));
	ASSERT_NE(s_device->GetColorClipTexture(), nullptr);
	EXPECT_EQ(s_device->GetColorClipTexture()->GetFormat(), GSTexture::Format::ColorClip);
	// Nothing reached the target yet.
	EXPECT_EQ(At(ctx.ReadTarget(), 3, 3), Dst(3, 3));

	HWConfig b = ctx.NewConfig();
	b.colclip_mode = HWConfig::ColClipMode::ResolveOnly;
	b.colclip_update_area = a.colclip_update_area;
	b.drawarea = GSRect(8, 8, 12, 12);
	ctx.Draw(b, Rect(ctx.Feat(), 8, 8, 12, 12, second));
	EXPECT_EQ(b.ps.colclip_hw, 1u); // set by the device: the held target was drawn into
	EXPECT_EQ(s_device->GetColorClipTexture(), nullptr);
	const std::vector<uint32_t> pixels = ctx.ReadTarget();
	EXPECT_EQ(At(pixels, 3, 3), first);
	EXPECT_EQ(At(pixels, 9, 9), second);
	EXPECT_EQ(At(pixels, 14, 14), Dst(14, 14));
	EXPECT_EQ(b.colclip_update_area, GSRect(2, 2, 12, 12));

	HWConfig c = ctx.NewConfig();
	c.ps.colclip_hw = 1;
	c.colclip_mode = HWConfig::ColClipMode::ConvertAndResolve;
	c.drawarea = GSRect(12, 0, 16, 4);
	ctx.Draw(c, Rect(ctx.Feat(), 12, 0, 16, 4, first));
	EXPECT_EQ(s_device->GetColorClipTexture(), nullptr);
	EXPECT_EQ(At(ctx.ReadTarget(), 13, 1), first);
}

// A draw in n groups that needs a barrier between them takes n barriers (counted once), one per
// group, and draws every group.
TEST_F(GSDeviceOGLRenderHWTest, FullBarrierDrawTakesOneBarrierPerGroup)
{
	ASSERT_TRUE(s_device->Features().texture_barrier);
	DrawContext ctx(s_device.get());
	ctx.MakeTarget(Dst);
	HWConfig cfg = ctx.NewConfig();
	SetShaderBlend(cfg, CS, CD, AS, CD);
	cfg.require_full_barrier = true;
	const std::vector<size_t> counts = {1, 1, 1};
	const std::vector<GSRect> boxes = {GSRect(0, 0, 4, 4), GSRect(0, 0, 4, 4), GSRect(0, 0, 4, 4)};
	cfg.batch_prim_counts = &counts;
	cfg.batch_bboxes = &boxes;
	const uint32_t cs = RGBA(255, 255, 255, 0x40); // each layer moves the target halfway to white
	const Geometry g = Sprites(ctx.Feat(), {{Vertex(0, 0, cs), Vertex(4, 4, cs)}, {Vertex(0, 0, cs), Vertex(4, 4, cs)},
											   {Vertex(0, 0, cs), Vertex(4, 4, cs)}});
	const double before = g_perfmon.GetTotal(GSPerfMon::Barriers);
	ctx.Draw(cfg, g);
	EXPECT_EQ(g_perfmon.GetTotal(GSPerfMon::Barriers) - before, 3.0);
	uint32_t want = Dst(1, 1);
	for (int i = 0; i < 3; i++)
		want = GSBlend(cs, want, CS, CD, AS, CD, 0);
	EXPECT_EQ(At(ctx.ReadTarget(), 1, 1), want);
}

// The program point size follows the vertex selector's point_size. Lines are 1 wide here: the
// device has no line_expand (the forward-compatible context takes no wider lines), so the width of
// the fragment constants is not used.
TEST_F(GSDeviceOGLRenderHWTest, PointSizeAndLineWidthFollowTheDraw)
{
	// What the context has enabled, as it reports it.
	const auto GLEnabled = [](GLenum capability) {
		GLint enabled = -1;
		glGetIntegerv(capability, &enabled);
		return enabled == GL_TRUE;
	};
	ASSERT_FALSE(s_device->Features().line_expand);
	DrawContext ctx(s_device.get());
	ctx.MakeTarget(Dst);

	HWConfig points = ctx.NewConfig();
	ctx.Draw(points, Points({Vertex(1, 1, RGBA(1, 1, 1, 1))}));
	EXPECT_TRUE(GLEnabled(GL_PROGRAM_POINT_SIZE));

	HWConfig line = ctx.NewConfig();
	line.cb_ps.ScaleFactor[2] = 3.0f;
	ctx.Draw(line, Lines({Vertex(0, 12, RGBA(2, 2, 2, 2)), Vertex(16, 12, RGBA(2, 2, 2, 2))}));
	EXPECT_FALSE(GLEnabled(GL_PROGRAM_POINT_SIZE));
	GLfloat width = 0.0f;
	glGetFloatv(GL_LINE_WIDTH, &width);
	EXPECT_EQ(width, 1.0f);
	const std::vector<uint32_t> pixels = ctx.ReadTarget();
	EXPECT_EQ(At(pixels, 1, 1), RGBA(1, 1, 1, 1));
	EXPECT_EQ(At(pixels, 5, 12), RGBA(2, 2, 2, 2));
	EXPECT_EQ(At(pixels, 5, 13), Dst(5, 13));
}
