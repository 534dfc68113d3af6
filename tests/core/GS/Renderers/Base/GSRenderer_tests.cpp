// The renderer base: which circuits are merged and how, deinterlacing, where the frame lands in
// the window, duplicate-frame skipping and the small queries, on the recording device.

#include "core/GS/Renderers/Base/GSRenderer.h"

#include "core/GS/GS.h"
#include "core/GS/GSBackEnd.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/GSVSyncMode.h"
#include "core/VMHooks.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
	// Stands in for a real renderer by handing out textures, scales and offsets that a test sets,
	// and by noting which circuits the base class asks for. The merge logic under test is entirely
	// that of GSRenderer.
	class GSTestRenderer final : public GSRenderer
	{
	public:
		explicit GSTestRenderer(const KorvuConfig::GSOptions& options)
			: GSRenderer(options)
		{
		}

		void Draw() override {}

		GSTexture* GetOutput(int i, float& scale, int& y_offset) override
		{
			requested.push_back(i);
			// An index of -1 is a single request on behalf of both circuits, made when they show
			// the same picture. It is answered from slot 0 but recorded as -1, so tests can tell
			// the two apart.
			const int index = (i < 0) ? 0 : i;
			scale = output_scale[index];
			y_offset = output_y[index];
			return outputs[index];
		}

		GSTexture* GetFeedbackOutput(float& scale) override
		{
			scale = feedback_scale;
			return feedback;
		}

		float GetUpscaleMultiplier() override { return multiplier; }

		// The frame presented last, which a video capture takes.
		using GSRenderer::m_current_frame;

		GSTexture* outputs[2] = {};
		float output_scale[2] = {1.0f, 1.0f};
		int output_y[2] = {};
		// Null means there is no feedback picture, the state of a fresh renderer.
		GSTexture* feedback = nullptr;
		float feedback_scale = 1.0f;
		float multiplier = 1.0f;
		// Grows with each call and is not cleared between merges; a new renderer starts with an
		// empty list.
		std::vector<int> requested;
	};

	// Builds the register from its fields: EN1 and EN2 in bits 0 and 1, then MMOD, AMOD and SLBG
	// at 5, 6 and 7 and ALP from bit 8. PMODE(3, 1, 0, 0, 255) is 0xFF23. Fields are not masked,
	// so the flags must be 0 or 1.
	constexpr uint64_t PMODE(uint32_t en, uint32_t mmod, uint32_t amod, uint32_t slbg, uint32_t alp)
	{
		return en | (mmod << 5) | (amod << 6) | (slbg << 7) | (static_cast<uint64_t>(alp) << 8);
	}

	constexpr uint64_t SMODE1_NTSC = uint64_t{2} << 13;

	// The GS entry points' back end around one recording device: recreating the device creates it
	// again (and counts it), nothing else is there.
	class GSTestBackEnd final : public GSBackEnd
	{
	public:
		explicit GSTestBackEnd(GSTestDevice& device)
			: m_device(device)
		{
		}

		bool HasVulkanDevice() override { return false; }
		bool HasOpenGLDevice() override { return false; }
		// Reuses the fixture's device object instead of allocating one, so a test can go on
		// inspecting the same call records after a recovery.
		bool CreateDevice(GSRendererType, GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error) override
		{
			created++;
			g_render_device = &m_device;
			return m_device.Create(vsync_mode, allow_present_throttle, error);
		}
		// Just counts. The device belongs to the fixture and has to survive for the CreateDevice
		// that follows.
		void DestroyDevice() override { destroyed++; }
		bool HasDevice() const override { return true; }
		const char* GetRenderAPIName() const override { return "Test"; }
		std::string GetDriverInfo() const override { return "Test device"; }
		bool SetGPUTimingEnabled(bool) override { return true; }
		bool SetPipelineStatsEnabled(bool) override { return true; }
		// The tests here reach only the device's creation and loss: the back end holds no textures,
		// window, renderer or frames, so what it would do with them is nothing.
		void ReleaseDisplayTextures() override {}
		void PurgePool() override {}
		void ClearSamplerCache() override {}
		GSVSyncMode GetVSyncMode() const override { return GSVSyncMode::Disabled; }
		bool IsPresentThrottleAllowed() const override { return false; }
		void SetVSyncMode(GSVSyncMode, bool) override {}
		void ResizeWindow(int, int, float) override {}
		bool UpdateWindow() override { return true; }
		void ThrottlePresentation() override {}
		bool HasDisplayWindow() const override { return false; }
		uint32_t GetMaxTextureSize() const override { return 8192; }
		uint64_t GetPoolMemoryUsage() const override { return 0; }
		void PrepareRenderers() override {}
		GSState* CreateRenderer(GSRendererType, const KorvuConfig::GSOptions&) override { return nullptr; }
		void DestroyRenderer() override {}
		// The test drives its renderer directly, so the back end has none to offer.
		GSRenderer* GetRenderer() const override { return nullptr; }
		void VSync(uint32_t, bool) override {}
		void PresentCurrentFrame() override {}
		void QueueSnapshot(const std::string&, int32_t) override {}
		void UpdateRenderFixes() override {}

		int created = 0;
		int destroyed = 0;

	private:
		// Borrowed, so the device must outlive the back end.
		GSTestDevice& m_device;
	};

	// What the renderer hands the VM while the object lives: on-screen messages and the skip flag of
	// each performance update.
	class ScopedVMRecord
	{
	public:
		struct Message
		{
			std::string key;
			std::string text;
			float duration;
			char32_t icon;
		};

		// The hooks are lambdas without captures and write to static members. Those outlive the
		// object, so they are emptied here first. It also follows that two records must not
		// overlap: the second would wipe the first one's data.
		ScopedVMRecord()
		{
			s_messages.clear();
			s_skipped.clear();
			VMHooks::Table table;
			table.add_keyed_osd_message = [](std::string key, std::string message, float duration, char32_t icon) {
				s_messages.push_back(Message{std::move(key), std::move(message), duration, icon});
			};
			// Only the last flag matters here. One letter per call lets a test compare the whole
			// run with a string such as "sssP".
			table.update_performance_metrics = [](bool, bool, bool present_skipped) {
				s_skipped += present_skipped ? 's' : 'P';
			};
			VMHooks::Install(table);
		}
		~ScopedVMRecord() { VMHooks::Clear(); }

		const std::vector<Message>& Messages() const { return s_messages; }
		// One letter per performance update: s told the frame was skipped, P presented.
		const std::string& Skipped() const { return s_skipped; }

	private:
		static inline std::vector<Message> s_messages;
		static inline std::string s_skipped;
	};

	// The frame buffer rectangle has the size of the display rectangle but starts at the origin: a
	// display of {100, 100, 300, 300} reads {0, 0, 200, 200}. The width of 10 units of 64 pixels
	// matches the 640-pixel textures.
	GSPCRTCDisplays::Circuit MakeCircuit(const GSRect& display, int32_t fbp)
	{
		GSPCRTCDisplays::Circuit c;
		c.enabled = true;
		c.fbp = fbp;
		c.fbw = 10;
		c.display_rect = display;
		c.fb_rect = GSRect{0, 0, display.Width(), display.Height()};
		c.magnification = GSPCRTCPoint{4, 1};
		return c;
	}
} // namespace

