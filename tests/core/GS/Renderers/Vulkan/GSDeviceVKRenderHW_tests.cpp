// Hardware draws of GSDeviceVK: the pipeline selector and its hash on their own, and RenderHW on
// surfaceless devices of the software driver, one per suite: the driver's defaults (framebuffer
// fetch, texture barriers, vertex-shader expansion), texture barriers without framebuffer fetch,
// and neither barriers nor fetch nor expansion.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"

#include "core/Config.h"
#include "core/GS/GSPerformanceCounters.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Vulkan/VKCommandWatch.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using C = GSHWDrawConfig;
	using Format = GSTexture::Format;
	using Selector = GSDeviceVK::PipelineSelector;

	// --- Selector and hash ------------------------------------------------------------------------

	Selector SelectorFromBytes(const std::array<uint8_t, 32>& bytes)
	{
		Selector sel;
		// Copies the raw bytes over the selector, so a test can set bytes without naming fields.
		// The selector must stay trivially copyable and no larger than 32 bytes.
		std::memcpy(&sel, bytes.data(), sizeof(sel));
		return sel;
	}

	TEST(GSDeviceVKPipelineSelector, HashMatchesValuesWorkedOutByHand)
	{
		// The three constants pin the hash for a default selector, for one with a single byte set,
		// and for one with its first 27 bytes filled. A change to the hash or to the layout it
		// reads shows up here.
		EXPECT_EQ(HashPipelineSelector(Selector()), 0x395a09fadffd9521ull);

		std::array<uint8_t, 32> bytes = {};
		bytes[26] = 0xF; // colour mask only
		EXPECT_EQ(HashPipelineSelector(SelectorFromBytes(bytes)), 0x3acfab8b1aae6abeull);

		// Byte i becomes (37i + 11) mod 256, so byte 0 is 11, byte 1 is 48 and byte 7 is 270 - 256
		// = 14. Byte 26, set to 0xF above, is overwritten with 205. Neighbouring bytes differ, so
		// bytes read in the wrong order change the result.
		for (size_t i = 0; i < 27; i++)
			bytes[i] = static_cast<uint8_t>(i * 37 + 11);
		EXPECT_EQ(HashPipelineSelector(SelectorFromBytes(bytes)), 0x632de3bcf59d2f36ull);
	}

	TEST(GSDeviceVKPipelineSelector, KeyBitsSitWhereTheHashReadsThem)
	{
		Selector sel;
		sel.topology = 2;
		sel.rt = 1;
		sel.ds = 1;
		sel.line_width = 1;
		sel.feedback_loop_flags = 5;
		// The topology fills bits 0 and 1, the three flags bits 2 to 4, and the feedback flags
		// start at bit 5: 2 + 4 + 8 + 16 + 160 = 190. The whole value fits in the low byte of the
		// key, which is why one byte is enough for it below.
		EXPECT_EQ(sel.key, 2u | 4u | 8u | 16u | (5u << 5));
		sel.cms.wrgba = 0xF;
		sel.dss.ztst = 3;
		sel.vs.tme = 1;
		std::array<uint8_t, 32> bytes;
		// Looks at the selector as bytes, the way the hash does. The key starts at byte 16, and
		// the vertex, depth and colour mask selectors follow at bytes 24, 25 and 26. Moving a
		// field passes the compiler but fails here.
		std::memcpy(bytes.data(), &sel, sizeof(sel));
		EXPECT_EQ(bytes[16], 2u | 4u | 8u | 16u | (5u << 5));
		EXPECT_EQ(bytes[24], 2u);
		EXPECT_EQ(bytes[25], 3u);
		EXPECT_EQ(bytes[26], 0xFu);
	}

	struct ReadsCase
	{
		const char* name;
		// Changes a selector that starts as all zeroes; what it leaves alone keeps the meaning of
		// zero.
		std::function<void(C::PSSelector&)> set;
		C::TexHazard hazard;
		bool reads;
	};

	TEST(GSDeviceVKPipelineSelector, ShaderReadsFramebufferCases)
	{
		// A zeroed selector blends as (Cs - Cs) * As + Cs, so each blend case sets only the terms
		// that differ from that. The target counts as read when Cd is a term, or when Ad scales a
		// difference that is not zero: in "all Cs with Ad" the difference is Cs - Cs, so Ad drops
		// out. With masked alpha the same blend does read it.
		const ReadsCase cases[] = {
			{"nothing", [](C::PSSelector&) {}, C::TexHazard::NONE, false},
			{"Cs-Cs*As+Cs", [](C::PSSelector&) {}, C::TexHazard::NONE, false},
			{"(Cs-Cd)*As+Cd", [](C::PSSelector& ps) { ps.blend_b = C::PS_BLEND_CD, ps.blend_d = C::PS_BLEND_CD; },
				C::TexHazard::NONE, true},
			{"(Cs-0)*Ad+0", [](C::PSSelector& ps) { ps.blend_b = C::PS_BLEND_ZERO, ps.blend_c = C::PS_BLEND_AD, ps.blend_d = C::PS_BLEND_ZERO; },
				C::TexHazard::NONE, true},
			{"(Cs-0)*As+0", [](C::PSSelector& ps) { ps.blend_b = C::PS_BLEND_ZERO, ps.blend_d = C::PS_BLEND_ZERO; },
				C::TexHazard::NONE, false},
			{"all Cs with Ad", [](C::PSSelector& ps) { ps.blend_c = C::PS_BLEND_AD; }, C::TexHazard::NONE, false},
			{"Ad with masked alpha", [](C::PSSelector& ps) { ps.blend_c = C::PS_BLEND_AD, ps.a_masked = 1; },
				C::TexHazard::NONE, true},
			{"fbmask", [](C::PSSelector& ps) { ps.fbmask = 1; }, C::TexHazard::NONE, true},
			{"tex_is_fb", [](C::PSSelector& ps) { ps.tex_is_fb = 1; }, C::TexHazard::NONE, true},
			{"afail FB_ONLY", [](C::PSSelector& ps) { ps.afail = C::PS_AFAIL_FB_ONLY; }, C::TexHazard::NONE, false},
			{"afail ZB_ONLY", [](C::PSSelector& ps) { ps.afail = C::PS_AFAIL_ZB_ONLY; }, C::TexHazard::NONE, true},
			{"afail RGB_ONLY", [](C::PSSelector& ps) { ps.afail = C::PS_AFAIL_RGB_ONLY; }, C::TexHazard::NONE, true},
			{"afail RGB_ONLY_DSB", [](C::PSSelector& ps) { ps.afail = C::PS_AFAIL_RGB_ONLY_DSB; }, C::TexHazard::NONE, false},
			{"afail RGB_ONLY_SW_Z", [](C::PSSelector& ps) { ps.afail = C::PS_AFAIL_RGB_ONLY_SW_Z; }, C::TexHazard::NONE, true},
			{"date primitive-ID main", [](C::PSSelector& ps) { ps.date = C::PS_DATE_PRIMID_MAIN; }, C::TexHazard::NONE, false},
			{"date barrier", [](C::PSSelector& ps) { ps.date = C::PS_DATE_BARRIER_DATM0; }, C::TexHazard::NONE, true},
			{"samples the colour target", [](C::PSSelector&) {}, C::TexHazard::RT, true},
			{"samples the depth target", [](C::PSSelector&) {}, C::TexHazard::DEPTH, false},
		};
		for (const ReadsCase& c : cases)
		{
			// A new zeroed selector for each case, so no setting carries over into the next one.
			C::PSSelector ps = {};
			c.set(ps);
			EXPECT_EQ(ShaderReadsFramebuffer(ps, c.hazard), c.reads) << c.name;
		}
	}

	// --- Failure injection --------------------------------------------------------------------------

	// Fails image creations that match the predicate while the object lives.
	class ScopedFailingImages
	{
	public:
		// Swaps the global Vulkan function pointer for a wrapper. A Vulkan entry point takes no
		// user data, so the predicate and the real function are static. Two objects must not live
		// at once: the second would save the wrapper as the real function, which would then call
		// itself.
		explicit ScopedFailingImages(std::function<bool(const VkImageCreateInfo&)> fail)
		{
			s_fail = std::move(fail);
			s_real = vkCreateImage;
			vkCreateImage = &Create;
		}
		~ScopedFailingImages()
		{
			// The real function is put back before the predicate is dropped.
			vkCreateImage = s_real;
			s_fail = nullptr;
		}

	private:
		static VkResult VKAPI_CALL Create(VkDevice device, const VkImageCreateInfo* info,
			const VkAllocationCallbacks* callbacks, VkImage* image)
		{
			// A match returns the error without creating anything; other images go to the real
			// function. A predicate can so fail one image of a draw and let the rest through.
			if (s_fail && s_fail(*info))
				return VK_ERROR_OUT_OF_DEVICE_MEMORY;
			return s_real(device, info, callbacks, image);
		}

		static inline std::function<bool(const VkImageCreateInfo&)> s_fail;
		static inline PFN_vkCreateImage s_real = nullptr;
	};

	// Counts graphics pipeline creations and fails them while the object lives.
	class ScopedFailingPipelines
	{
	public:
		ScopedFailingPipelines()
		{
			// Counting starts anew with each object, so Calls() covers only its own lifetime.
			s_calls = 0;
			s_real = vkCreateGraphicsPipelines;
			vkCreateGraphicsPipelines = &Create;
		}
		~ScopedFailingPipelines() { vkCreateGraphicsPipelines = s_real; }

		int Calls() const { return s_calls; }

	private:
		static VkResult VKAPI_CALL Create(VkDevice, VkPipelineCache, uint32_t count, const VkGraphicsPipelineCreateInfo*,
			const VkAllocationCallbacks*, VkPipeline* pipelines)
		{
			s_calls++;
			for (uint32_t i = 0; i < count; i++)
				pipelines[i] = VK_NULL_HANDLE;
			return VK_ERROR_OUT_OF_HOST_MEMORY;
		}

		static inline int s_calls = 0;
		static inline PFN_vkCreateGraphicsPipelines s_real = nullptr;
	};

	// --- Devices ------------------------------------------------------------------------------------

	struct DefaultDevice
	{
		static void Configure(KorvuConfig::GSOptions&) {}
	};
	struct BarriersWithoutFetch
	{
		// Barriers stay as the driver offers them, so a shader that reads its target needs them
		// instead of fetch.
		static void Configure(KorvuConfig::GSOptions& o) { o.DisableFramebufferFetch = true; }
	};
	struct NoBarriers
	{
		static void Configure(KorvuConfig::GSOptions& o)
		{
			// With both barriers and fetch off, a shader cannot read a bound target in place,
			// which leads the draws onto the copy and stencil paths tested at the end.
			o.OverrideTextureBarriers = 0;
			o.DisableFramebufferFetch = true;
			o.DisableVertexShaderExpand = true;
		}
	};

	// One surfaceless device per suite, checked by the validation layer where it is installed: a test
	// fails when a validation message was logged during it.
	template <typename Device>
	class RenderHWTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_create_failed = false;
			s_skip_reason = s_setup.Start({.cache_folder = "gsr_vkhw_cache", .validation = true, .shared_cache = true});
			if (!s_skip_reason.empty())
				return;
			// The options have to be set before the device is created, since the suites check them
			// through the features the device comes up with.
			Device::Configure(s_setup.DeviceOptions());
			if (!VKTest::CreateGSDevice(&s_device, s_setup.DeviceOptions()))
			{
				s_create_failed = true;
				VKTest::DestroyGSDevice(&s_device);
			}
		}

		static void TearDownTestSuite()
		{
			VKTest::DestroyGSDevice(&s_device);
			s_setup.Stop();
		}

		void SetUp() override
		{
			if (!s_skip_reason.empty())
				GTEST_SKIP() << s_skip_reason;
			if (s_create_failed)
				FAIL() << "GSDeviceVK::Create failed on the software driver:\n" << VKTest::ReportedErrors();
			ASSERT_NE(s_device, nullptr);
			// The error count is cleared and the log capture begun only here, so messages from
			// creating the device are not charged to the first test.
			TestDeviceHost::ResetDebugErrorCount();
			m_log.emplace(Console::LogLevel::Info);
		}

		void TearDown() override
		{
			// Without a device SetUp left before the log capture was made, so there is nothing to
			// wait for and no log to read.
			if (!s_device)
				return;
			// The wait comes before the textures are released, because recorded draws may still
			// use them.
			s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			m_textures.clear();
			// The colour clip texture is state of the shared device. A test that stopped between
			// convert and resolve would otherwise hand it to the next test.
			if (s_device->GetColorClipTexture())
				s_device->SetColorClipTexture(nullptr);
			// Read after the wait, so messages raised while the work ran are included. This check
			// makes each test here a validation test as well.
			EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors:\n" << m_log->Text();
			m_log.reset();
		}

		// What the test logged so far (warnings included).
		const TestLogCapture& Log() const { return *m_log; }

		GSDeviceVK* Dev() { return s_device.get(); }
		bool Validation() const { return s_setup.Validation(); }

		// The fixture keeps the target until TearDown, so tests hold plain pointers.
		GSTexture* Target(int w, int h, Format format = Format::Color)
		{
			m_textures.push_back(Dev()->CreateFeedbackRenderTarget(w, h, format, false));
			EXPECT_NE(m_textures.back(), nullptr);
			// Marked as having contents although nothing was written yet. Tests that compare
			// colours fill the target first; the others look at counters, views or selectors.
			m_textures.back()->SetState(GSTexture::State::Dirty);
			return m_textures.back().get();
		}

		GSTexture* Depth(int w, int h)
		{
			m_textures.push_back(Dev()->CreateDepthStencil(w, h, true));
			EXPECT_NE(m_textures.back(), nullptr);
			return m_textures.back().get();
		}

		GSTexture* Texture(int w, int h)
		{
			m_textures.push_back(Dev()->CreateTexture(w, h, 1, Format::Color));
			EXPECT_NE(m_textures.back(), nullptr);
			return m_textures.back().get();
		}

		// Fills a colour target or texture with one RGBA8 value.
		void Fill(GSTexture* tex, uint32_t color)
		{
			std::vector<uint32_t> data(static_cast<size_t>(tex->GetWidth()) * tex->GetHeight(), color);
			ASSERT_TRUE(tex->Update(tex->GetRect(), data.data(), tex->GetWidth() * 4));
		}

		// Every pixel of a texture with 4-byte pixels, rows packed.
		std::vector<uint32_t> ReadBack(GSTexture* tex)
		{
			// Vulkan does not allow an image to be copied out inside a render pass, and RenderHW
			// can leave one open, so it is closed first.
			Dev()->EndRenderPass();
			const GSRect rc = tex->GetRect();
			std::unique_ptr<GSDownloadTexture> dl =
				Dev()->CreateDownloadTexture(tex->GetWidth(), tex->GetHeight(), tex->GetFormat());
			EXPECT_NE(dl, nullptr);
			if (!dl)
				return {};
			dl->CopyFromTexture(rc, tex, rc, 0, true);
			dl->Flush();
			std::vector<uint32_t> out(static_cast<size_t>(rc.Width()) * rc.Height());
			EXPECT_TRUE(dl->Map(rc));
			// The expectation above lets the function go on, so this check keeps a failed map from
			// being read.
			if (!dl->IsMapped())
				return {};
			for (int y = 0; y < rc.Height(); y++)
				std::memcpy(&out[static_cast<size_t>(y) * rc.Width()],
					dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), rc.Width() * 4u);
			dl->Unmap();
			return out;
		}

		// An untextured flat-shaded draw of `rects` (two triangles each, in pixels) into rt/ds, with
		// the colour in every vertex; no depth test, all channels written, no blending.
		C Config(GSTexture* rt, GSTexture* ds, const std::vector<GSRect>& rects, uint32_t rgba = 0xFF0000FFu)
		{
			C config;
			config.rt = rt;
			config.ds = ds;
			// The frame size comes from the colour target, or from the depth target in a
			// depth-only draw. One of the two must be given.
			const GSTexture* sized = rt ? rt : ds;
			const GSSize size = sized->GetSize();
			// The returned configuration points into these two vectors. Another call of Config
			// therefore replaces the geometry of earlier configurations, and a draw has to be made
			// before the next one is built.
			m_vertices.clear();
			m_indices.clear();
			for (const GSRect& r : rects)
			{
				const uint16_t base = static_cast<uint16_t>(m_vertices.size());
				// The corners go in as top left, top right, bottom left, bottom right. The indices
				// below make triangles 0, 1, 2 and 1, 2, 3 of them; for the second rectangle
				// `base` is 4, which gives 4, 5, 6 and 5, 6, 7.
				for (const auto& [x, y] : {std::pair{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}})
				{
					GSVertex v = {};
					v.R = rgba & 0xFF;
					v.G = (rgba >> 8) & 0xFF;
					v.B = (rgba >> 16) & 0xFF;
					v.A = (rgba >> 24) & 0xFF;
					v.Q = 1.0f;
					// Positions are whole pixels times 16 in a 16-bit field, so a coordinate has
					// to stay below 4096.
					v.X = static_cast<uint16_t>(x * 16);
					v.Y = static_cast<uint16_t>(y * 16);
					// Texture coordinates are given in both forms: S and T from 0 to 1 across the
					// target (with Q = 1), and U and V in 1/16 texel. A texture of the target's
					// size is then mapped one texel to one pixel.
					v.S = static_cast<float>(x) / size.width;
					v.T = static_cast<float>(y) / size.height;
					v.U = static_cast<uint16_t>(x * 16);
					v.V = static_cast<uint16_t>(y * 16);
					m_vertices.push_back(v);
				}
				for (uint16_t i : {0, 1, 2, 1, 2, 3})
					m_indices.push_back(static_cast<uint16_t>(base + i));
			}
			config.vertices = m_vertices.data();
			config.vertex_count = static_cast<uint32_t>(m_vertices.size());
			config.indices = m_indices.data();
			config.index_count = static_cast<uint32_t>(m_indices.size());
			config.indices_per_prim = 3;
			config.topology = C::Topology::Triangle;
			// Scissor and draw area start as the whole target. Tests about copied or resolved
			// areas narrow `drawarea` themselves.
			config.scissor = GSRect{0, 0, size.width, size.height};
			config.drawarea = config.scissor;
			config.ps.tfx = C::PS_TFX_NONE;
			config.colormask.wrgba = 0xF;
			config.depth.ztst = C::PS_ZTST_ALWAYS;
			// Positions are in 1/16 pixel; the vertex shader maps them onto -1 .. 1.
			config.cb_vs.vertex_scale = {2.0f / (size.width * 16.0f), 2.0f / (size.height * 16.0f)};
			// For a 16 pixel wide target the scale is 2 / 256. The right edge is at 16 * 16 = 256,
			// which scales to 2, and the offset of 1 takes it to 1; the left edge goes from 0 to
			// -1.
			config.cb_vs.vertex_offset = {1.0f, 1.0f};
			config.cb_vs.texture_scale = {1.0f, 1.0f};
			config.cb_ps.WH = {static_cast<float>(size.width), static_cast<float>(size.height),
				static_cast<float>(size.width), static_cast<float>(size.height)};
			return config;
		}

		static double Total(GSPerfMon::counter_t counter) { return g_perfmon.GetTotal(counter); }

		// Whether the hardware-draw shader the device read is the real one rather than the stand-in
		// that draws nothing.
		static bool HasDrawingShader()
		{
			// The file is read once and the answer kept. A file that is missing or empty counts as
			// not drawing, so the pixel checks are left out instead of failing.
			static const bool real = [] {
				std::ifstream in(VKTest::RepositoryRoot() + "/shaders/vulkan/tfx.glsl");
				const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
				return !text.empty() && text.find("Placeholder:") == std::string::npos;
			}();
			return real;
		}

		// The null texture's view, as a new command buffer's first hardware-draw state writes it into
		// every slot (the work recorded so far is submitted).
		VkImageView NullView()
		{
			// Texture slots are written again in a new command buffer, and with no draw recorded
			// in it yet they get the null texture. Tests call this before they start their own
			// watch and counters.
			Dev()->ExecuteCommandBuffer(false);
			VKTest::VKCommandWatch watch;
			EXPECT_TRUE(Dev()->ApplyTFXDrawState());
			const std::vector<VKTest::WatchedPush>& pushes = watch.Seen().pushes;
			// When nothing was pushed the view stays null, which the expectation below reports.
			const VkImageView view = (pushes.empty() || pushes[0].writes.empty()) ? VK_NULL_HANDLE :
																					 pushes[0].writes[0].view;
			EXPECT_NE(view, VK_NULL_HANDLE);
			// Submits the state just applied, so the caller's draw starts in a command buffer of
			// its own.
			Dev()->ExecuteCommandBuffer(false);
			return view;
		}

		// The view the last hardware-draw texture push wrote into a slot, or null.
		static VkImageView SlotView(const VKTest::VKCommandWatch& watch, uint32_t slot)
		{
			const std::vector<VKTest::WatchedPush>& pushes = watch.Seen().pushes;
			// Goes from the newest push to the oldest, since one push may write only some of the
			// slots and the slot's current view may come from an earlier one. Only set 1 is looked
			// at.
			for (auto it = pushes.rbegin(); it != pushes.rend(); ++it)
			{
				if (it->set != 1)
					continue;
				if (const VKTest::WatchedDescriptor* w = it->Binding(slot))
					return w->view;
			}
			return VK_NULL_HANDLE;
		}

		// Static members of a template exist once per instantiation, so each of the three suites
		// has its own setup, device and skip reason.
		static inline VKTest::GSDeviceVKSetup s_setup;
		static inline std::unique_ptr<GSDeviceVK> s_device;
		static inline bool s_create_failed = false;
		static inline std::string s_skip_reason;

		std::optional<TestLogCapture> m_log;
		std::vector<GSTexturePtr> m_textures;
		std::vector<GSVertex> m_vertices;
		std::vector<uint16_t> m_indices;
	};

	using GSDeviceVKRenderHWTest = RenderHWTest<DefaultDevice>;
	using GSDeviceVKRenderHWBarrierTest = RenderHWTest<BarriersWithoutFetch>;
	using GSDeviceVKRenderHWNoBarrierTest = RenderHWTest<NoBarriers>;

	// --- The driver's defaults ----------------------------------------------------------------------

	TEST_F(GSDeviceVKRenderHWTest, TheDriverHasTheFeaturesTheOtherSuitesTurnOff)
	{
		// The other suites turn these features off. If the driver lacked them from the start,
		// those suites would run the same paths as this one and their settings would show nothing.
		EXPECT_TRUE(Dev()->Features().texture_barrier);
		EXPECT_TRUE(Dev()->Features().framebuffer_fetch);
		EXPECT_TRUE(Dev()->Features().vs_expand);
		EXPECT_FALSE(Dev()->Features().stencil_buffer);
	}

	TEST_F(GSDeviceVKRenderHWTest, DrawsThatDifferOnlyInTheBlendConstantShareAPipeline)
	{
		GSTexture* rt = Target(16, 16);
		C a = Config(rt, nullptr, {{0, 0, 16, 16}});
		a.blend = {.enable = true, .constant_enable = true, .op = C::OP_ADD, .src_factor = C::CONST_COLOR,
			.dst_factor = C::INV_CONST_COLOR, .src_factor_alpha = C::CONST_ONE, .dst_factor_alpha = C::CONST_ZERO,
			.constant = 0x20};
		// The copy points at the same vertices and indices, so the blend constant is the only
		// difference between the draws.
		C b = a;
		b.blend.constant = 0x60;

		Selector sa, sb;
		Dev()->BuildPipelineSelector(a, sa);
		Dev()->BuildPipelineSelector(b, sb);
		EXPECT_EQ(sa, sb);
		// The constant is taken out of the selector, so 0x20 and 0x60 lead to one key. Left in,
		// each value would need a pipeline of its own.
		EXPECT_EQ(sa.bs.constant, 0u);
		EXPECT_EQ(HashPipelineSelector(sa), HashPipelineSelector(sb));

		VKTest::VKCommandWatch watch;
		// A reference into the live watch, so it also shows what later draws bind. If the second
		// draw binds nothing new, the last entry is still the first draw's pipeline, which passes
		// as well.
		const std::vector<VkPipeline>& bound = watch.Seen().pipelines;
		Dev()->RenderHW(a);
		ASSERT_FALSE(bound.empty());
		const VkPipeline first = bound.back();
		Dev()->RenderHW(b);
		EXPECT_NE(first, VK_NULL_HANDLE);
		EXPECT_EQ(bound.back(), first);
	}

	TEST_F(GSDeviceVKRenderHWTest, AFlatTriangleCoversItsPixels)
	{
		if (!HasDrawingShader())
			GTEST_SKIP() << "the hardware-draw shader is the stand-in";
		GSTexture* rt = Target(16, 16);
		Fill(rt, 0xFF000000u);
		C config = Config(rt, nullptr, {{0, 0, 16, 16}}, 0x80C08040u);
		// Config made six indices for two triangles; keeping three leaves only the first triangle.
		config.index_count = 3; // (0, 0), (16, 0), (0, 16)
		Dev()->RenderHW(config);

		const std::vector<uint32_t> px = ReadBack(rt);
		ASSERT_EQ(px.size(), 16u * 16u);
		// The long side of the triangle is the line x + y = 16, tested at pixel centres. Pixel (8,
		// 6) has 8.5 + 6.5 = 15 and is inside; (8, 8) has 17 and is outside.
		for (const auto& [x, y] : {std::pair{0, 0}, {2, 2}, {8, 6}, {14, 0}, {0, 14}})
			EXPECT_EQ(px[y * 16 + x], 0x80C08040u) << x << "," << y;
		for (const auto& [x, y] : {std::pair{15, 15}, {12, 12}, {8, 8}})
			EXPECT_EQ(px[y * 16 + x], 0xFF000000u) << x << "," << y;
	}

	TEST_F(GSDeviceVKRenderHWTest, ATexturedSpriteCopiesItsTexels)
	{
		if (!HasDrawingShader())
			GTEST_SKIP() << "the hardware-draw shader is the stand-in";
		GSTexture* rt = Target(16, 16);
		GSTexture* tex = Texture(16, 16);
		std::vector<uint32_t> texels(16 * 16);
		// Red is 16x, green 16y, blue 0x55 and alpha 0x80, so texel (3, 2) is 0x80552030. The
		// largest value is 15 * 16 = 240, so no channel spills into the next.
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
				texels[y * 16 + x] = 0x80550000u | static_cast<uint32_t>(y * 16) << 8 | static_cast<uint32_t>(x * 16);
		ASSERT_TRUE(tex->Update(tex->GetRect(), texels.data(), 16 * 4));

		// As two triangles, then as one sprite of two corners the vertex shader expands.
		for (const bool expand : {false, true})
		{
			Fill(rt, 0xFF000000u);
			C config = Config(rt, nullptr, {{0, 0, 16, 16}});
			config.tex = tex;
			config.vs.tme = 1;
			config.ps.tfx = 1; // decal
			// The vertices carry alpha 0xFF and the texels 0x80, so the comparison passes only if
			// alpha comes from the texture as well.
			config.ps.tcc = 1;
			config.cb_ps.STScale = {1.0f, 1.0f};
			if (expand)
			{
				// `config.vertices` points at this vector, so the change reaches the draw. The
				// sprite is described by its first two vertices only, and the shader makes the
				// four corners from them. The six indices now stand for one primitive instead of
				// two, hence `indices_per_prim` of 6.
				m_vertices[1] = m_vertices[3]; // top left, bottom right
				config.vertex_count = 2;
				config.index_count = 6;
				config.indices_per_prim = 6;
				config.vs.expand = static_cast<uint8_t>(C::VSExpand::Sprite);
			}
			Dev()->RenderHW(config);
			EXPECT_EQ(ReadBack(rt), texels) << (expand ? "expanded sprite" : "triangles");
		}
	}

	TEST_F(GSDeviceVKRenderHWTest, OrderedAccessTargetsLeaveTheAttachmentsAndTheirStateOut)
	{
		GSTexture* rt = Target(16, 16);
		GSTexture* ds = Depth(16, 16);
		C config = Config(rt, ds, {{0, 0, 16, 16}});
		config.ps.rov_color = 1;
		config.ps.rov_depth = C::PS_ROV_READ_WRITE;
		config.blend = {.enable = true, .op = C::OP_ADD, .src_factor = C::SRC_ALPHA, .dst_factor = C::INV_SRC_ALPHA,
			.src_factor_alpha = C::CONST_ONE, .dst_factor_alpha = C::CONST_ZERO};
		config.colormask.wrgba = 0x3;
		config.depth.ztst = C::PS_ZTST_GEQUAL;
		config.depth.zwe = 1;

		Selector sel;
		Dev()->BuildPipelineSelector(config, sel);
		// With ordered access the shader writes both targets itself, so neither is an attachment.
		// The blend, the mask 0x3 and the depth test set above then have no effect, and the
		// selector has to hold fixed neutral values for them. Otherwise draws that need the same
		// pipeline would get different keys.
		EXPECT_EQ(sel.rt, 0u);
		EXPECT_EQ(sel.ds, 0u);
		EXPECT_EQ(sel.bs.Key(), 0u);
		EXPECT_EQ(sel.cms.wrgba, 0xFu);
		EXPECT_EQ(sel.dss.Key(), 1u); // always passes, writes nothing
	}

	TEST_F(GSDeviceVKRenderHWTest, FeedbackBitsFollowTheBarrierRequest)
	{
		GSTexture* rt = Target(16, 16);
		GSTexture* ds = Depth(16, 16);
		C config = Config(rt, ds, {{0, 0, 16, 16}});
		// These two make the shader read the colour target and the depth target. The bits expected
		// below then depend only on the barrier request and on fetch.
		config.ps.fbmask = 1;
		config.ps.ztst = C::PS_ZTST_GEQUAL;

		// With framebuffer fetch the renderer asks for no barrier, yet the shader reads the colour target.
		const uint32_t fetch_rt =
			Dev()->Features().framebuffer_fetch ? static_cast<uint32_t>(GSDeviceVK::FeedbackLoopFlag_ReadAndWriteRT) : 0u;

		Selector sel;
		Dev()->BuildPipelineSelector(config, sel);
		EXPECT_EQ(sel.feedback_loop_flags, fetch_rt) << "no barrier asked for";

		config.require_full_barrier = true;
		Dev()->BuildPipelineSelector(config, sel);
		EXPECT_EQ(sel.feedback_loop_flags,
			static_cast<uint32_t>(GSDeviceVK::FeedbackLoopFlag_ReadAndWriteRT | GSDeviceVK::FeedbackLoopFlag_ReadAndWriteDS));

		// Sampling the depth target without a depth feedback loop reads it while bound.
		config.require_full_barrier = false;
		// The texture is now the bound depth target itself. It is read and not written through the
		// loop, so the read-only depth bit is expected.
		config.tex = ds;
		Dev()->BuildPipelineSelector(config, sel);
		EXPECT_EQ(sel.feedback_loop_flags, fetch_rt | static_cast<uint32_t>(GSDeviceVK::FeedbackLoopFlag_ReadDS));

		config.topology = C::Topology::Point;
		Dev()->BuildPipelineSelector(config, sel);
		// Vulkan needs the vertex shader to write a point size when points are drawn, so the
		// topology changes the vertex shader variant too.
		EXPECT_EQ(sel.vs.point_size, 1u);
	}

	TEST_F(GSDeviceVKRenderHWTest, ABlendThatWritesNothingUsesTheVariantWithoutSecondOutput)
	{
		GSTexture* rt = Target(16, 16);
		C config = Config(rt, nullptr, {{0, 0, 16, 16}});
		// The variant has to be new to the device: the counts of 0 and 1 below tell what this draw
		// compiled, and a variant cached by another test would upset them.
		config.ps.fog = 1; // a fragment variant no other test uses
		// Only alpha is written. The colour factors need the shader's second output, but the mask
		// drops colour, and alpha is source * 1 + destination * 0.
		config.colormask.wrgba = 0x8;
		// Alpha is written as it comes: nothing the mask lets through is blended.
		config.blend = {.enable = true, .op = C::OP_ADD, .src_factor = C::SRC1_ALPHA, .dst_factor = C::INV_SRC1_ALPHA,
			.src_factor_alpha = C::CONST_ONE, .dst_factor_alpha = C::CONST_ZERO};
		{
			VKTest::VKCommandWatch watch;
			Dev()->RenderHW(config);
			const std::vector<VkPipeline>& bound = watch.Seen().pipelines;
			EXPECT_TRUE(!bound.empty() && bound.back() != VK_NULL_HANDLE);
		}

		// Static because the observer is a lambda without captures. The assignment after it resets
		// the count when the test is repeated.
		static int s_sources = 0;
		s_sources = 0;
		VKShaderCache::SetSourceObserver([](VKShaderCache::ShaderType, std::string_view, void*) { s_sources++; }, nullptr);
		C::PSSelector without_second_output = config.ps;
		without_second_output.no_color1 = 1;
		// The first lookup has to find a variant already made, so no source is seen. The second
		// asks for one that the draw had no use for, so exactly one source is seen. Swapping the
		// two would mix up the counts.
		EXPECT_NE(Dev()->GetTFXFragmentShader(without_second_output), VK_NULL_HANDLE);
		EXPECT_EQ(s_sources, 0) << "the draw compiled the variant without second output";
		EXPECT_NE(Dev()->GetTFXFragmentShader(config.ps), VK_NULL_HANDLE);
		EXPECT_EQ(s_sources, 1) << "the variant with second output was not compiled for the draw";
		// The observer is global. It is removed so that shaders of later tests do not reach it.
		VKShaderCache::SetSourceObserver(nullptr, nullptr);
	}

	TEST_F(GSDeviceVKRenderHWTest, AFailedPipelineIsNeverBuiltAgain)
	{
		GSTexture* rt = Target(16, 16);
		C config = Config(rt, nullptr, {{0, 0, 16, 16}});
		// A pipeline that another test had already built would be found without a creation call,
		// and nothing could fail. The failure also lasts as long as the device, so another test of
		// this suite that used this selector would lose its draw.
		config.colormask.wrgba = 0x5; // a selector no other test uses
		config.ps.dither = C::PS_DITHER_STANDARD;

		const double draws = Total(GSPerfMon::DrawCalls);
		{
			ScopedFailingPipelines failing;
			for (int i = 0; i < 3; i++)
				Dev()->RenderHW(config);
			// Three draws make one creation call: the first failure is remembered under the
			// selector, and the next two draws find it.
			EXPECT_EQ(failing.Calls(), 1);
		}
		// The counters are running totals for the whole program, so tests compare against a value
		// taken before the draw.
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws) << "a draw without its pipeline is skipped";

		// Still skipped once creations work again.
		Dev()->RenderHW(config);
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws);
	}

	TEST_F(GSDeviceVKRenderHWTest, ConsecutiveDrawsOnTheSameTargetsShareOneRenderPass)
	{
		GSTexture* rt = Target(32, 32);
		GSTexture* ds = Depth(32, 32);
		// A pass left open by earlier work could be continued by the first draw and would not be
		// counted, so counting starts with none open.
		Dev()->EndRenderPass();
		const double passes = Total(GSPerfMon::RenderPasses);
		const double draws = Total(GSPerfMon::DrawCalls);

		C config = Config(rt, ds, {{0, 0, 16, 16}});
		Dev()->RenderHW(config);
		config = Config(rt, ds, {{16, 16, 32, 32}}, 0xFF00FF00u);
		Dev()->RenderHW(config);

		// A depth-only draw keeps the colour target of the same size bound.
		config = Config(nullptr, ds, {{0, 16, 16, 32}});
		// With no colour channel written, a draw without a colour target matches what the open
		// pass can do.
		config.colormask.wrgba = 0;
		Dev()->RenderHW(config);
		EXPECT_TRUE(Dev()->IsRenderPassOpen());
		EXPECT_EQ(Dev()->GetCurrentRenderTarget(), static_cast<GSTextureVK*>(rt));
		EXPECT_EQ(Dev()->GetCurrentDepthTarget(), static_cast<GSTextureVK*>(ds));

		Dev()->EndRenderPass();
		// All three draws fit in one pass. Dropping the colour target for the depth-only draw
		// would have started a second one.
		EXPECT_EQ(Total(GSPerfMon::RenderPasses), passes + 1);
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws + 3);
	}

	TEST_F(GSDeviceVKRenderHWTest, ColourTargetTallerThanItsDepthTargetIsDrawnWhereBothReach)
	{
		// A colour target twice as tall as the depth target of the same draw: the draw covers both
		// and writes depth. Only the rows the depth target has are drawn; the rest keep their colour.
		GSTexture* rt = Target(64, 128);
		GSTexture* ds = Depth(64, 64);
		Fill(rt, 0xFF000000u);
		C config = Config(rt, ds, {{0, 0, 64, 128}}, 0xFF0000FFu);
		config.depth.zwe = 1;
		Dev()->RenderHW(config);
		if (!HasDrawingShader())
			return;
		const std::vector<uint32_t> px = ReadBack(rt);
		ASSERT_EQ(px.size(), 64u * 128u);
		EXPECT_EQ(px[0], 0xFF0000FFu);
		// Pixel (63, 63) is the last one the depth target has, and (0, 64) below is the first
		// beyond it, so the two checks sit on both sides of the edge.
		EXPECT_EQ(px[63 * 64 + 63], 0xFF0000FFu);
		EXPECT_EQ(px[64 * 64], 0xFF000000u);
		EXPECT_EQ(px[127 * 64 + 63], 0xFF000000u);
	}

	TEST_F(GSDeviceVKRenderHWTest, ColorClipResolveCoversEveryDrawAreaOfTheTexture)
	{
		GSTexture* rt = Target(32, 32);
		Fill(rt, 0xFF000000u);
		const GSRect a{0, 0, 8, 8};
		const GSRect b{20, 20, 28, 28};

		C config = Config(rt, nullptr, {a}, 0xFF0000FFu);
		config.drawarea = a;
		config.ps.colclip_hw = 1;
		// Converts the target into the colour clip texture and leaves the result there for a later
		// draw to resolve.
		config.colclip_mode = C::ColClipMode::ConvertOnly;
		Dev()->RenderHW(config);
		ASSERT_NE(Dev()->GetColorClipTexture(), nullptr);
		// RenderHW writes back into the configuration: the area touched so far, and a mode of None
		// now that the conversion is done.
		EXPECT_EQ(config.colclip_update_area, a);
		EXPECT_EQ(config.colclip_mode, C::ColClipMode::None);

		C second = Config(rt, nullptr, {b}, 0xFF00FF00u);
		second.drawarea = b;
		second.ps.colclip_hw = 1;
		// The second configuration is new, so the area has to be handed over. RenderHW widens it
		// by the second draw area: (0, 0)-(8, 8) with (20, 20)-(28, 28) gives (0, 0)-(28, 28).
		second.colclip_update_area = config.colclip_update_area;
		second.colclip_mode = C::ColClipMode::ResolveOnly;
		Dev()->RenderHW(second);
		EXPECT_EQ(Dev()->GetColorClipTexture(), nullptr);
		EXPECT_EQ(second.colclip_update_area, (GSRect{0, 0, 28, 28}));

		// Both draws reach the target: the resolve covered the first draw's area too.
		if (!HasDrawingShader())
			return;
		const std::vector<uint32_t> px = ReadBack(rt);
		ASSERT_EQ(px.size(), 32u * 32u);
		EXPECT_EQ(px[4 * 32 + 4], 0xFF0000FFu);
		EXPECT_EQ(px[24 * 32 + 24], 0xFF00FF00u);
		EXPECT_EQ(px[30 * 32 + 30], 0xFF000000u);
		// Pixel (24, 4) lies in the resolved area but in neither rectangle, so it must come back
		// with its old black. Pixel (30, 30) above lies outside the resolved area.
		EXPECT_EQ(px[4 * 32 + 24], 0xFF000000u);
	}

	TEST_F(GSDeviceVKRenderHWTest, ConvertAndResolveRunsBothConversionsAroundTheDraw)
	{
		GSTexture* rt = Target(32, 32);
		GSTexture* ds = Depth(32, 32);
		Fill(rt, 0xFF000000u);
		C config = Config(rt, ds, {{4, 4, 12, 12}});
		config.drawarea = GSRect{4, 4, 12, 12};
		config.ps.colclip_hw = 1;
		config.colclip_mode = C::ColClipMode::ConvertAndResolve;

		const double copies = Total(GSPerfMon::TextureCopies);
		const double draws = Total(GSPerfMon::DrawCalls);
		Dev()->RenderHW(config);
		EXPECT_EQ(Dev()->GetColorClipTexture(), nullptr);
		// The conversions before and after the draw are each counted as a texture copy, so the
		// number of draw calls rises by one only.
		EXPECT_EQ(Total(GSPerfMon::TextureCopies), copies + 2);
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws + 1);
		// The draw itself went into the colour clip texture; after the resolve the real target has
		// to be bound again, or later draws would go to the wrong image.
		EXPECT_EQ(Dev()->GetCurrentRenderTarget(), static_cast<GSTextureVK*>(rt));
	}

	TEST_F(GSDeviceVKRenderHWTest, PrimitiveIDTrackingDrawsTheImageBeforeTheDraw)
	{
		GSTexture* rt = Target(24, 24);
		GSTexture* ds = Depth(24, 24);
		C config = Config(rt, ds, {{0, 0, 24, 24}});
		config.destination_alpha = C::DestinationAlphaMode::PrimIDTracking;
		config.datm = C::DATM::DATM1;
		// Both passes are given the value for preparing the image. RenderHW uses it for the first
		// draw and then switches both to the value for reading the image, as checked below.
		config.ps.date = C::PS_DATE_PRIMID_INIT_DATM1;
		config.alpha_second_pass.ps.date = C::PS_DATE_PRIMID_INIT_DATM1;

		const VkImageView null_view = NullView();
		const double copies = Total(GSPerfMon::TextureCopies);
		const double draws = Total(GSPerfMon::DrawCalls);
		VKTest::VKCommandWatch watch;
		Dev()->RenderHW(config);
		EXPECT_EQ(config.ps.date, C::PS_DATE_PRIMID_MAIN);
		EXPECT_EQ(config.alpha_second_pass.ps.date, C::PS_DATE_PRIMID_MAIN);
		// The draw reads an image of its own: neither of its targets nor the null texture.
		const VkImageView image = SlotView(watch, GSDeviceVK::TFX_TEXTURE_PRIMID);
		EXPECT_NE(image, VK_NULL_HANDLE);
		EXPECT_NE(image, null_view);
		EXPECT_NE(image, static_cast<GSTextureVK*>(rt)->GetView());
		EXPECT_NE(image, static_cast<GSTextureVK*>(ds)->GetView());
		// Setting up the image counts as one copy, apart from the two draw calls.
		EXPECT_EQ(Total(GSPerfMon::TextureCopies), copies + 1);
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws + 2) << "the image's draw, then the draw itself";
	}

	TEST_F(GSDeviceVKRenderHWTest, PoolFailuresDropTheDraw)
	{
		const double draws = Total(GSPerfMon::DrawCalls);
		{
			GSTexture* rt = Target(29, 17);
			C config = Config(rt, nullptr, {{0, 0, 29, 17}});
			config.destination_alpha = C::DestinationAlphaMode::PrimIDTracking;
			config.ps.date = C::PS_DATE_PRIMID_INIT_DATM0;
			{
				// Only the primitive-ID image has this format and size, so the rest of the draw is
				// not disturbed. The size 29 x 17 is used nowhere else in the suite; with a common
				// size the device could take an image from its pool and never reach the failing
				// call.
				ScopedFailingImages failing([](const VkImageCreateInfo& ci) {
					return ci.format == VK_FORMAT_R32_SFLOAT && ci.extent.width == 29 && ci.extent.height == 17;
				});
				Dev()->RenderHW(config);
			}
			EXPECT_TRUE(Log().Contains("VK: Failed to allocate DATE image, aborting draw.")) << Log().Text();
		}
		{
			GSTexture* rt = Target(31, 19);
			C config = Config(rt, nullptr, {{0, 0, 31, 19}});
			config.ps.colclip_hw = 1;
			config.colclip_mode = C::ColClipMode::ConvertAndResolve;
			{
				// This predicate goes by format alone, so the odd 31 x 19 target is what keeps a
				// pooled image of an earlier colour clip test from being used.
				ScopedFailingImages failing(
					[](const VkImageCreateInfo& ci) { return ci.format == VK_FORMAT_R16G16B16A16_UNORM; });
				Dev()->RenderHW(config);
			}
			EXPECT_TRUE(Log().Contains("VK: Failed to allocate ColorClip render target, aborting draw.")) << Log().Text();
			EXPECT_EQ(Dev()->GetColorClipTexture(), nullptr);
		}
		// Covers both halves: neither dropped draw may be counted.
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws);
	}

	TEST_F(GSDeviceVKRenderHWTest, ExpandedTriangleIndicesThatCannotFitDropTheDraw)
	{
		GSTexture* rt = Target(16, 16);
		C config = Config(rt, nullptr, {{0, 0, 16, 16}});
		// More 16-bit indices than the whole expansion buffer holds.
		std::vector<uint16_t> indices(GSDeviceVK::EXPAND_STORAGE_BUFFER_SIZE / 2 + 3, 0);
		// The index pointer now refers to a local vector, which has to outlive the call of
		// RenderHW. At two bytes each, the indices take six bytes more than the buffer has, and
		// the extra three are one whole triangle.
		config.indices = indices.data();
		config.index_count = static_cast<uint32_t>(indices.size());
		// This kind of expansion puts the indices into the storage buffer for the shader to read,
		// which is why their number matters here.
		config.vs.expand = static_cast<uint8_t>(C::VSExpand::TriangleAA1);
		config.ps.aa1 = C::PS_AA1_TRIANGLE;

		const double draws = Total(GSPerfMon::DrawCalls);
		Dev()->RenderHW(config);
		EXPECT_TRUE(Log().Contains("dropping draw")) << Log().Text();
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws);

		// The next draw goes through as usual.
		config = Config(rt, nullptr, {{0, 0, 16, 16}});
		// The configuration was built anew, so it no longer points at the oversized list. The draw
		// shows that the dropped one left the device usable.
		Dev()->RenderHW(config);
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws + 1);
	}

	TEST_F(GSDeviceVKRenderHWTest, ADrawLogsNoValidationMessage)
	{
		// The other tests also run without the layer; this one would have nothing left to check.
		if (!Validation())
			GTEST_SKIP() << "the validation layer is not installed";
		GSTexture* rt = Target(16, 16);
		GSTexture* ds = Depth(16, 16);
		C config = Config(rt, ds, {{0, 0, 16, 16}});
		config.depth.ztst = C::PS_ZTST_GEQUAL;
		config.depth.zwe = 1;
		Dev()->RenderHW(config);
		// The pixels are not looked at. Reading back flushes the recorded work, so messages raised
		// on submission arrive before the count is read.
		ReadBack(rt);
		EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u);
	}

	// A draw leaves its texture and palette in their slots. When other work then copies from them (so
	// they leave the sampling layout) and the slots are written again, for a new command buffer or
	// after a utility draw, a draw that samples neither does not write them in the copy's layout.
	TEST_F(GSDeviceVKRenderHWTest, ADrawDoesNotWriteAnEarlierDrawsTextureLeftInACopyLayout)
	{
		GSTexture* rt = Target(16, 16);
		GSTexture* tex = Texture(16, 16);
		GSTexture* pal = Texture(256, 1);
		GSTexture* copy = Target(16, 16);
		GSTexture* other = Target(16, 16);
		const VkImageView null_view = NullView();
		for (const bool new_command_buffer : {false, true})
		{
			Fill(tex, 0xFF00FF00u);
			Fill(pal, 0xFF0000FFu);
			C config = Config(rt, nullptr, {{0, 0, 16, 16}});
			config.tex = tex;
			// The draw uses a texture and a palette, so both slots 0 and 1 hold a real view when
			// it is done.
			config.pal = pal;
			config.vs.tme = 1;
			config.ps.tfx = 1;
			config.ps.tcc = 1;
			config.ps.pal_fmt = 1;
			config.cb_ps.STScale = {1.0f, 1.0f};
			Dev()->RenderHW(config);

			// Being the source of a copy moves each texture out of the layout it was sampled in,
			// while the slots still refer to it.
			Dev()->CopyRect(tex, copy, tex->GetRect(), 0, 0);
			Dev()->CopyRect(pal, copy, pal->GetRect(), 0, 0);
			if (new_command_buffer)
				Dev()->ExecuteCommandBuffer(false);
			else
				Dev()->StretchRect(copy, GSRectF{0, 0, 1, 1}, other, GSRectF{0, 0, 16, 16}, GSConvert::Make(ShaderConvert::COPY), false);

			C untextured = Config(rt, nullptr, {{0, 0, 8, 8}});
			// The watch starts after the copies, so it sees the untextured draw alone.
			VKTest::VKCommandWatch watch;
			Dev()->RenderHW(untextured);
			const char* after = new_command_buffer ? "a new command buffer" : "a utility draw";
			// Slots 0 and 1 must be written with the null texture. A view left over from the first
			// draw would be described in a layout it is no longer in.
			for (const uint32_t slot : {0u, 1u})
				EXPECT_EQ(SlotView(watch, slot), null_view) << "slot " << slot << " after " << after;
			for (const VKTest::WatchedPush& push : watch.Seen().pushes)
			{
				for (const VKTest::WatchedDescriptor& w : push.writes)
					EXPECT_NE(w.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL) << "binding " << w.binding << " after " << after;
			}
			// The work of this round is finished before the next one fills the same textures
			// again.
			Dev()->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
		}
	}

	// --- Texture barriers without framebuffer fetch ---------------------------------------------------

	TEST_F(GSDeviceVKRenderHWBarrierTest, FullBarrierBatchesRecordABarrierPerTargetAndBatch)
	{
		// The barrier counts below hold only on this path, so a wrong device stops the test before
		// they are compared.
		ASSERT_TRUE(Dev()->Features().texture_barrier);
		ASSERT_FALSE(Dev()->Features().framebuffer_fetch);
		GSTexture* rt = Target(32, 32);
		GSTexture* ds = Depth(32, 32);
		C config = Config(rt, ds, {{0, 0, 8, 8}, {8, 8, 16, 16}, {16, 16, 24, 24}});
		config.ps.fbmask = 1;
		config.ps.ztst = C::PS_ZTST_GEQUAL;
		config.depth.ztst = C::PS_ZTST_GEQUAL;
		config.require_full_barrier = true;
		// Batches are counted in primitives: each of the three rectangles is two triangles, and 2
		// + 2 + 2 covers all six. The configuration keeps only a pointer, so the vector has to
		// outlive the draws.
		const std::vector<size_t> batches = {2, 2, 2};
		config.batch_prim_counts = &batches;

		const double barriers = Total(GSPerfMon::Barriers);
		const double draws = Total(GSPerfMon::DrawCalls);
		Dev()->RenderHW(config);
		// Three batches with one barrier each for colour and depth make six barriers and three
		// draw calls.
		EXPECT_EQ(Total(GSPerfMon::Barriers), barriers + 2 * batches.size());
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws + batches.size());

		// One barrier for the whole draw, on the colour target alone in a pass of its own (an open pass
		// would lend the draw its depth feedback loop).
		Dev()->EndRenderPass();
		config.require_full_barrier = false;
		config.require_one_barrier = true;
		// The shader no longer tests depth, so the colour target is the only one it reads. That
		// leaves one barrier, the seventh in all.
		config.ps.ztst = C::PS_ZTST_ALWAYS;
		Dev()->RenderHW(config);
		EXPECT_EQ(Total(GSPerfMon::Barriers), barriers + 2 * batches.size() + 1);
	}

	// --- No texture barriers, no framebuffer fetch, no vertex-shader expansion -------------------------

	TEST_F(GSDeviceVKRenderHWNoBarrierTest, TheSettingsReachTheDevice)
	{
		EXPECT_FALSE(Dev()->Features().texture_barrier);
		EXPECT_FALSE(Dev()->Features().framebuffer_fetch);
		EXPECT_FALSE(Dev()->Features().vs_expand);
		// The stencil tests below depend on this feature, which the default device of this suite's
		// counterpart does not report.
		EXPECT_TRUE(Dev()->Features().stencil_buffer);
	}

	TEST_F(GSDeviceVKRenderHWNoBarrierTest, NoFeedbackBitsWithoutBarriers)
	{
		GSTexture* rt = Target(16, 16);
		GSTexture* ds = Depth(16, 16);
		GSTexture* tex = Texture(16, 16);
		C config = Config(rt, ds, {{0, 0, 16, 16}});
		config.tex = tex;
		// The mask, the depth test, the alpha fail mode and the depth hazard each ask to read a
		// bound target. Without barriers no loop may be set up for any of them, whichever barrier
		// is asked for; the shader reads a copy instead, as the next test shows.
		config.ps.fbmask = 1;
		config.ps.ztst = C::PS_ZTST_GREATER;
		config.ps.afail = C::PS_AFAIL_RGB_ONLY_SW_Z;
		config.tex_hazard = C::TexHazard::DEPTH;
		for (const bool full : {false, true})
		{
			config.require_full_barrier = full;
			config.require_one_barrier = !full;
			Selector sel;
			Dev()->BuildPipelineSelector(config, sel);
			EXPECT_EQ(sel.feedback_loop_flags, 0u) << "full barrier " << full;
		}
	}

	TEST_F(GSDeviceVKRenderHWNoBarrierTest, ATargetSampledByItsOwnDrawIsReadFromACopy)
	{
		GSTexture* rt = Target(24, 24);
		Fill(rt, 0xFF112233u);
		C config = Config(rt, nullptr, {{0, 0, 8, 8}});
		config.tex = rt;
		config.ps.tfx = 0;
		config.ps.tex_is_fb = 1;
		config.tex_hazard = C::TexHazard::RT;
		config.drawarea = GSRect{0, 0, 8, 8};
		// The draw writes the top left corner and samples the bottom right one, so the copy has to
		// hold two areas that do not touch.
		config.samplearea = GSRect{16, 16, 24, 24};
		config.require_one_barrier = true;

		const VkImageView null_view = NullView();
		const double draws = Total(GSPerfMon::DrawCalls);
		// Held in an optional so that the watch can end before the read-back and be started again
		// for the second draw.
		std::optional<VKTest::VKCommandWatch> watch(std::in_place);
		Dev()->RenderHW(config);
		GSTextureVK* const copy = Dev()->GetTFXTexture(GSDeviceVK::TFX_TEXTURE_RT);
		ASSERT_NE(copy, nullptr);
		// The draw reads the copy in both its slots.
		EXPECT_EQ(SlotView(*watch, GSDeviceVK::TFX_TEXTURE_RT), copy->GetView());
		EXPECT_EQ(SlotView(*watch, GSDeviceVK::TFX_TEXTURE_TEXTURE), copy->GetView());
		EXPECT_NE(copy->GetView(), null_view);
		EXPECT_NE(copy, static_cast<GSTextureVK*>(rt));
		watch.reset();
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws + 1);
		// The union of the two areas is far larger than both: each is copied on its own.
		const std::vector<uint32_t> copied = ReadBack(copy);
		// The union would be 24 * 24 = 576 pixels against 64 + 64 = 128 for the two areas. Only
		// the first and last pixel of each area are checked, as the rest of the copy need not be
		// written.
		ASSERT_EQ(copied.size(), 24u * 24u);
		EXPECT_EQ(copied[0], 0xFF112233u);
		EXPECT_EQ(copied[7 * 24 + 7], 0xFF112233u);
		EXPECT_EQ(copied[16 * 24 + 16], 0xFF112233u);
		EXPECT_EQ(copied[23 * 24 + 23], 0xFF112233u);

		// Without the copy the draw still goes ahead.
		GSTexture* other = Target(27, 21);
		config = Config(other, nullptr, {{0, 0, 8, 8}});
		config.ps.fbmask = 1;
		config.require_one_barrier = true;
		{
			// The predicate matches on size, so the target of the same size has to exist before
			// this scope. No other test of the suite uses 27 x 21, so no pooled texture can take
			// the place of the copy.
			ScopedFailingImages failing([](const VkImageCreateInfo& ci) {
				return ci.extent.width == 27 && ci.extent.height == 21;
			});
			watch.emplace();
			Dev()->RenderHW(config);
		}
		EXPECT_TRUE(Log().Contains("VK: Failed to allocate temp texture for RT copy.")) << Log().Text();
		// With no copy to read, the slot gets the null texture and the draw is still counted
		// below.
		EXPECT_EQ(SlotView(*watch, GSDeviceVK::TFX_TEXTURE_RT), null_view);
		EXPECT_EQ(Total(GSPerfMon::DrawCalls), draws + 2);
	}

	TEST_F(GSDeviceVKRenderHWNoBarrierTest, StencilDestinationAlphaDrawsWhereTheAlphaBitAllows)
	{
		if (!HasDrawingShader())
			GTEST_SKIP() << "the hardware-draw shader is the stand-in";
		GSTexture* rt = Target(16, 16);
		GSTexture* ds = Depth(16, 16);
		std::vector<uint32_t> before(16 * 16);
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
				before[y * 16 + x] = (x < 8) ? 0x00112233u : 0x80112233u;
		ASSERT_TRUE(rt->Update(rt->GetRect(), before.data(), 16 * 4));

		for (const C::DATM datm : {C::DATM::DATM0, C::DATM::DATM1})
		{
			C config = Config(rt, ds, {{0, 0, 16, 16}}, 0x80C08040u);
			config.destination_alpha = C::DestinationAlphaMode::Stencil;
			config.datm = datm;
			config.depth.date = 1;
			config.colormask.wrgba = 0x7; // the alpha bit stays for the next pass
			Dev()->RenderHW(config);
			const std::vector<uint32_t> px = ReadBack(rt);
			ASSERT_EQ(px.size(), 16u * 16u);
			// DATM0 lets pixels through where the bit is 0, DATM1 where it is 1, so each round
			// draws one half and leaves the other.
			const bool left_passes = (datm == C::DATM::DATM0);
			// A drawn pixel takes the new colour but keeps its alpha, as the mask 0x7 leaves alpha
			// out: 0x00112233 becomes 0x00C08040, not 0x80C08040.
			EXPECT_EQ(px[5 * 16 + 2], left_passes ? 0x00C08040u : 0x00112233u) << "DATM " << static_cast<int>(datm);
			EXPECT_EQ(px[5 * 16 + 12], left_passes ? 0x80112233u : 0x80C08040u) << "DATM " << static_cast<int>(datm);
			// Puts the starting picture back, so the second round does not meet the colours of the
			// first.
			ASSERT_TRUE(rt->Update(rt->GetRect(), before.data(), 16 * 4));
		}
	}

	TEST_F(GSDeviceVKRenderHWNoBarrierTest, StencilOneWithoutBarriersBecomesAStencilSetUpPass)
	{
		GSTexture* rt = Target(16, 16);
		GSTexture* ds = Depth(16, 16);
		C config = Config(rt, ds, {{0, 0, 16, 16}});
		config.destination_alpha = C::DestinationAlphaMode::StencilOne;
		config.depth.date = 1;
		config.depth.date_one = 1;

		const double copies = Total(GSPerfMon::TextureCopies);
		Dev()->RenderHW(config);
		// RenderHW changes the mode in the configuration it was given: this device has no
		// barriers, so it falls back to plain stencil testing.
		EXPECT_EQ(config.destination_alpha, C::DestinationAlphaMode::Stencil);
		// The pass that fills the stencil from the target's alpha counts as one copy.
		EXPECT_EQ(Total(GSPerfMon::TextureCopies), copies + 1);
	}
} // namespace