// Ties a renderer to a recording device that logs its calls, merges and deinterlace passes. Tests
// set registers and circuits, run Merge or VSync and read those logs. The members are declared in
// dependency order, so the renderer and the textures are destroyed before the device they came
// from.
class GSRendererTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::memset(regs.bytes, 0, sizeof(regs.bytes));
		// The renderer and the device share the GS thread's options, as the GS opens them.
		device.SetOptions(options);
		// A 4:3 window, so a picture shown at 4:3 fills it without borders.
		device.m_window_info.surface_width = 1280;
		device.m_window_info.surface_height = 960;
		owned_tex0 = device.CreateSurface(GSTexture::Type::RenderTarget, 640, 448, 1, GSTexture::Format::Color);
		owned_tex1 = device.CreateSurface(GSTexture::Type::RenderTarget, 640, 448, 1, GSTexture::Format::Color);
		tex0 = owned_tex0.get();
		tex1 = owned_tex1.get();
		MakeRenderer();
	}

	void TearDown() override
	{
		// These are statics of GSRenderer and would otherwise carry over into the next test.
		GSRenderer::s_internal_fps_method = 0;
		GSRenderer::s_capturing_video = false;
		GSRenderer::s_displayed_fb_draws = 0;
	}

	// Starts a case afresh with a new renderer and empty device logs. Registers, options and the
	// device's textures are kept, so a case must set again whatever register an earlier one
	// changed.
	void MakeRenderer()
	{
		// Destroys the old renderer first. A plain assignment would build the new one while the
		// old one still existed.
		renderer.reset();
		renderer = std::make_unique<GSTestRenderer>(options);
		renderer->m_regs = &regs;
		renderer->outputs[0] = tex0;
		renderer->outputs[1] = tex1;
		device.merges.clear();
		device.interlaces.clear();
		device.calls.clear();
	}

	void Set(size_t offset, uint64_t value) { GSDisplayRegs::Write(regs, offset, value); }

	// Both circuits on (different frame buffers unless `same`), NTSC 640 x 448.
	void TwoCircuits(uint64_t pmode, const GSRect& d0, const GSRect& d1, bool same = false)
	{
		Set(GSDisplayRegs::PMODE, pmode);
		Set(GSDisplayRegs::SMODE1, SMODE1_NTSC);
		// The circuits are filled in directly rather than decoded from the DISPLAY registers, so a
		// test must keep these structures and the PMODE register in step itself.
		GSPCRTCDisplays& p = renderer->m_pcrtc;
		p.video_mode = 0;
		p.interlaced = 1;
		p.circuits[0] = MakeCircuit(d0, 0);
		// The frame buffer address is what makes the pictures equal or different: both at 0 when
		// the same is wanted, otherwise 0 and 0x40.
		p.circuits[1] = MakeCircuit(d1, same ? 0 : 0x40);
		p.circuits[0].enabled = (pmode & 1) != 0;
		p.circuits[1].enabled = (pmode & 2) != 0;
		// Comes last because it compares the circuits as they stand; run earlier it would judge
		// stale ones.
		p.CheckSameSource();
	}

	// Turns field-frame mode on (SYNCV bit 0 with a video mode set).
	void FieldFrames(uint64_t smode2)
	{
		Set(GSDisplayRegs::SYNCV, 1);
		Set(GSDisplayRegs::SMODE2, smode2);
	}

	// Counts exact names logged since the log was last cleared, so clear it before measuring a
	// single frame.
	int Count(const char* call) const { return static_cast<int>(std::count(device.calls.begin(), device.calls.end(), call)); }

	GSTestDevice device;
	GSTestDeviceScope scope{device};
	KorvuConfig::GSOptions options;
	GSPrivRegSet regs;
	std::unique_ptr<GSTexture> owned_tex0;
	std::unique_ptr<GSTexture> owned_tex1;
	GSTexture* tex0 = nullptr;
	GSTexture* tex1 = nullptr;
	std::unique_ptr<GSTestRenderer> renderer;
};

TEST_F(GSRendererTest, WhichCircuitsAreMerged)
{
	const GSRect full{0, 0, 640, 448};
	const GSRect small{100, 100, 300, 300};
	struct Case
	{
		const char* name;
		uint64_t pmode;
		GSRect d0;
		GSRect d1;
		bool same;
		// An entry of -1 stands for one read shared by both circuits.
		std::vector<int> requested; // GetOutput calls
		bool merged0;
		bool merged1;
	};
	// ALP weighs circuit 1 when MMOD is 1, so 0 makes it invisible and 255 opaque. An opaque
	// circuit 1 spares the read of circuit 2 only if it also covers it, and AMOD 1 still needs
	// circuit 2 for its alpha. SLBG 1 blends with the background colour in place of circuit 2.
	const Case cases[] = {
		{"same picture merged once", PMODE(3, 0, 0, 0, 0), full, full, true, {-1}, false, true},
		{"same source over the background", PMODE(3, 0, 0, 1, 0), full, full, true, {-1}, true, true},
		{"alpha 0 hides circuit 1", PMODE(3, 1, 1, 0, 0), full, full, false, {1}, false, true},
		{"circuit 1 covers circuit 2", PMODE(3, 1, 0, 0, 255), full, small, false, {0}, true, false},
		{"covered but blended by circuit 2 alpha", PMODE(3, 1, 1, 0, 255), full, small, false, {0, 1}, true, true},
		{"not covered", PMODE(3, 1, 0, 0, 255), small, full, false, {0, 1}, true, true},
		{"background instead of circuit 2", PMODE(3, 0, 0, 1, 0), full, full, false, {0}, true, false},
		{"circuit 2 alone", PMODE(2, 0, 0, 0, 0), full, full, false, {1}, false, true},
	};
	for (const Case& c : cases)
	{
		// A new renderer per case, so that the list of requests and the merge log hold this case
		// alone.
		MakeRenderer();
		TwoCircuits(c.pmode, c.d0, c.d1, c.same);
		Set(GSDisplayRegs::BGCOLOR, 0x332211);
		EXPECT_TRUE(renderer->Merge(0)) << c.name;
		EXPECT_EQ(renderer->requested, c.requested) << c.name;
		ASSERT_EQ(device.merges.size(), 1u) << c.name;
		const GSTestDevice::MergeCall& m = device.merges[0];
		EXPECT_EQ(m.src[0] != nullptr, c.merged0) << c.name;
		EXPECT_EQ(m.src[1] != nullptr, c.merged1) << c.name;
		EXPECT_EQ(m.src[2], nullptr) << c.name;
		EXPECT_EQ(m.PMODE, c.pmode) << c.name;
		// The blend factor travels in the top byte of the background colour: ALP 255 gives
		// 0xFF332211.
		EXPECT_EQ(m.color, 0x332211u | (static_cast<uint32_t>(GSDisplayRegs::ALP(c.pmode)) << 24)) << c.name;
		// With no post-processing switched on, the merge target itself becomes the display
		// texture.
		EXPECT_EQ(device.GetCurrent(), m.dst) << c.name;
	}
}

TEST_F(GSRendererTest, MergeRectanglesAndOutputSize)
{
	TwoCircuits(PMODE(3, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{16, 8, 336, 232});
	// 320 x 224 at scale 2 covers the full 640 texture columns and 448 rows, starting 32 x 2 = 64
	// rows down. The source therefore ends at 512 / 448, beyond 1; that is not clamped here.
	renderer->m_pcrtc.circuits[1].fb_rect = GSRect{0, 0, 320, 224};
	renderer->output_scale[1] = 2.0f;
	renderer->output_y[1] = 32;
	renderer->multiplier = 2.0f;
	ASSERT_TRUE(renderer->Merge(0));
	ASSERT_EQ(device.merges.size(), 1u);
	const GSTestDevice::MergeCall& m = device.merges[0];
	// Each circuit is scaled by its own factor, so circuit 1 at scale 1 stays 640 x 448 although
	// the output is 1280 x 896.
	EXPECT_EQ(m.dst_rect[0], (GSRectF{0.0f, 0.0f, 640.0f, 448.0f}));
	EXPECT_EQ(m.src_rect[0], (GSRectF{0.0f, 0.0f, 1.0f, 1.0f}));
	// Circuit 2 at scale 2, 32 rows down its texture.
	EXPECT_EQ(m.dst_rect[1], (GSRectF{32.0f, 16.0f, 672.0f, 464.0f}));
	EXPECT_EQ(m.src_rect[1], (GSRectF{0.0f, 64.0f / 448.0f, 1.0f, 512.0f / 448.0f}));
	// NTSC interlaced at multiplier 2.
	EXPECT_EQ(renderer->GetInternalResolution(), (GSSize{1280, 896}));
	EXPECT_EQ(m.dst->GetSize(), (GSSize{1280, 896}));
}

TEST_F(GSRendererTest, FeedbackCircuit)
{
	const GSRect full{0, 0, 640, 448};
	const std::unique_ptr<GSTexture> owned_feedback =
		device.CreateSurface(GSTexture::Type::RenderTarget, 640, 448, 1, GSTexture::Format::Color);
	GSTexture* const feedback = owned_feedback.get();
	struct Case
	{
		const char* name;
		uint32_t smph;
		uint32_t smpv;
		uint32_t magh;
		uint32_t magv;
		bool merged;
		GSRectF rect;
	};
	// The expected sizes follow from a divisor of sampling rate minus magnification plus 1.
	// Horizontally, 3 and 1 give 640 / 3 = 213; vertically, 1 and 0 halve the 448 lines to 224. In
	// the last row 0 - 1 + 1 is 0, which has to be caught before it is used as a divisor.
	const Case cases[] = {
		{"equal rates", 3, 0, 3, 0, true, {0.0f, 0.0f, 640.0f, 448.0f - 4.0f}},
		{"half rate", 3, 1, 1, 0, true, {0.0f, 0.0f, 213.0f, 224.0f - 4.0f}},
		// Sampling rates below the magnification give no size: no feedback merge, no division.
		{"horizontal rate below magnification", 1, 0, 3, 0, false, {}},
		{"vertical rate one below", 3, 0, 3, 1, false, {}},
	};
	for (const Case& c : cases)
	{
		MakeRenderer();
		renderer->feedback = feedback;
		renderer->feedback_scale = 1.0f;
		// SLBG 1 and AMOD 0: circuit 2 is read only for the write-back with FBIN 1.
		TwoCircuits(PMODE(3, 0, 0, 1, 0), full, full);
		Set(GSDisplayRegs::EXTWRITE, 1);
		// Bit 20 is FBIN 1, which takes circuit 2 as the source. The 4 at bit 43 comes back as the
		// four rows missing from the bottom of the expected rectangles.
		Set(GSDisplayRegs::EXTBUF, (uint64_t{1} << 20) | (uint64_t{4} << 43));
		// Width and height are stored less one: 639 stands for 640 columns and 223 for 224 rows,
		// which the expected rectangles show doubled to 448.
		Set(GSDisplayRegs::EXTDATA, (uint64_t{c.smph} << 23) | (uint64_t{c.smpv} << 27) | (uint64_t{639} << 32) |
										(uint64_t{223} << 44));
		// The magnification is set for circuit 2, the one being written back.
		Set(GSDisplayRegs::DISPLAY2, (uint64_t{c.magh} << 23) | (uint64_t{c.magv} << 27));
		ASSERT_TRUE(renderer->Merge(0)) << c.name;
		EXPECT_EQ(renderer->requested, (std::vector<int>{0, 1})) << c.name;
		ASSERT_EQ(device.merges.size(), 1u) << c.name;
		const GSTestDevice::MergeCall& m = device.merges[0];
		// Even when the feedback size is refused, circuit 2 stays in the normal merge; just the
		// third slot is empty.
		EXPECT_NE(m.src[1], nullptr) << c.name;
		EXPECT_EQ(m.src[2] != nullptr, c.merged) << c.name;
		if (c.merged)
		{
			EXPECT_EQ(m.dst_rect[2], c.rect) << c.name;
		}
	}
}

TEST_F(GSRendererTest, NothingToShow)
{
	struct Case
	{
		uint8_t mode;
		bool history_cleared;
	};
	// The modes that can run the adaptive deinterlacer (0, 8 and 9) clear its history when there
	// is no picture, so old fields do not show up in a later frame. Bob and none do not touch it.
	const Case cases[] = {{0, true}, {8, true}, {9, true}, {5, false}, {1, false}};
	for (const Case& c : cases)
	{
		options.deinterlace_mode = 3;
		MakeRenderer();
		// An adaptive pass leaves a history texture behind.
		TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
		FieldFrames(0);
		options.deinterlace_mode = 9;
		ASSERT_TRUE(renderer->Merge(0));
		GSTexture* history = device.GetDeinterlaceHistory();
		ASSERT_NE(history, nullptr);
		// Marked dirty so that a cleared state afterwards can come from nothing but the second
		// Merge.
		history->SetState(GSTexture::State::Dirty);
		GSTexture* const shown = device.GetCurrent();

		options.deinterlace_mode = c.mode;
		// The register and the circuit flags are separate, so both must be switched off.
		Set(GSDisplayRegs::PMODE, 0);
		renderer->m_pcrtc.circuits[0].enabled = false;
		renderer->m_pcrtc.circuits[1].enabled = false;
		EXPECT_FALSE(renderer->Merge(0)) << int(c.mode);
		EXPECT_EQ(renderer->GetInternalResolution(), (GSSize{0, 0})) << int(c.mode);
		EXPECT_EQ(history->GetState() == GSTexture::State::Cleared, c.history_cleared) << int(c.mode);
		// A failed merge leaves the last display texture in place, while the internal resolution
		// above drops to 0 x 0.
		EXPECT_EQ(device.GetCurrent(), shown) << int(c.mode);
	}

	// Enabled circuits without a texture end the same way.
	MakeRenderer();
	renderer->outputs[0] = nullptr;
	renderer->outputs[1] = nullptr;
	TwoCircuits(PMODE(3, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
	EXPECT_FALSE(renderer->Merge(0));
	// The circuits were enabled, but without a texture the device is not asked to merge at all.
	EXPECT_TRUE(device.merges.empty());
}

TEST_F(GSRendererTest, Deinterlacing)
{
	const GSRect full{0, 0, 640, 448};
	struct Case
	{
		uint8_t mode;
		uint32_t field;
		uint64_t smode2;
		std::vector<int> shaders; // the deinterlace passes, none when empty
		int parity;
		float top; // of the first pass's destination
		float shift; // of the merge's destination rectangles
	};
	// The shader numbers are 0 weave, 1 bob, 2 blend, 3 adaptive history write and 4 adaptive
	// rebuild. For a top-field-first mode the parity is the field itself, for a bottom-field-first
	// one the opposite, so mode 7 on field 0 has parity 1.
	const Case cases[] = {
		{1, 0, 2, {}, 0, 0.0f, 0.0f}, // None
		{2, 1, 2, {0}, 1, 0.0f, 2.0f}, // Weave tff: field 1 shifted by a line at scale 2
		{3, 1, 2, {0}, 0, 0.0f, 0.0f}, // Weave bff on field 1: parity 0
		{4, 1, 2, {1}, 1, 0.0f, 0.0f}, // Bob: shifted by the other field's offset (circuit 2's scale)
		{5, 1, 2, {1}, 0, 2.0f, 0.0f},
		{6, 0, 2, {0, 2}, 0, 0.0f, 0.0f}, // Blend: weave, then blend
		{7, 0, 2, {0, 2}, 1, 0.0f, 2.0f},
		{8, 1, 2, {3, 4}, 1, 0.0f, 2.0f}, // Adaptive: history write, then rebuild
		{0, 1, 0, {}, 1, 0.0f, 0.0f}, // Automatic, frame buffers still, FFMD 0: nothing
		{0, 1, 2, {3, 4}, 1, 0.0f, 2.0f}, // Automatic with FFMD 1: adaptive
	};
	for (const Case& c : cases)
	{
		options.deinterlace_mode = c.mode;
		MakeRenderer();
		// At scale 2 one line is two pixels. The expected shifts of 2.0 thus prove that the offset
		// is scaled and not a fixed pixel.
		renderer->output_scale[0] = 2.0f;
		renderer->output_scale[1] = 2.0f;
		TwoCircuits(PMODE(3, 0, 0, 0, 0), full, full);
		FieldFrames(c.smode2);
		ASSERT_TRUE(renderer->Merge(static_cast<int>(c.field))) << int(c.mode);
		ASSERT_EQ(device.merges.size(), 1u);
		EXPECT_EQ(device.merges[0].dst_rect[1].top, c.shift) << int(c.mode);
		std::vector<int> shaders;
		for (const auto& call : device.interlaces)
			shaders.push_back(call.shader);
		// Must stop the test on a mismatch, since the first pass is read from the log below.
		ASSERT_EQ(shaders, c.shaders) << int(c.mode);
		if (c.shaders.empty())
			continue;

		const auto& first = device.interlaces[0];
		// Weave and blend pass the field, bob 0, the adaptive deinterlacer its history index (bit 0
		// the field).
		if (c.shaders[0] == 3)
			EXPECT_EQ(static_cast<int>(first.constants[0]) & 1, c.parity) << int(c.mode);
		else
			EXPECT_EQ(first.constants[0], c.shaders[0] == 1 ? 0.0f : static_cast<float>(c.parity)) << int(c.mode);
		const float target_height = first.constants[2];
		// The constants after the first hold the reciprocal of the target height, the height
		// itself and a fixed 0.08.
		EXPECT_FLOAT_EQ(first.constants[1], 1.0f / target_height) << int(c.mode);
		EXPECT_EQ(first.constants[3], 0.08f) << int(c.mode);
		// The adaptive deinterlacer writes the upper half of its history for indices 0 and 1, the
		// lower for 2 and 3.
		const float top = (c.shaders[0] == 3 && first.constants[0] >= 2.0f) ? target_height / 2.0f + c.top : c.top;
		// With a history index of 2 or 3 the write begins halfway down, so its expected top is
		// half the target height.
		EXPECT_EQ(first.dst_rect.top, top) << int(c.mode);
	}

	// Without field-frame mode nothing is deinterlaced; "disable_interlace_offset" drops the shift.
	options.deinterlace_mode = 2;
	MakeRenderer();
	TwoCircuits(PMODE(3, 0, 0, 0, 0), full, full);
	// Cleared explicitly because the loop above left it at 1 and MakeRenderer does not touch
	// registers. It also shows that SMODE2 alone does not start field-frame mode.
	Set(GSDisplayRegs::SYNCV, 0);
	Set(GSDisplayRegs::SMODE2, 2);
	ASSERT_TRUE(renderer->Merge(1));
	EXPECT_TRUE(device.interlaces.empty());

	options.disable_interlace_offset = true;
	MakeRenderer();
	TwoCircuits(PMODE(3, 0, 0, 0, 0), full, full);
	FieldFrames(2);
	ASSERT_TRUE(renderer->Merge(1));
	// Field 1 in weave mode would be moved by one line here. The option removes that shift, yet
	// the weave pass itself still runs.
	EXPECT_EQ(device.merges[0].dst_rect[1].top, 0.0f);
	EXPECT_EQ(device.interlaces.size(), 1u);
}

// Needs no renderer or device: the placement is computed purely from the parameters, the source
// rectangle and the texture size.
TEST(GSRendererDrawRect, FitsTheFrameIntoTheWindow)
{
	struct Case
	{
		const char* name;
		int32_t window_w, window_h;
		AspectRatioType ar;
		float custom;
		bool is_480p;
		bool integer_scaling;
		// A percentage of the fitted height, applied about the middle: 50 turns 1080 rows into
		// 540, from 270 to 810.
		float stretch_y;
		// 0 centres the picture, 1 puts it at the top and 2 at the bottom. With a lower-left
		// origin the top lies at the high end of y, so 1 then gives 437 to 1000.
		int32_t alignment;
		bool flip_y;
		GSRect src;
		GSRectF expected;
	};
	const GSRect ntsc{0, 0, 640, 448};
	// Automatic means 3:2 for 480p, so 1080 x 1.5 = 1620 leaves 150 on each side; a custom ratio
	// of 1.6 replaces it. Integer scaling lowers 1440 / 640 = 2.25 to 2, giving 1280 x 960. At
	// 16:9 a width of 1000 needs 562.5 rows, rounded to 563, hence the half pixel in the centred
	// case.
	const Case cases[] = {
		{"auto 480p", 1920, 1080, AspectRatioType::RAuto4_3_3_2, 0.0f, true, false, 100.0f, 0, false, {0, 0, 720, 480},
			{150.0f, 0.0f, 1770.0f, 1080.0f}},
		{"auto custom", 1920, 1080, AspectRatioType::RAuto4_3_3_2, 1.6f, true, false, 100.0f, 0, false,
			{0, 0, 720, 480}, {96.0f, 0.0f, 1824.0f, 1080.0f}},
		{"auto 4:3", 1920, 1080, AspectRatioType::RAuto4_3_3_2, 0.0f, false, false, 100.0f, 0, false, ntsc,
			{240.0f, 0.0f, 1680.0f, 1080.0f}},
		{"integer scaling", 1920, 1080, AspectRatioType::R4_3, 0.0f, false, true, 100.0f, 0, false, ntsc,
			{320.0f, 60.0f, 1600.0f, 1020.0f}},
		{"stretch", 1280, 720, AspectRatioType::Stretch, 0.0f, false, false, 100.0f, 0, false, ntsc,
			{0.0f, 0.0f, 1280.0f, 720.0f}},
		{"16:9 centred", 1000, 1000, AspectRatioType::R16_9, 0.0f, false, false, 100.0f, 0, false, ntsc,
			{0.0f, 218.5f, 1000.0f, 781.5f}},
		{"16:9 bottom", 1000, 1000, AspectRatioType::R16_9, 0.0f, false, false, 100.0f, 2, false, ntsc,
			{0.0f, 437.0f, 1000.0f, 1000.0f}},
		{"16:9 top", 1000, 1000, AspectRatioType::R16_9, 0.0f, false, false, 100.0f, 1, false, ntsc,
			{0.0f, 0.0f, 1000.0f, 563.0f}},
		{"16:9 top, lower-left origin", 1000, 1000, AspectRatioType::R16_9, 0.0f, false, false, 100.0f, 1, true, ntsc,
			{0.0f, 437.0f, 1000.0f, 1000.0f}},
		{"10:7", 1000, 1000, AspectRatioType::R10_7, 0.0f, false, false, 100.0f, 0, false, ntsc,
			{0.0f, 150.0f, 1000.0f, 850.0f}},
		{"stretch y 50", 1920, 1080, AspectRatioType::R4_3, 0.0f, false, false, 50.0f, 0, false, ntsc,
			{240.0f, 270.0f, 1680.0f, 810.0f}},
		// A cropped source keeps the shape of the crop.
		{"cropped", 1920, 1080, AspectRatioType::R4_3, 0.0f, false, false, 100.0f, 0, false, {0, 0, 320, 448},
			{600.0f, 0.0f, 1320.0f, 1080.0f}},
	};
	for (const Case& c : cases)
	{
		GSDrawRectParams p;
		p.window_width = c.window_w;
		p.window_height = c.window_h;
		p.aspect_ratio = c.ar;
		p.custom_aspect_ratio = c.custom;
		p.is_480p = c.is_480p;
		p.integer_scaling = c.integer_scaling;
		p.stretch_y = c.stretch_y;
		p.alignment = c.alignment;
		p.flip_y = c.flip_y;
		p.scaled_resolution = GSSize{640, 448};
		// The texture is full size even when the source is cropped. The 320-wide source is thus
		// half of a 640 texture and gets half of the 1440 pixels, 720.
		const int32_t tw = (c.src.right == 720) ? 720 : 640;
		const int32_t th = (c.src.bottom == 480) ? 480 : 448;
		const GSRectF r = GSCalculateDrawRect(p, c.src, tw, th);
		EXPECT_NEAR(r.left, c.expected.left, 0.01f) << c.name;
		EXPECT_NEAR(r.top, c.expected.top, 0.01f) << c.name;
		EXPECT_NEAR(r.right, c.expected.right, 0.01f) << c.name;
		EXPECT_NEAR(r.bottom, c.expected.bottom, 0.01f) << c.name;
	}
}

TEST_F(GSRendererTest, HalfPixelOffset)
{
	struct Case
	{
		uint8_t hack;
		float multiplier;
		float expected;
	};
	// The addition to the multiplier depends on its rounded value: 0.2 for 2 and 4, 0.1 for 3 and
	// 7, 0.3 for 5. At 1.5 the step for 2 is added to the unrounded value, giving 1.7. Other
	// settings of the option give 0 even when upscaling.
	const Case cases[] = {
		{1, 1.0f, 0.0f}, {1, 2.0f, 2.2f}, {1, 3.0f, 3.1f}, {1, 4.0f, 4.2f}, {1, 5.0f, 5.3f}, {1, 7.0f, 7.1f},
		{1, 1.5f, 1.7f}, // rounds to 2
		{0, 2.0f, 0.0f}, {2, 2.0f, 0.0f},
	};
	for (const Case& c : cases)
	{
		options.UserHacks_HalfPixelOffset = c.hack;
		renderer->multiplier = c.multiplier;
		EXPECT_FLOAT_EQ(renderer->GetModXYOffset(), c.expected) << int(c.hack) << " x" << c.multiplier;
	}
}

TEST_F(GSRendererTest, PresentsIntoTheWindowAndTranslatesPointerPositions)
{
	TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
	// The second argument reports that the display registers were written, so the frame cannot
	// pass for a duplicate.
	renderer->VSync(0, true, false);
	EXPECT_EQ(Count("PresentRect"), 1);
	EXPECT_EQ(Count("EndPresent"), 1);
	EXPECT_EQ(renderer->m_current_frame, device.GetCurrent());

	// 640 x 448 at 4:3 fills a 1280 x 960 window.
	struct Case
	{
		float x, y;
		float dx, dy;
	};
	// The far edges still belong to the picture and map to 1.0. Outside it both results become -1,
	// even if one of the coordinates was in range.
	const Case cases[] = {
		{0.0f, 0.0f, 0.0f, 0.0f},
		{640.0f, 480.0f, 0.5f, 0.5f},
		{1280.0f, 960.0f, 1.0f, 1.0f},
		{-1.0f, 0.0f, -1.0f, -1.0f},
		{0.0f, 961.0f, -1.0f, -1.0f},
	};
	for (const Case& c : cases)
	{
		float dx = 0.0f;
		float dy = 0.0f;
		// The conversion uses the rectangle of the last presented picture, so it has to follow a
		// VSync that drew one.
		GSTranslateWindowToDisplayCoordinates(c.x, c.y, &dx, &dy);
		EXPECT_FLOAT_EQ(dx, c.dx) << c.x << "," << c.y;
		EXPECT_FLOAT_EQ(dy, c.dy) << c.x << "," << c.y;
	}

	// Nothing merged: only the overlays are presented.
	device.calls.clear();
	// As in the other tests without a picture, the register and the circuit flag are cleared
	// together; circuit 2 was off from the start.
	Set(GSDisplayRegs::PMODE, 0);
	renderer->m_pcrtc.circuits[0].enabled = false;
	renderer->VSync(0, true, false);
	EXPECT_EQ(Count("PresentRect"), 0);
	EXPECT_EQ(Count("EndPresent"), 1);
	// The frame offered to a video capture is dropped too, so a capture cannot pick up the old
	// picture.
	EXPECT_EQ(renderer->m_current_frame, nullptr);
}

TEST_F(GSRendererTest, DuplicateFramesAreSkippedAtMostThreeInARow)
{
	struct Case
	{
		const char* name;
		int32_t method;
		bool skip_option;
		bool capturing;
		bool registers_written;
		int32_t fb_draws;
		const char* presented; // per vsync: P presented, s skipped
	};
	// Method 1 judges a frame by whether the registers were written, method 2 by the number of
	// displayed draws. The fifth row writes registers and is skipped all the same, because method
	// 2 ignores them. Eight vsyncs cover two rounds of three skips and one forced presentation.
	const Case cases[] = {
		{"registers unchanged", 1, true, false, false, 0, "sssPsssP"},
		{"registers written", 1, true, false, true, 0, "PPPPPPPP"},
		{"option off", 1, false, false, false, 0, "PPPPPPPP"},
		{"capturing video", 1, true, true, false, 0, "PPPPPPPP"},
		{"no displayed draws", 2, true, false, true, 0, "sssPsssP"},
		{"displayed draws", 2, true, false, false, 1, "PPPPPPPP"},
		{"other method", 0, true, false, false, 0, "PPPPPPPP"},
	};
	for (const Case& c : cases)
	{
		options.SkipDuplicateFrames = c.skip_option;
		MakeRenderer();
		TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
		GSRenderer::s_internal_fps_method = c.method;
		GSRenderer::s_capturing_video = c.capturing;
		ScopedVMRecord record;
		std::string presented;
		for (int frame = 0; frame < 8; frame++)
		{
			// Cleared for each vsync, so the count of PresentRect is 0 or 1 for that frame.
			device.calls.clear();
			// Set again each time because a VSync resets the counter to 0, as checked after the
			// loop.
			GSRenderer::s_displayed_fb_draws = c.fb_draws;
			renderer->VSync(0, c.registers_written, false);
			presented += (Count("PresentRect") == 1) ? 'P' : 's';
			// A skipped frame still ends the UI frame without drawing.
			EXPECT_EQ(Count("BeginPresent"), 1) << c.name;
		}
		EXPECT_EQ(presented, c.presented) << c.name;
		EXPECT_EQ(record.Skipped(), c.presented) << c.name << ": the metrics are told of each skipped duplicate";
		EXPECT_EQ(GSRenderer::s_displayed_fb_draws, 0) << c.name;
	}
}

TEST_F(GSRendererTest, AFrameTheDeviceThrottlesIsNotCountedAsASkippedDuplicate)
{
	options.SkipDuplicateFrames = true;
	MakeRenderer();
	GSRenderer::s_internal_fps_method = 1;
	TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
	// The device presented last "in the future": every frame comes too soon after it.
	device.SetVSyncMode(GSVSyncMode::FIFO, true);
	// Far beyond any real clock reading, so no frame can be late enough to be presented, however
	// slowly the test runs.
	device.m_last_present_time = UINT64_MAX / 2;
	ScopedVMRecord record;
	renderer->VSync(0, true, false);
	renderer->VSync(0, true, false);
	EXPECT_EQ(Count("PresentRect"), 0) << "throttled frames are not drawn";
	EXPECT_EQ(Count("BeginPresent"), 2);
	// P stands for "not reported as a duplicate" here, even though nothing was drawn.
	EXPECT_EQ(record.Skipped(), "PP");

	// Duplicates among throttled frames are still reported as skipped.
	renderer->VSync(0, false, false);
	EXPECT_EQ(record.Skipped(), "PPs");
}

// The only loss of this program: a second one within 15 seconds would be reported as a wedged device.
TEST_F(GSRendererTest, ALostDeviceIsRecreatedAndTheRecoveryShownOnScreen)
{
	TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
	GSTestBackEnd back_end(device);
	// Remembered because the replacement lives on this function's stack. It is taken out right
	// after the VSync, ahead of the first ASSERT, which could otherwise return with a dangling
	// back end installed.
	GSBackEnd* const previous = GSGetBackEnd();
	GSSetBackEnd(&back_end);
	ScopedVMRecord record;
	TestLogCapture log;
	// One present is to report the device as lost; the ones after it work again.
	device.lost_presents = 1;
	renderer->VSync(0, true, false);
	GSSetBackEnd(previous);

	EXPECT_EQ(back_end.destroyed, 1);
	EXPECT_EQ(back_end.created, 1);
	EXPECT_EQ(Count("PresentRect"), 0) << "the frame in which the loss was seen is not drawn";
	const std::string text = "Host GPU device encountered an error and was recovered. This may have broken rendering.";
	// Has to be fatal, since the first message is read next.
	ASSERT_EQ(record.Messages().size(), 1u);
	EXPECT_EQ(record.Messages()[0].key, "GSDeviceLost");
	EXPECT_EQ(record.Messages()[0].text, text);
	EXPECT_EQ(record.Messages()[0].duration, 20.0f);
	EXPECT_EQ(record.Messages()[0].icon, U'\xF071');
	EXPECT_TRUE(log.Contains(text)) << log.Text();

	// The next frame is presented on the recreated device.
	device.calls.clear();
	renderer->VSync(0, true, false);
	EXPECT_EQ(Count("PresentRect"), 1);
}

TEST_F(GSRendererTest, IdleFramesAndHardwareReset)
{
	TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
	renderer->VSync(0, true, false);
	EXPECT_TRUE(renderer->IsIdleFrame());
	// A frame is idle as long as the draw and transfer counters stand where the last VSync left
	// them. Raising either one ends that, and a new VSync takes the current values as its
	// reference.
	GSState::s_n++;
	EXPECT_FALSE(renderer->IsIdleFrame());
	renderer->VSync(0, true, false);
	EXPECT_TRUE(renderer->IsIdleFrame());
	GSState::s_transfer_n++;
	EXPECT_FALSE(renderer->IsIdleFrame());

	ASSERT_NE(device.GetCurrent(), nullptr);
	// A soft reset keeps the picture on screen; only the hardware reset below drops it.
	renderer->Reset(false);
	EXPECT_NE(device.GetCurrent(), nullptr);
	renderer->Reset(true);
	EXPECT_EQ(device.GetCurrent(), nullptr);
}

TEST_F(GSRendererTest, PostProcessingAfterTheMerge)
{
	options.ShadeBoost = true;
	options.fxaa = true;
	options.linear_present_mode = 2;
	MakeRenderer();
	TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
	ASSERT_TRUE(renderer->Merge(0));
	// The order matters: colours are adjusted before the antialiasing looks for edges, and the
	// enlargement comes last so that both work at the output's own size.
	const std::vector<std::string> expected = {"DoMerge", "DoShadeBoost", "DoFXAA", "StretchRect"};
	std::vector<std::string> steps;
	for (const std::string& call : device.calls)
	{
		// Surface creation happens on first use and would blur the comparison of the processing
		// steps.
		if (call != "CreateSurface")
			steps.push_back(call);
	}
	EXPECT_EQ(steps, expected);
	// The window (1280 x 960) is larger than the output: the display texture grows by the smallest
	// whole factor that covers it.
	ASSERT_NE(device.GetCurrent(), nullptr);
	// A factor of 2 gives 1280 x 896, which is wide enough but short of 960 rows, so 3 is taken.
	EXPECT_EQ(device.GetCurrent()->GetSize(), (GSSize{1920, 1344}));
	EXPECT_NE(device.GetCurrent(), device.merges[0].dst);

	// Again on the next frame, with the textures reused.
	device.calls.clear();
	ASSERT_TRUE(renderer->Merge(0));
	// The enlarged picture must not become the next frame's starting size, or the textures would
	// grow and be created anew.
	EXPECT_EQ(Count("CreateSurface"), 0);
	EXPECT_EQ(device.GetCurrent()->GetSize(), (GSSize{1920, 1344}));
}

TEST_F(GSRendererTest, CropScalesWithTheDisplayTexture)
{
	options.upscale_multiplier = 1.0f;
	TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
	ASSERT_TRUE(renderer->Merge(0)); // output 640 x 448
	const std::unique_ptr<GSTexture> doubled =
		device.CreateSurface(GSTexture::Type::RenderTarget, 1280, 896, 1, GSTexture::Format::Color);
	options.CropLeft = 10;
	options.CropTop = 4;
	options.CropRight = 6;
	options.CropBottom = 2;
	// Crops are given in pixels of the unscaled output. This texture is twice that size, so left
	// 10 becomes 20 and right 6 takes 12 from 1280, leaving 1268.
	EXPECT_EQ(renderer->GetDisplaySourceRect(doubled.get()), (GSRect{20, 8, 1268, 892}));
	EXPECT_EQ(renderer->GetDisplaySourceRect(tex0), (GSRect{10, 4, 634, 446}));
}

TEST_F(GSRendererTest, CropsThatRemoveTheWholeFrameAreDroppedWithAWarning)
{
	options.upscale_multiplier = 1.0f;
	TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});
	ASSERT_TRUE(renderer->Merge(0)); // output 640 x 448
	const std::string warning =
		"\"CropLeft\" 400 and \"CropRight\" 300 remove the whole width of the frame; it is shown without them.";
	// Together 700 pixels out of 640. Neither crop alone is too large, so it is the sum that has
	// to be checked.
	options.CropLeft = 400;
	options.CropRight = 300;
	options.CropTop = 4;
	options.CropBottom = 2;
	{
		TestLogCapture log;
		// The width stays whole, the height keeps its crops; and the warning is given once.
		EXPECT_EQ(renderer->GetDisplaySourceRect(tex0), (GSRect{0, 4, 640, 446}));
		// Repeated with the same values, as happens on successive frames, to show that the warning
		// does not come again.
		EXPECT_EQ(renderer->GetDisplaySourceRect(tex0), (GSRect{0, 4, 640, 446}));
		const std::string text = log.Text();
		ASSERT_NE(text.find(warning), std::string::npos) << text;
		// Searches on from just past the first match; finding nothing proves a single warning.
		EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
	}

	// One crop larger than the frame on its own, and crops that fit again (which re-arms the warning).
	options.CropLeft = 0;
	options.CropRight = 0;
	options.CropBottom = 2048;
	{
		// A capture of its own, so the width warning from before cannot satisfy the check for the
		// height.
		TestLogCapture log;
		EXPECT_EQ(renderer->GetDisplaySourceRect(tex0), (GSRect{0, 0, 640, 448}));
		EXPECT_TRUE(log.Contains("\"CropTop\" 4 and \"CropBottom\" 2048 remove the whole height of the frame")) << log.Text();
	}
	options.CropBottom = 2;
	// These crops leave a picture, and that makes the next bad pair count as new.
	EXPECT_EQ(renderer->GetDisplaySourceRect(tex0), (GSRect{0, 4, 640, 446}));
	options.CropLeft = 400;
	options.CropRight = 300;
	TestLogCapture log;
	// Called for its warning alone; the rectangle was checked above.
	renderer->GetDisplaySourceRect(tex0);
	EXPECT_TRUE(log.Contains(warning)) << log.Text();
}

TEST_F(GSRendererTest, SharpeningAtPresentTime)
{
	options.CASMode = 1;
	TwoCircuits(PMODE(1, 0, 0, 0, 0), GSRect{0, 0, 640, 448}, GSRect{0, 0, 640, 448});

	// Not supported: presented unsharpened, with one warning for the whole process, on screen and in
	// the log.
	device.m_features.cas_sharpening = false;
	{
		ScopedVMRecord record;
		TestLogCapture log;
		renderer->VSync(0, true, false);
		renderer->VSync(0, true, false);
		const std::string text =
			"CAS is not available, your graphics driver does not support the required functionality.";
		// Two vsyncs, one message.
		ASSERT_EQ(record.Messages().size(), 1u);
		EXPECT_EQ(record.Messages()[0].key, "CASUnsupported");
		EXPECT_EQ(record.Messages()[0].text, text);
		EXPECT_EQ(record.Messages()[0].duration, 10.0f);
		EXPECT_EQ(record.Messages()[0].icon, U'\xF071');
		EXPECT_TRUE(log.Contains(text)) << log.Text();
	}
	EXPECT_EQ(Count("DoCAS"), 0);
	// Lack of support costs the sharpening, not the picture: both frames were still drawn.
	EXPECT_EQ(Count("PresentRect"), 2);

	device.m_features.cas_sharpening = true;
	device.calls.clear();
	renderer->VSync(0, true, false);
	EXPECT_EQ(Count("DoCAS"), 1);
	EXPECT_EQ(Count("PresentRect"), 1);
	// The sharpened texture is what was presented.
	EXPECT_NE(renderer->m_current_frame, device.GetCurrent());
	ASSERT_NE(renderer->m_current_frame, nullptr);
	EXPECT_EQ(renderer->m_current_frame->GetSize(), (GSSize{640, 448}));
}
