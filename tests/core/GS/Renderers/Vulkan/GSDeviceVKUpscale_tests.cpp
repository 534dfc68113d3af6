// The upscaler step on Vulkan: its constants and sizes on their own, the NGX stand-in of this
// platform, FSR on the software driver checked by reading the image back, DLSS driven through an NGX
// stand-in that succeeds (parameters, sizes, the motion estimate), and the step on an X11 window.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/Config.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"
#include "core/GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "core/GS/Renderers/Vulkan/VKNGX.h"
#include "tests/TestLogCapture.h"
#include "tests/support/TestNGX.h"
#include "tests/TestXServer.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Vulkan/VKCommandWatch.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using UpFormat = GSTexture::Format;
	using UpType = GSTexture::Type;

	// --- Constants and sizes --------------------------------------------------------------------------

	TEST(GSDeviceVKUpscaleConstants, SharpeningConstantFollowsTheSettingUpToOne)
	{
		// The step passes the setting times 0.01: 0, 50, 100 and 200.
		EXPECT_FLOAT_EQ(GSDeviceVK::GetRCASSharpness(0.0f), 0.25f);
		// The checked points lie on 0.25 times 4 to the power of the input, not on a straight
		// line: 0 gives 0.25, 0.5 gives 0.5 and 1 gives 1, where a line would give 0.625 in the
		// middle.
		EXPECT_FLOAT_EQ(GSDeviceVK::GetRCASSharpness(0.5f), 0.5f);
		EXPECT_FLOAT_EQ(GSDeviceVK::GetRCASSharpness(1.0f), 1.0f);
		// Inputs past either end take the value of that end: 2 gives what 1 gives, and -1 below
		// gives what 0 gives.
		EXPECT_FLOAT_EQ(GSDeviceVK::GetRCASSharpness(2.0f), 1.0f);
		EXPECT_FLOAT_EQ(GSDeviceVK::GetRCASSharpness(-1.0f), 0.25f);
	}

	TEST(GSDeviceVKUpscaleConstants, UpscaleConstantsCarryScaleOffsetAndTexelSteps)
	{
		// 640 x 448 from (8, 4) of a 656 x 456 texture, to 1280 x 896.
		const GSDeviceVK::FSRConstants c =
			GSDeviceVK::MakeEASUConstants(GSRect{8, 4, 648, 452}, GSSize{656, 456}, GSSize{1280, 896});
		// The constants are held as 32-bit words carrying float bits, so they are reinterpreted
		// here. A plain conversion would turn the word 0x3F000000 into a huge number instead of
		// 0.5.
		const auto f = [&c](int i) { return std::bit_cast<float>(c[i]); };
		// Words 0 and 1 are source size over output size: 640 / 1280 and 448 / 896. They use the
		// rectangle's size, not the 656 x 456 of the texture.
		EXPECT_EQ(f(0), 0.5f);
		EXPECT_EQ(f(1), 0.5f);
		EXPECT_EQ(f(2), 7.75f); // 0.25 - 0.5 + 8
		// The same sum as for x with the top edge: 0.5 * 0.5 - 0.5 + 4 = 3.75. The half texel
		// terms line up pixel centres, and the rectangle's corner moves the result into the
		// texture.
		EXPECT_EQ(f(3), 3.75f);
		// The steps from here on divide by the size of the whole texture, because sampling
		// coordinates run from 0 to 1 over the texture and not over the source rectangle. Dividing
		// by 640 x 448 would make the steps too long.
		EXPECT_EQ(f(4), 1.0f / 656.0f);
		EXPECT_EQ(f(5), 1.0f / 456.0f);
		EXPECT_EQ(f(6), 1.0f / 656.0f);
		EXPECT_EQ(f(7), -1.0f / 456.0f);
		EXPECT_EQ(f(8), -1.0f / 656.0f);
		EXPECT_EQ(f(9), 2.0f / 456.0f);
		EXPECT_EQ(f(10), 1.0f / 656.0f);
		EXPECT_EQ(f(11), 2.0f / 456.0f);
		EXPECT_EQ(f(12), 0.0f);
		EXPECT_EQ(f(13), 4.0f / 456.0f);
		// The two words left over are compared as integers, so they must be zero bit for bit; a
		// float comparison would also accept negative zero.
		EXPECT_EQ(c[14], 0u);
		EXPECT_EQ(c[15], 0u);
	}

	TEST(GSDeviceVKUpscaleConstants, MotionSizesHalveAndQuarterDownToOne)
	{
		// Input size, then the expected half and quarter sizes. Halves and quarters round down but
		// stop at 1: 641 gives 320 and 160, 5 gives 2 and 1, and 3 gives 1 and then 1 where 3 / 4
		// would be 0. A size of 0 could not be used for an image.
		struct Case
		{
			int w, h, w2, h2, w4, h4;
		};
		const Case cases[] = {
			{641, 449, 320, 224, 160, 112},
			{3, 3, 1, 1, 1, 1},
			{1, 1, 1, 1, 1, 1},
			{8, 5, 4, 2, 2, 1},
		};
		for (const Case& c : cases)
		{
			const GSDeviceVK::MotionSizes s = GSDeviceVK::GetMotionSizes(c.w, c.h);
			EXPECT_EQ(s.width, c.w);
			EXPECT_EQ(s.height, c.h);
			EXPECT_EQ(s.half_width, c.w2) << c.w;
			EXPECT_EQ(s.half_height, c.h2) << c.h;
			EXPECT_EQ(s.quarter_width, c.w4) << c.w;
			EXPECT_EQ(s.quarter_height, c.h4) << c.h;
		}
	}

	TEST(GSDeviceVKUpscaleConstants, EnvironmentTextsReadAsDocumented)
	{
		using Env = GSOptions::EnvironmentOptions;
		// A preset is one capital letter counted from A = 1, so D is 4 and O is 15. Lower case, a
		// letter past the accepted range such as Z, and a null pointer all give 0, so a caller
		// cannot tell these apart.
		EXPECT_EQ(Env::ParseDLSSPreset("D"), 4);
		EXPECT_EQ(Env::ParseDLSSPreset("A"), 1);
		EXPECT_EQ(Env::ParseDLSSPreset("O"), 15);
		EXPECT_EQ(Env::ParseDLSSPreset("d"), 0);
		EXPECT_EQ(Env::ParseDLSSPreset("Z"), 0);
		EXPECT_EQ(Env::ParseDLSSPreset(""), 0);
		EXPECT_EQ(Env::ParseDLSSPreset(nullptr), 0);

		// The two switches differ when the variable is absent: motion is on for null, while the
		// FSR debug output below is off. The text "0.5" counts as off, although as a decimal it
		// would not be zero.
		EXPECT_TRUE(Env::ParseDLSSMotion(nullptr));
		EXPECT_TRUE(Env::ParseDLSSMotion("1"));
		EXPECT_FALSE(Env::ParseDLSSMotion("0"));
		EXPECT_FALSE(Env::ParseDLSSMotion("0.5"));

		EXPECT_FALSE(Env::ParseFSRDebug(nullptr));
		EXPECT_TRUE(Env::ParseFSRDebug("1"));
		EXPECT_FALSE(Env::ParseFSRDebug("yes"));

		// The fallback is taken for a null pointer. Text that is no number gives 0 and not the
		// fallback, as "abc" with a fallback of 1 shows.
		EXPECT_EQ(Env::ParseDecimal(nullptr, 1.0f), 1.0f);
		EXPECT_EQ(Env::ParseDecimal("2.5", 1.0f), 2.5f);
		EXPECT_EQ(Env::ParseDecimal("-1", 1.0f), -1.0f);
		EXPECT_EQ(Env::ParseDecimal("abc", 1.0f), 0.0f);
	}

	TEST(GSDeviceVKUpscaleConstants, NGXStandInFailsEveryCallAndNeedsNoExtensions)
	{
		const NGXVulkanInterface& ngx = TestNGX::Unavailable();
		// Both pointers start as a non-null dummy that is never dereferenced, so the null checks
		// at the end prove that the failing calls wrote to them rather than left them alone.
		NVSDK_NGX_Parameter* params = reinterpret_cast<NVSDK_NGX_Parameter*>(1);
		NVSDK_NGX_Handle* handle = reinterpret_cast<NVSDK_NGX_Handle*>(1);
		std::vector<const char*> instance_ext, device_ext;
		// The elements of a braced list are evaluated from left to right, so this calls the whole
		// table once in the order written and keeps the results for one loop of checks.
		const NVSDK_NGX_Result results[] = {
			ngx.init_with_project_id("x", 0, "1.0", "", VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr,
				nullptr, nullptr, NVSDK_NGX_SDK_VERSION),
			ngx.get_capability_parameters(&params),
			ngx.destroy_parameters(nullptr),
			ngx.shutdown1(VK_NULL_HANDLE),
			ngx.create_feature(VK_NULL_HANDLE, NVSDK_NGX_Feature_SuperSampling, nullptr, &handle),
			ngx.evaluate_feature(VK_NULL_HANDLE, nullptr, nullptr, nullptr),
			ngx.release_feature(nullptr),
			ngx.required_instance_extensions(&instance_ext),
			ngx.required_device_extensions(VK_NULL_HANDLE, VK_NULL_HANDLE, &device_ext),
		};
		for (NVSDK_NGX_Result r : results)
		{
			// Failure codes carry 0xBAD in their top 12 bits and the cause in the low 20:
			// 0xBAD00001 masked with 0xFFF00000 leaves 0xBAD00000. The mask check holds whichever
			// cause each call reports.
			EXPECT_EQ(r & 0xFFF00000u, 0xBAD00000u) << std::hex << r;
			EXPECT_TRUE(NVSDK_NGX_FAILED(r));
		}
		EXPECT_EQ(params, nullptr);
		EXPECT_EQ(handle, nullptr);
		EXPECT_TRUE(instance_ext.empty());
		EXPECT_TRUE(device_ext.empty());
		EXPECT_FALSE(NVSDK_NGX_FAILED(NVSDK_NGX_Result_Success));
	}

	// --- Pixels -------------------------------------------------------------------------------------

	// Four quadrants of flat colour split at (sx, sy) of the source rectangle.
	struct Quadrants
	{
		int sx, sy;
		uint32_t colours[4] = {0xFF2040C0u, 0xFFE0C020u, 0xFF10A010u, 0xFF000000u};
		// The index is built from two bits: 1 for the right half and 2 for the lower half. A pixel
		// exactly on the split belongs to the right or lower side, so At(sx, sy) is colours[3].
		uint32_t At(int x, int y) const { return colours[(x >= sx ? 1 : 0) + (y >= sy ? 2 : 0)]; }
	};

	std::unique_ptr<GSTexture> UpMakeTexture(GSDeviceVK* dev, UpType type, UpFormat format, int w, int h)
	{
		return dev->CreateSurface(type, w, h, 1, format);
	}

	// Builds the image row by row in memory and uploads it in one go. The pitch is width * 4, so
	// the texture must have a format of 4 bytes a pixel. A failed upload is a fatal failure, but
	// that returns from this helper alone and the calling test goes on.
	void UpFill(GSTexture* tex, const std::function<uint32_t(int, int)>& pixel)
	{
		std::vector<uint32_t> data(static_cast<size_t>(tex->GetWidth()) * tex->GetHeight());
		for (int y = 0; y < tex->GetHeight(); y++)
			for (int x = 0; x < tex->GetWidth(); x++)
				data[static_cast<size_t>(y) * tex->GetWidth() + x] = pixel(x, y);
		ASSERT_TRUE(tex->Update(tex->GetRect(), data.data(), tex->GetWidth() * 4));
	}

	// Every pixel's bytes (bpp each), rows packed.
	std::vector<uint8_t> UpReadBack(GSDeviceVK* dev, GSTexture* tex, int bpp)
	{
		// Copies the texture into a download texture, flushes so that the copy has been carried
		// out, then maps it and packs the rows. The caller's bpp must match the texture's format,
		// since it sets the row length. Failures give an empty vector.
		const GSRect rc = tex->GetRect();
		std::unique_ptr<GSDownloadTexture> dl = dev->CreateDownloadTexture(tex->GetWidth(), tex->GetHeight(), tex->GetFormat());
		EXPECT_NE(dl, nullptr);
		// The ASSERT macros return without a value and cannot be used in a function that returns
		// one, so the failure is recorded with EXPECT and the function left by hand.
		if (!dl)
			return {};
		dl->CopyFromTexture(rc, tex, rc, 0, true);
		dl->Flush();
		EXPECT_TRUE(dl->Map(rc));
		if (!dl->IsMapped())
			return {};
		const size_t row = static_cast<size_t>(rc.Width()) * bpp;
		std::vector<uint8_t> out(row * rc.Height());
		// Rows are copied one at a time because the mapped pitch may be larger than a packed row.
		// For 128 pixels of 4 bytes the packed row is 512 bytes, whatever the pitch is.
		for (int y = 0; y < rc.Height(); y++)
			std::memcpy(&out[y * row], dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), row);
		dl->Unmap();
		return out;
	}

	std::vector<uint32_t> UpReadBack32(GSDeviceVK* dev, GSTexture* tex)
	{
		const std::vector<uint8_t> bytes = UpReadBack(dev, tex, 4);
		std::vector<uint32_t> out(bytes.size() / 4);
		// An empty read-back stays empty, and the size check in ExpectQuadrantsUpscaled then fails
		// instead of the loop reading past the end.
		if (!out.empty())
			std::memcpy(out.data(), bytes.data(), bytes.size());
		return out;
	}

	// Flat areas keep their colour exactly; the change at each edge of the quadrants lies within two
	// output pixels of the edge, between the colours on either side. Pixels within `frame` of the
	// image's border are not checked (they may see what lies next to the source rectangle).
	void ExpectQuadrantsUpscaled(const std::vector<uint32_t>& pixels, int out_w, int out_h, const Quadrants& q,
		int edge_x, int edge_y, int frame = 0)
	{
		ASSERT_EQ(pixels.size(), static_cast<size_t>(out_w) * out_h);
		// Both loops stop after five mismatches, so an image that is wrong throughout does not
		// flood the log.
		int mismatches = 0;
		for (int y = 0; y < out_h && mismatches < 5; y++)
		{
			for (int x = 0; x < out_w && mismatches < 5; x++)
			{
				if (x < frame || y < frame || x >= out_w - frame || y >= out_h - frame)
					continue;
				const uint32_t p = pixels[static_cast<size_t>(y) * out_w + x];
				// A pixel covers x to x + 1, and it counts as near when either of its sides is
				// within two pixels of the edge. For an edge at 64 that is columns 61 to 66, three
				// on each side.
				const bool near_x = std::abs(x - edge_x) <= 2 || std::abs(x + 1 - edge_x) <= 2;
				const bool near_y = std::abs(y - edge_y) <= 2 || std::abs(y + 1 - edge_y) <= 2;
				// At() only compares against the split, so any coordinate on the right side of it
				// will do: 0 stands for the left or upper half and the split itself for the other
				// half.
				const int qx = (x >= edge_x) ? q.sx : 0;
				const int qy = (y >= edge_y) ? q.sy : 0;
				if (!near_x && !near_y)
				{
					if (p != q.At(qx, qy))
					{
						ADD_FAILURE() << "flat area at (" << x << ", " << y << ") is " << std::hex << p << " not "
									  << q.At(qx, qy);
						mismatches++;
					}
					continue;
				}
				// Near an edge: each channel between the lowest and highest of the four colours.
				for (int ch = 0; ch < 32; ch += 8)
				{
					// The lowest byte of the default colours is 0xC0, 0x20, 0x10 and 0x00, so a
					// value of 0xC1 there is an overshoot. The top byte is 0xFF in all four, so it
					// must stay exactly 0xFF even at an edge.
					uint32_t lo = 255, hi = 0;
					for (uint32_t c : q.colours)
					{
						lo = std::min(lo, (c >> ch) & 0xFFu);
						hi = std::max(hi, (c >> ch) & 0xFFu);
					}
					const uint32_t v = (p >> ch) & 0xFFu;
					if (v < lo || v > hi)
					{
						ADD_FAILURE() << "edge pixel (" << x << ", " << y << ") " << std::hex << p << " overshoots";
						mismatches++;
						// Leaves the channel loop, so that one pixel counts as one mismatch
						// however many of its channels are out of range.
						break;
					}
				}
			}
		}
	}

	// --- FSR on a device shared by the suite --------------------------------------------------------------

	class GSDeviceVKFSRTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			// Nothing is reported from here: the outcome is kept in the statics, and SetUp turns
			// it into a skip or a failure for each test. An empty skip reason means that the setup
			// started.
			s_create_failed = false;
			s_skip_reason = s_setup.Start({.cache_folder = "gsr_vkfsr_cache", .validation = true, .shared_cache = true});
			if (!s_skip_reason.empty())
				return;
			if (!VKTest::CreateGSDevice(&s_device, s_setup.DeviceOptions()))
			{
				s_create_failed = true;
				VKTest::DestroyGSDevice(&s_device);
			}
		}

		static void TearDownTestSuite()
		{
			// The device goes before the setup it was created with. GoogleTest runs this after an
			// early return from SetUpTestSuite too, so the device may be null here.
			VKTest::DestroyGSDevice(&s_device);
			s_setup.Stop();
		}

		void SetUp() override
		{
			if (!s_skip_reason.empty())
				GTEST_SKIP() << s_skip_reason;
			if (s_create_failed)
				FAIL() << "GSDeviceVK::Create failed on the software driver:\n" << VKTest::ReportedErrors();
			// The device is shared, so the count is cleared to keep errors from an earlier test
			// from being charged to this one.
			TestDeviceHost::ResetDebugErrorCount();
		}

		void TearDown() override
		{
			// Submits what the test recorded and waits for it, so that errors the validation layer
			// raises at submission are in the count below and not in the next test's. GoogleTest
			// calls TearDown after a skipped or failed SetUp as well, hence the null checks.
			if (s_device)
				s_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			if (s_device && s_setup.Validation())
			{
				EXPECT_EQ(TestDeviceHost::GetDebugErrorCount(), 0u) << "the validation layer reported errors (see the log)";
			}
		}

		GSDeviceVK* Dev() { return s_device.get(); }

		static inline VKTest::GSDeviceVKSetup s_setup;
		static inline std::unique_ptr<GSDeviceVK> s_device;
		static inline bool s_create_failed = false;
		static inline std::string s_skip_reason;
	};

	// The motion estimate's passes show in the DLSS tests below, in the motion they hand over.
	TEST_F(GSDeviceVKFSRTest, CreateBuildsTheFSRPipelines)
	{
		EXPECT_TRUE(Dev()->HasFSRPipelines());
	}

	struct FSRCase
	{
		// One upscale: `rect` is the part of a texture of size `tex` that is scaled to fill `out`.
		// The name labels failures through SCOPED_TRACE.
		const char* name;
		GSSize tex;
		GSRect rect;
		GSSize out;
		int frame; // output pixels along the border that may see past the source rectangle
	};

	TEST_F(GSDeviceVKFSRTest, UpscaleKeepsFlatAreasAndEdges)
	{
		// All rectangles are 64 x 48, so the quadrants split at (32, 24). The first two cases
		// share the output size 128 x 96 and the third changes it, which is what the check of the
		// intermediate image relies on; reordering the cases changes what it covers.
		const FSRCase cases[] = {
			{"whole texture, 2x", {64, 48}, {0, 0, 64, 48}, {128, 96}, 0},
			// The source rectangle's offset reaches the shader: the border around it shows at most in
			// the output pixels within one source texel of the rectangle's border, whose kernels
			// reach past it.
			{"rectangle inside a border, 2x", {72, 56}, {4, 6, 68, 54}, {128, 96}, 2},
			{"rectangle inside a border, 3x", {72, 56}, {4, 6, 68, 54}, {192, 144}, 3},
		};
		// No output size yet on this device.
		GSSize previous_out = {};
		for (const FSRCase& c : cases)
		{
			SCOPED_TRACE(c.name);
			std::unique_ptr<GSTexture> src = UpMakeTexture(Dev(), UpType::RenderTarget, UpFormat::Color, c.tex.width, c.tex.height);
			std::unique_ptr<GSTexture> dst = UpMakeTexture(Dev(), UpType::RWTexture, UpFormat::Color, c.out.width, c.out.height);
			ASSERT_TRUE(src && dst);
			Quadrants q;
			q.sx = c.rect.Width() / 2;
			q.sy = c.rect.Height() / 2;
			// The border is filled with 0xFFFF00FF, whose 0xFF in two of the colour channels is
			// above the quadrants' highest values there, 0xC0 and 0xE0. Border colour leaking
			// further in than `frame` pixels is therefore caught.
			UpFill(src.get(), [&](int x, int y) {
				const int rx = x - c.rect.left;
				const int ry = y - c.rect.top;
				if (rx < 0 || ry < 0 || x >= c.rect.right || y >= c.rect.bottom)
					return 0xFFFF00FFu; // border
				return q.At(rx, ry);
			});

			// The watch starts after both textures exist, so they are not in its list. It is held
			// in an optional so that it can be ended before the read-back, which makes resources
			// of its own.
			std::optional<VKTest::VKCommandWatch> watch(std::in_place);
			// The return value tells which upscaler ran, 1 for FSR and 2 for DLSS, and need not
			// equal the mode asked for. The 0.5 is the sharpness setting of 50 already multiplied
			// by 0.01.
			EXPECT_EQ(Dev()->DoQelUpscale(src.get(), c.rect, dst.get(), 1, 0.5f), 1);
			// The intermediate image follows the output's size: made again only when that changes.
			const std::vector<VKTest::WatchedImage> created = watch->Seen().images_created;
			watch.reset();
			const VKTest::WatchedImage intermediate = {static_cast<uint32_t>(c.out.width),
				static_cast<uint32_t>(c.out.height), Dev()->LookupNativeFormat(UpFormat::Color)};
			// previous_out starts as 0 x 0, so the first case expects one new image, the second
			// none because 128 x 96 is kept, and the third one of 192 x 144.
			if (c.out == previous_out)
				EXPECT_EQ(created, std::vector<VKTest::WatchedImage>{});
			else
				EXPECT_EQ(created, std::vector<VKTest::WatchedImage>{intermediate});
			previous_out = c.out;
			EXPECT_EQ(static_cast<GSTextureVK*>(dst.get())->GetLayout(), GSTextureVK::Layout::ShaderRead);

			const std::vector<uint32_t> pixels = UpReadBack32(Dev(), dst.get());
			// One factor serves both directions, as the cases scale evenly: 192 / 64 = 3 puts the
			// edges at 32 * 3 = 96 and 24 * 3 = 72.
			const int scale = c.out.width / c.rect.Width();
			ExpectQuadrantsUpscaled(pixels, c.out.width, c.out.height, q, q.sx * scale, q.sy * scale, c.frame);
		}
	}

	// --- DLSS through NGX stand-ins, a device per test ------------------------------------------------------

	// What the succeeding stand-in saw.
	struct NGXRecord
	{
		// Counts of calls, with failed creations included in `creates`. Comparing creates with
		// releases shows whether features are given back.
		int inits = 0, shutdowns = 0, parameters_destroyed = 0, creates = 0, releases = 0, evaluates = 0;
		// Set by a test to make feature creation fail with 0xBAD00005 and a null handle, until it
		// is cleared again.
		bool fail_create = false;
		std::string project_id, engine_version;
		uint32_t sdk_version = 0;
		std::vector<NVSDK_NGX_Parameter> created_with; // copies at creation
		struct Evaluation
		{
			// The resources are copied by value, because the parameters hold pointers that need
			// not outlive the evaluation call.
			NVSDK_NGX_Resource_VK color, output, depth, motion;
			bool has_bias = false;
			// -1 marks that no reset value was read, which keeps a missing parameter apart from a
			// real 0 or 1.
			int32_t reset = -1;
			uint32_t color_base_x = 0, color_base_y = 0, render_w = 0, render_h = 0;
		};
		std::vector<Evaluation> evaluations;
		// When set, each evaluation copies the motion vectors it is handed here, as DLSS would read
		// them (tightly packed, 8 bytes a pixel).
		VkBuffer motion_copy = VK_NULL_HANDLE;
		VkDeviceSize motion_copy_size = 0;
	};
	NGXRecord g_ngx;

	// Records a copy of a shader-read image into the motion copy buffer on the evaluation's command
	// buffer, leaving the image as it was found.
	void CopyMotionVectors(VkCommandBuffer cmd, const NVSDK_NGX_Resource_VK& mv)
	{
		// The copy needs 8 bytes a pixel, so a 64 x 48 image takes 24576 bytes. Larger vectors
		// than the buffer was made for are refused here instead of being written past its end.
		if (g_ngx.motion_copy == VK_NULL_HANDLE || VkDeviceSize{mv.width} * mv.height * 8 > g_ngx.motion_copy_size)
		{
			ADD_FAILURE() << "no room for the motion vectors";
			return;
		}
		VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
		// The estimate's shader writes must be finished and visible before the transfer reads
		// them. The barrier waits for all earlier commands, so it does not depend on which stage
		// wrote the image.
		barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
		barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
		barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
		barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
		barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		barrier.image = mv.image;
		barrier.subresourceRange = {mv.aspect, mv.mip_level, 1, mv.array_layer, 1};
		vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
			0, nullptr, 1, &barrier);
		// Row length and image height stay zero, which in Vulkan means tightly packed rows. The
		// reading code relies on this when it finds a pixel at (y * width + x) * 8.
		VkBufferImageCopy region = {};
		region.imageSubresource = {mv.aspect, mv.mip_level, mv.array_layer, 1};
		region.imageExtent = {mv.width, mv.height, 1};
		vkCmdCopyImageToBuffer(cmd, mv.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_ngx.motion_copy, 1, &region);
		// The swap turns the same barrier round and puts the image back into the shader-read
		// layout. The device knows nothing of this copy, so leaving another layout behind would
		// break its next use of the image.
		std::swap(barrier.oldLayout, barrier.newLayout);
		barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
		barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
		vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
			0, nullptr, 1, &barrier);
	}

	// A host buffer the succeeding stand-in copies the motion vectors it is handed into while the
	// object lives.
	class ScopedMotionCopy
	{
	public:
		// Creates the buffer and announces it in g_ngx, which makes the following evaluations
		// record copies into it. The width is widened to VkDeviceSize before multiplying so that
		// the product cannot overflow 32 bits. One object at a time: a second would take over the
		// global.
		ScopedMotionCopy(GSDeviceVK* dev, uint32_t width, uint32_t height)
			: m_dev(dev)
			, m_size(VkDeviceSize{width} * height * 8)
		{
			VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
			bci.size = m_size;
			bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
			VKAllocationCreateInfo aci;
			aci.usage = VKMemoryUsage::GPUToCPU;
			// The memory stays mapped for the object's life, and Read() uses that pointer
			// directly.
			aci.mapped = true;
			EXPECT_EQ(dev->GetAllocator().CreateBuffer(bci, aci, &m_buffer, &m_allocation), VK_SUCCESS);
			g_ngx.motion_copy = m_buffer;
			// If creation failed the handle is still null, so evaluations skip the copy and Read()
			// returns an empty vector.
			g_ngx.motion_copy_size = m_buffer ? m_size : 0;
		}
		~ScopedMotionCopy()
		{
			// The globals are cleared first so that no later evaluation records a copy into a
			// buffer that is going away.
			g_ngx.motion_copy = VK_NULL_HANDLE;
			g_ngx.motion_copy_size = 0;
			if (m_buffer != VK_NULL_HANDLE)
			{
				// Copies already recorded still refer to the buffer, so they are submitted and
				// waited for before it is destroyed. The device must therefore outlive this
				// object.
				m_dev->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
				m_dev->GetAllocator().DestroyBuffer(m_buffer, m_allocation);
			}
		}
		ScopedMotionCopy(const ScopedMotionCopy&) = delete;
		ScopedMotionCopy& operator=(const ScopedMotionCopy&) = delete;

		// What the last evaluation was handed, once the recorded work has run.
		std::vector<uint8_t> Read()
		{
			if (m_buffer == VK_NULL_HANDLE)
				return {};
			// The copy is only recorded until this submits it and waits. The invalidate then makes
			// the GPU's writes visible to the CPU where the memory is not coherent. Each
			// evaluation writes to the start of the buffer, so the last one is what remains.
			m_dev->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
			m_dev->GetAllocator().Invalidate(m_allocation, 0, m_size);
			const uint8_t* p = static_cast<const uint8_t*>(m_allocation->mapped);
			return std::vector<uint8_t>(p, p + m_size);
		}

	private:
		GSDeviceVK* m_dev;
		VkDeviceSize m_size;
		VkBuffer m_buffer = VK_NULL_HANDLE;
		VKAllocation* m_allocation = nullptr;
	};

	const NGXVulkanInterface& SucceedingNGX()
	{
		// The entries are matched to the interface's fields by position: init, get parameters,
		// destroy parameters, shutdown, create, evaluate, release, and the two extension queries.
		// A new entry must keep that order.
		static const NGXVulkanInterface table = {
			[](const char* project_id, int, const char* engine_version, const char*, VkInstance instance,
				VkPhysicalDevice physical, VkDevice device, PFN_vkGetInstanceProcAddr gipa, PFN_vkGetDeviceProcAddr gdpa,
				const void*, uint32_t sdk_version) -> NVSDK_NGX_Result {
				g_ngx.inits++;
				g_ngx.project_id = project_id;
				g_ngx.engine_version = engine_version;
				g_ngx.sdk_version = sdk_version;
				EXPECT_NE(instance, VK_NULL_HANDLE);
				EXPECT_NE(physical, VK_NULL_HANDLE);
				EXPECT_NE(device, VK_NULL_HANDLE);
				EXPECT_NE(gipa, nullptr);
				EXPECT_NE(gdpa, nullptr);
				return NVSDK_NGX_Result_Success;
			},
			[](NVSDK_NGX_Parameter** params) -> NVSDK_NGX_Result {
				*params = new NVSDK_NGX_Parameter();
				(*params)->Set("SuperSampling.Available", int32_t{1});
				return NVSDK_NGX_Result_Success;
			},
			[](NVSDK_NGX_Parameter* params) -> NVSDK_NGX_Result {
				// The parameter object was allocated by the entry above and belongs to the caller
				// until it is handed back here. The count shows that this happened.
				g_ngx.parameters_destroyed++;
				delete params;
				return NVSDK_NGX_Result_Success;
			},
			[](VkDevice) -> NVSDK_NGX_Result {
				g_ngx.shutdowns++;
				return NVSDK_NGX_Result_Success;
			},
			[](VkCommandBuffer cmd, int feature, NVSDK_NGX_Parameter* params, NVSDK_NGX_Handle** handle) -> NVSDK_NGX_Result {
				g_ngx.creates++;
				EXPECT_NE(cmd, VK_NULL_HANDLE);
				EXPECT_EQ(feature, NVSDK_NGX_Feature_SuperSampling);
				// Stored as a copy, since the caller may change the same object for later
				// evaluations. It is taken before the failure branch, so failed attempts are kept
				// too.
				g_ngx.created_with.push_back(*params);
				if (g_ngx.fail_create)
				{
					*handle = nullptr;
					return 0xBAD00005u;
				}
				*handle = new NVSDK_NGX_Handle{static_cast<uint32_t>(g_ngx.creates)};
				// The handle is allocated here and freed by the release entry, so every successful
				// creation needs one release.
				return NVSDK_NGX_Result_Success;
			},
			[](VkCommandBuffer cmd, const NVSDK_NGX_Handle* handle, const NVSDK_NGX_Parameter* params, void*) -> NVSDK_NGX_Result {
				g_ngx.evaluates++;
				EXPECT_NE(handle, nullptr);
				NGXRecord::Evaluation e;
				const NVSDK_NGX_Resource_VK* r = nullptr;
				// Get is tested before `r`, so a key that is missing does not pick up the pointer
				// left over from the key before it.
				if (params->Get("Color", &r) && r)
					e.color = *r;
				if (params->Get("Output", &r) && r)
					e.output = *r;
				if (params->Get("Depth", &r) && r)
					e.depth = *r;
				if (params->Get("MotionVectors", &r) && r)
				{
					e.motion = *r;
					// The copy goes into the command buffer DLSS would record into, so it sees the
					// vectors in the state and at the moment they are handed over.
					if (g_ngx.motion_copy != VK_NULL_HANDLE)
						CopyMotionVectors(cmd, *r);
				}
				// A missing mask and a mask set to null both count as no bias.
				e.has_bias = params->Get("DLSS.Input.Bias.Current.Color.Mask", &r) && r;
				params->Get("Reset", &e.reset);
				params->Get("DLSS.Input.Color.Subrect.Base.X", &e.color_base_x);
				params->Get("DLSS.Input.Color.Subrect.Base.Y", &e.color_base_y);
				params->Get("DLSS.Render.Subrect.Dimensions.Width", &e.render_w);
				params->Get("DLSS.Render.Subrect.Dimensions.Height", &e.render_h);
				g_ngx.evaluations.push_back(e);
				return NVSDK_NGX_Result_Success;
			},
			[](NVSDK_NGX_Handle* handle) -> NVSDK_NGX_Result {
				g_ngx.releases++;
				delete handle;
				return NVSDK_NGX_Result_Success;
			},
			[](std::vector<const char*>*) -> NVSDK_NGX_Result { return NVSDK_NGX_Result_Success; },
			[](VkInstance, VkPhysicalDevice, std::vector<const char*>*) -> NVSDK_NGX_Result {
				return NVSDK_NGX_Result_Success;
			},
		};
		return table;
	}

	// The platform's table (every call fails), with the shutdowns the device asks for counted.
	const NGXVulkanInterface& CountingUnavailableNGX()
	{
		static const NGXVulkanInterface table = [] {
			// Starts from a copy of the failing table and swaps one entry, which counts and then
			// passes the call on, so the device still gets the platform's own failure code.
			NGXVulkanInterface t = TestNGX::Unavailable();
			t.shutdown1 = [](VkDevice device) -> NVSDK_NGX_Result {
				g_ngx.shutdowns++;
				return TestNGX::Unavailable().shutdown1(device);
			};
			return t;
		}();
		return table;
	}

	template <typename T>
	T ParamOr(const NVSDK_NGX_Parameter& p, const char* key, T fallback)
	{
		// The result of Get is ignored: the value starts as the fallback and is returned unchanged
		// if Get writes nothing. T must be the type the parameter is read as, which is why the
		// calls name it.
		T value = fallback;
		p.Get(key, &value);
		return value;
	}

	class GSDeviceVKDLSSTest : public VKTest::GSDeviceVKFixture
	{
	protected:
		// The device is not created in SetUp, because each test must first choose its NGX table
		// with TestNGX::Use and only then call RequireDevice.
		GSDeviceVKDLSSTest()
			: GSDeviceVKFixture({.setup = {.cache_folder = "gsr_vkdlss_cache", .validation = true, .shared_cache = true},
				  .create_in_setup = false, .expect_no_validation_errors = true})
		{
		}

		void SetUp() override
		{
			// Cleared before the base class sets up, so the counts start at zero for everything
			// this test does. A test that sets fail_create must do so in its body, after this.
			g_ngx = NGXRecord();
			GSDeviceVKFixture::SetUp();
			// The outcome is static and would outlive the device. Without forgetting it, messages
			// that are given once could be missing because an earlier test already caused them.
			GSDevice::ForgetUpscalerOutcome();
		}

		void TearDown() override
		{
			// The base class finishes first, so that NGX calls made while a device goes down still
			// reach the table the test chose.
			GSDeviceVKFixture::TearDown();
			TestNGX::Use(nullptr);
		}

		// A source of w x h filled with `pixel` and a read-write output of ow x oh.
		void MakeImages(int w, int h, int ow, int oh, const std::function<uint32_t(int, int)>& pixel)
		{
			m_src = UpMakeTexture(m_device.get(), UpType::RenderTarget, UpFormat::Color, w, h);
			m_dst = UpMakeTexture(m_device.get(), UpType::RWTexture, UpFormat::Color, ow, oh);
			ASSERT_TRUE(m_src && m_dst);
			UpFill(m_src.get(), pixel);
		}

		void FreeImages()
		{
			// The textures belong to the device, so tests that destroy it themselves call this
			// first.
			m_src.reset();
			m_dst.reset();
		}

		std::unique_ptr<GSTexture> m_src;
		std::unique_ptr<GSTexture> m_dst;
	};

	TEST_F(GSDeviceVKDLSSTest, WithoutNGXTheFirstFrameSaysSoAndEveryFrameUsesFSR)
	{
		TestNGX::Use(&CountingUnavailableNGX());
		RequireDevice();
		if (HasFatalFailure())
			return;
		MakeImages(64, 48, 128, 96, [](int x, int) { return x < 32 ? 0xFF000000u : 0xFFFFFFFFu; });
		TestLogCapture log;
		for (int frame = 0; frame < 3; frame++)
			EXPECT_EQ(m_device->DoQelUpscale(m_src.get(), GSRect{0, 0, 64, 48}, m_dst.get(), 2, 0.5f), 1) << frame;
		const std::string text = log.Text();
		const std::string error = "(Tessaloom) DLSS: NGX init failed (0xBAD00001). Using FSR instead.";
		EXPECT_NE(text.find(error), std::string::npos) << text;
		// The first and the last match are the same, so the message appears exactly once over the
		// three frames.
		EXPECT_EQ(text.find(error), text.rfind(error)) << text;
		// DLSS never became available: the device does not shut NGX down.
		FreeImages();
		DestroyDevice();
		EXPECT_EQ(g_ngx.shutdowns, 0);
	}

	TEST_F(GSDeviceVKDLSSTest, EvaluationGetsItsParametersAndStillFramesGiveNoMotion)
	{
		TestNGX::Use(&SucceedingNGX());
		RequireDevice();
		if (HasFatalFailure())
			return;
		MakeImages(64, 48, 128, 96, [](int x, int y) { return ((x / 8 + y / 8) & 1) ? 0xFFFFFFFFu : 0xFF204060u; });

		TestLogCapture log;
		const GSRect rect{0, 0, 64, 48};
		// Held in an optional so that the buffer can be dropped in the middle of the test, before
		// the step runs at a size that would not fit into it.
		std::optional<ScopedMotionCopy> motion_copy(std::in_place, m_device.get(), 64, 48);
		// Two frames are needed: the first has nothing to compare with, and the second gives the
		// estimate a previous image.
		EXPECT_EQ(m_device->DoQelUpscale(m_src.get(), rect, m_dst.get(), 2, 0.5f), 2);
		EXPECT_EQ(m_device->DoQelUpscale(m_src.get(), rect, m_dst.get(), 2, 0.5f), 2);
		EXPECT_TRUE(log.Contains("(Tessaloom) DLSS ready (NGX initialised).")) << log.Text();
		EXPECT_TRUE(log.Contains("(Tessaloom) DLSS depth: none")) << log.Text();
		EXPECT_EQ(g_ngx.inits, 1);
		// 36 characters is the length of a UUID written as text with its hyphens.
		EXPECT_EQ(g_ngx.project_id.size(), 36u);
		EXPECT_EQ(g_ngx.engine_version, "1.0");
		EXPECT_EQ(g_ngx.sdk_version, 0x15u);

		// One feature for the sizes.
		ASSERT_EQ(g_ngx.creates, 1);
		// This reference is valid until the next creation, when push_back may move the vector's
		// elements. The second feature is therefore read by its index further down.
		const NVSDK_NGX_Parameter& created = g_ngx.created_with[0];
		EXPECT_EQ(ParamOr<uint32_t>(created, "Width", 0), 64u);
		EXPECT_EQ(ParamOr<uint32_t>(created, "Height", 0), 48u);
		EXPECT_EQ(ParamOr<uint32_t>(created, "OutWidth", 0), 128u);
		EXPECT_EQ(ParamOr<uint32_t>(created, "OutHeight", 0), 96u);
		EXPECT_EQ(ParamOr<uint32_t>(created, "PerfQualityValue", 0), 2u);
		EXPECT_EQ(ParamOr<int32_t>(created, "DLSS.Feature.Create.Flags", 0), 74);
		EXPECT_EQ(ParamOr<int32_t>(created, "DLSS.Enable.Output.Subrects", -1), 0);
		EXPECT_EQ(ParamOr<uint32_t>(created, "CreationNodeMask", 0), 1u);
		EXPECT_EQ(ParamOr<uint32_t>(created, "VisibilityNodeMask", 0), 1u);
		EXPECT_TRUE(created.Has("DLSS.Hint.Render.Preset.Quality"));

		// Two evaluations: the first resets the history (no motion yet), the second has it.
		ASSERT_EQ(g_ngx.evaluations.size(), 2u);
		for (const NGXRecord::Evaluation& e : g_ngx.evaluations)
		{
			EXPECT_EQ(e.color.width, 64u);
			EXPECT_EQ(e.color.height, 48u);
			EXPECT_FALSE(e.color.read_write);
			EXPECT_EQ(e.output.width, 128u);
			EXPECT_EQ(e.output.height, 96u);
			EXPECT_TRUE(e.output.read_write);
			EXPECT_EQ(e.depth.width, 64u);
			EXPECT_EQ(e.depth.aspect, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT)); // zero depth
			EXPECT_EQ(e.motion.width, 64u);
			EXPECT_EQ(e.motion.height, 48u);
			EXPECT_EQ(e.render_w, 64u);
			EXPECT_EQ(e.render_h, 48u);
		}
		// The bias mask goes with the history: the first frame asks for a reset and hands over no
		// mask, and the second keeps the history and has one.
		EXPECT_EQ(g_ngx.evaluations[0].reset, 1);
		EXPECT_FALSE(g_ngx.evaluations[0].has_bias);
		EXPECT_EQ(g_ngx.evaluations[1].reset, 0);
		EXPECT_TRUE(g_ngx.evaluations[1].has_bias);

		// Two identical frames: no motion anywhere.
		EXPECT_EQ(g_ngx.evaluations.back().motion.format, m_device->LookupNativeFormat(UpFormat::ColorHDR));
		const std::vector<uint8_t> motion = motion_copy->Read();
		motion_copy.reset();
		ASSERT_EQ(motion.size(), 64u * 48u * 8u);
		size_t moving = 0;
		for (size_t i = 0; i < motion.size(); i += 8)
		{
			uint32_t xy;
			std::memcpy(&xy, &motion[i], 4);
			// The first four bytes of a pixel are two half floats, x and y. The mask drops both
			// sign bits, so 0x8000 (-0) becomes 0, while 0x3C00 (1.0) stays non-zero and counts as
			// moving.
			moving += (xy & 0x7FFF7FFFu) != 0; // +0 and -0 both count as still
		}
		EXPECT_EQ(moving, 0u);

		// New sizes: the old feature goes and a new one is made; a sub-rectangle reaches the parameters.
		MakeImages(641, 449, 700, 500, [](int, int) { return 0xFF808080u; });
		// Started after MakeImages, so the test's own 641 x 449 source and 700 x 500 output are
		// not among the images counted.
		std::optional<VKTest::VKCommandWatch> watch(std::in_place);
		EXPECT_EQ(m_device->DoQelUpscale(m_src.get(), GSRect{0, 0, 641, 449}, m_dst.get(), 2, 0.5f), 2);
		const std::vector<VKTest::WatchedImage> images = watch->Seen().images_created;
		watch.reset();
		EXPECT_EQ(g_ngx.releases, 1);
		ASSERT_EQ(g_ngx.creates, 2);
		EXPECT_EQ(ParamOr<uint32_t>(g_ngx.created_with[1], "Width", 0), 641u);
		EXPECT_EQ(ParamOr<uint32_t>(g_ngx.created_with[1], "OutHeight", 0), 500u);
		// The images follow the new size: the motion vectors and the zero depth DLSS is handed, and
		// the motion estimate's work images (two half-size and two quarter-size pyramid levels, their
		// vectors, and the bias mask at full size).
		const auto made = [&](uint32_t w, uint32_t h, UpFormat format) {
			// Counts exact matches of width, height and native format, so an image of the right
			// size in another format is not counted.
			return std::count(images.begin(), images.end(),
				VKTest::WatchedImage{w, h, m_device->LookupNativeFormat(format)});
		};
		// The sizes come from GetMotionSizes for 641 x 449: 320 x 224 and 160 x 112. The estimate
		// compares two frames, so there are two images at each level.
		EXPECT_EQ(made(320, 224, UpFormat::DepthColor), 2);
		EXPECT_EQ(made(160, 112, UpFormat::DepthColor), 2);
		EXPECT_EQ(made(320, 224, UpFormat::ColorHDR), 1);
		EXPECT_EQ(made(160, 112, UpFormat::ColorHDR), 1);
		EXPECT_EQ(made(641, 449, UpFormat::ColorHDR), 1);
		// The two full-size images in this format are the zero depth and the bias mask; the one in
		// the ColorHDR format above holds the motion vectors.
		EXPECT_EQ(made(641, 449, UpFormat::DepthColor), 2);
		EXPECT_EQ(g_ngx.evaluations.back().reset, 1); // the history started again

		// The recorded work still uses the textures, so it is run to its end before they are freed
		// and the device destroyed.
		m_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
		FreeImages();
		DestroyDevice();
		// One release came from the change of size and one from the device going down, which
		// matches the two creations.
		EXPECT_EQ(g_ngx.releases, 2);
		EXPECT_EQ(g_ngx.parameters_destroyed, 1);
		EXPECT_EQ(g_ngx.shutdowns, 1);
	}

	// Widens a half float. The sign moves from bit 15 to 31, the exponent gains 127 - 15 = 112 and
	// the mantissa moves up by 23 - 10 = 13 bits. For 0xC800 the exponent is 18, which becomes
	// 130, and the result is -8. With exponent 0 the value is the mantissa times 2 to the power of
	// -24, which also covers both zeros.
	float UpHalfToFloat(uint16_t h)
	{
		const uint32_t sign = (h & 0x8000u) << 16;
		const uint32_t exponent = (h >> 10) & 0x1Fu;
		const uint32_t mantissa = h & 0x3FFu;
		if (exponent == 0)
			return (sign ? -1.0f : 1.0f) * static_cast<float>(mantissa) * (1.0f / 16777216.0f);
		return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
	}

	// A noise pattern without repeats over the sizes used here.
	uint32_t UpNoise(int x, int y)
	{
		// The coordinates are cast to unsigned, so a negative x wraps in a defined way. The
		// shifted image needs this, as it asks for x - 8 from column 0 on. The shifts and the
		// multiplication spread each coordinate over all bits, so neighbouring pixels do not look
		// alike and a block matches in one place.
		uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
		h ^= h >> 13;
		h *= 0xC2B2AE3Du;
		h ^= h >> 16;
		return 0xFF000000u | (h & 0x00FFFFFFu);
	}

	TEST_F(GSDeviceVKDLSSTest, AnImageMovedSidewaysGivesMotionBackToWhereItWas)
	{
		TestNGX::Use(&SucceedingNGX());
		RequireDevice();
		if (HasFatalFailure())
			return;
		MakeImages(64, 64, 128, 128, [](int x, int y) { return UpNoise(x, y); });
		std::unique_ptr<GSTexture> moved = UpMakeTexture(m_device.get(), UpType::RenderTarget, UpFormat::Color, 64, 64);
		ASSERT_NE(moved, nullptr);
		// Pixel x of this image holds what the first image had at x - 8, so the motion that leads
		// back to the earlier position is (-8, 0).
		UpFill(moved.get(), [](int x, int y) { return UpNoise(x - 8, y); }); // 8 pixels to the right

		const GSRect rect{0, 0, 64, 64};
		std::optional<ScopedMotionCopy> motion_copy(std::in_place, m_device.get(), 64, 64);
		ASSERT_EQ(m_device->DoQelUpscale(m_src.get(), rect, m_dst.get(), 2, 0.5f), 2);
		ASSERT_EQ(m_device->DoQelUpscale(moved.get(), rect, m_dst.get(), 2, 0.5f), 2);
		ASSERT_EQ(g_ngx.evaluations.size(), 2u);
		EXPECT_EQ(g_ngx.evaluations[1].reset, 0);

		const std::vector<uint8_t> motion = motion_copy->Read();
		motion_copy.reset();
		ASSERT_EQ(motion.size(), 64u * 64u * 8u);
		int bad = 0;
		// Only the middle is checked. The leftmost 8 columns show content that the first image
		// does not have, and blocks near the border may take in such pixels.
		for (int y = 16; y < 48 && bad < 5; y++)
		{
			for (int x = 16; x < 48 && bad < 5; x++)
			{
				uint16_t h[2];
				std::memcpy(h, &motion[(static_cast<size_t>(y) * 64 + x) * 8], sizeof(h));
				const float mx = UpHalfToFloat(h[0]);
				const float my = UpHalfToFloat(h[1]);
				// Up to one pixel of error is allowed in each direction, so x may lie from -9 to
				// -7 and y from -1 to 1.
				if (std::abs(mx + 8.0f) > 1.0f || std::abs(my) > 1.0f)
				{
					ADD_FAILURE() << "motion at (" << x << ", " << y << ") is (" << mx << ", " << my << ")";
					bad++;
				}
			}
		}
		m_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
		moved.reset();
		FreeImages();
	}

	TEST_F(GSDeviceVKDLSSTest, AFeatureThatCannotBeMadeIsNotRetriedForTheSameSizes)
	{
		TestNGX::Use(&SucceedingNGX());
		// Set after the fixture has cleared the record and before the first upscale, which is when
		// the feature is created.
		g_ngx.fail_create = true;
		RequireDevice();
		if (HasFatalFailure())
			return;
		MakeImages(64, 48, 128, 96, [](int, int) { return 0xFF408020u; });

		TestLogCapture log;
		const GSRect rect{0, 0, 64, 48};
		for (int frame = 0; frame < 3; frame++)
			EXPECT_EQ(m_device->DoQelUpscale(m_src.get(), rect, m_dst.get(), 2, 0.5f), 1) << frame;
		// Three frames gave one attempt: the failure is remembered for the sizes, so creation is
		// not repeated and logged on every frame.
		EXPECT_EQ(g_ngx.creates, 1);
		EXPECT_TRUE(log.Contains("(Tessaloom) DLSS feature 64x48 -> 128x96 failed (0xBAD00005)")) << log.Text();
		EXPECT_EQ(g_ngx.evaluates, 0) << "evaluated without a feature";

		// Other sizes are tried; once it can be made, DLSS takes over.
		EXPECT_EQ(m_device->DoQelUpscale(m_src.get(), GSRect{0, 0, 32, 48}, m_dst.get(), 2, 0.5f), 1);
		// The source is now 32 x 48, which counts as new sizes and is tried once, although the
		// output has not changed.
		EXPECT_EQ(g_ngx.creates, 2);
		g_ngx.fail_create = false;
		// 64 x 48 failed before, but 32 x 48 has failed since, and going back counts as a change
		// of size. The feature is therefore tried again and this time made.
		EXPECT_EQ(m_device->DoQelUpscale(m_src.get(), rect, m_dst.get(), 2, 0.5f), 2);
		EXPECT_EQ(g_ngx.creates, 3);
		EXPECT_EQ(g_ngx.evaluates, 1);
		m_device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
		FreeImages();
		// The feature made last is the one the device holds until it goes.
		DestroyDevice();
		// Three creations but one release: the two failed ones gave null handles, and there was
		// nothing to release for them.
		EXPECT_EQ(g_ngx.releases, 1);
	}

} // namespace

#include <X11/Xlib.h>

namespace
{
	// --- The step on a window -------------------------------------------------------------------------

	class GSDeviceVKUpscaleWindowTest : public VKTest::GSDeviceVKFixture
	{
	protected:
		GSDeviceVKUpscaleWindowTest()
			: GSDeviceVKFixture({.setup = {.cache_folder = "gsr_vkupwin_cache", .validation = true, .shared_cache = true},
				  .expect_no_validation_errors = true})
		{
		}
	};

	TEST_F(GSDeviceVKUpscaleWindowTest, FramesShownLargerAreUpscaledWithFSR)
	{
		// A machine without Xvfb skips the test, whereas an Xvfb that is there but does not start
		// fails it.
		const std::optional<std::string> xvfb = TestXServer::FindXvfb();
		if (!xvfb)
			GTEST_SKIP() << "Xvfb is not installed";
		TestXServer server;
		const std::string display_name = server.Start(*xvfb);
		ASSERT_FALSE(display_name.empty());

		Display* display = XOpenDisplay(display_name.c_str());
		ASSERT_NE(display, nullptr);
		constexpr int WIN_W = 1280, WIN_H = 960;
		const ::Window window =
			XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, WIN_W, WIN_H, 0, 0, BlackPixel(display, 0));
		XMapWindow(display, window);
		// Waits until the server has handled the requests to create and map the window, so that it
		// exists when the device makes a surface on it.
		XSync(display, False);

		WindowInfo wi;
		wi.type = WindowInfo::Type::X11;
		wi.display_connection = display;
		wi.window_handle = reinterpret_cast<void*>(window);
		wi.surface_width = WIN_W;
		wi.surface_height = WIN_H;
		// Must be set before RequireDevice, as the device takes its window from here when it is
		// created.
		VKTestSupport::g_window = wi;

		// The body runs in a lambda because a failed ASSERT returns from the enclosing function.
		// This way it leaves the lambda only, and the device, window and display below are still
		// cleaned up.
		[&] {
			RequireDevice();
			if (HasFatalFailure())
				return;
			GSDeviceVK& dev = *m_device;
			ASSERT_TRUE(dev.HasSurface());

			std::unique_ptr<GSTexture> frame = dev.CreateSurface(UpType::RenderTarget, 640, 448, 1, UpFormat::Color);
			ASSERT_NE(frame, nullptr);
			Quadrants q;
			q.sx = 320;
			q.sy = 224;
			UpFill(frame.get(), [&](int x, int y) { return q.At(x, y); });

			// Presents `frames` frames of the image in `draw_rect` with the upscaler in `mode`.
			GSTexture* shown = nullptr;
			auto present = [&](int mode, const GSRectF& draw_rect, int frames) {
				for (int i = 0; i < frames; i++)
				{
					// ApplyQelUpscaler may replace the texture, the rectangle and the coordinates.
					// They are set afresh for each frame, so that the upscaler is given the
					// original and not its own last output.
					GSTexture* tex = frame.get();
					GSRect rect{0, 0, 640, 448};
					GSRectF uv{0, 0, 1, 1};
					dev.ApplyQelUpscaler(tex, rect, uv, draw_rect, mode, 50.0f, nullptr);
					// Keeps the texture that is really presented: the upscaler's output, or the
					// frame itself when nothing was scaled.
					shown = tex;
					ASSERT_EQ(dev.BeginPresent(false), GSDevice::PresentResult::OK);
					dev.PresentRect(tex, uv, nullptr, draw_rect, DisplayShader::COPY, 0.0f, true);
					dev.EndPresent();
				}
			};

			// 1280 x 896 in the middle of a 1280 x 960 window, with 32 rows free above and below.
			// It is exactly twice the image's 640 x 448.
			const GSRectF larger{0, 32, 1280, 928};
			{
				// Both kinds of message are given once, so what earlier tests left behind is
				// forgotten to make them appear in this log.
				GSDevice::ForgetUpscalerOutcome();
				GSDeviceVK::ForgetUpscalePassLog();
				TestLogCapture log;
				present(1, larger, 3);
				// A fatal failure inside `present` returns from that lambda alone, so it has to be
				// asked for here.
				if (HasFatalFailure())
					return;
				const std::string text = log.Text();
				const std::string line = "(Tessaloom) upscaler: AMD FSR 1 (640x448 -> 1280x896)";
				EXPECT_NE(text.find(line), std::string::npos) << text;
				EXPECT_EQ(text.find(line), text.rfind(line)) << text;
				// The constants are printed as hexadecimal float bits: 3F000000 is 0.5, the scale,
				// and BE800000 is -0.25, which is 0.5 * 0.5 - 0.5 with the rectangle at 0, 0.
				const std::string easu = "(Tessaloom) FSR EASU in 640x448 (tex 640x448, at 0,0) out 1280x896 con0 "
										 "3F000000 3F000000 BE800000 BE800000 con1 ";
				EXPECT_NE(text.find(easu), std::string::npos) << text;
				EXPECT_EQ(text.find("(Tessaloom) FSR EASU"), text.rfind("(Tessaloom) FSR EASU")) << text;
			}
			ASSERT_NE(shown, nullptr);
			// A different texture from the frame shows that the upscaler's output was presented.
			// Its edges are expected at 320 * 2 = 640 and 224 * 2 = 448.
			ASSERT_NE(shown, frame.get());
			ExpectQuadrantsUpscaled(UpReadBack32(&dev, shown), 1280, 896, q, 640, 448);

			// Asked for DLSS: NGX is not there; said once, then FSR as before and nothing more.
			{
				GSDevice::ForgetUpscalerOutcome();
				TestLogCapture log;
				present(2, larger, 3);
				if (HasFatalFailure())
					return;
				const std::string text = log.Text();
				const size_t error = text.find("(Tessaloom) DLSS: NGX init failed (0x");
				const size_t fsr = text.find("(Tessaloom) upscaler: AMD FSR 1 (640x448 -> 1280x896)");
				EXPECT_NE(error, std::string::npos) << text;
				EXPECT_EQ(error, text.rfind("(Tessaloom) DLSS: NGX init failed")) << text;
				EXPECT_NE(fsr, std::string::npos) << text;
				EXPECT_LT(error, fsr) << text;
				// The FSR line is also the last upscaler line of any kind, so nothing else was
				// reported after the fallback.
				EXPECT_EQ(fsr, text.rfind("(Tessaloom) upscaler:")) << text;
			}

			// A 640 x 480 area is not wider than the image: shown as it is.
			present(1, GSRectF{0, 0, 640, 480}, 1);
			// The area is as wide as the image and merely higher, 480 against 448. Width decides,
			// so the texture passes through unchanged.
			EXPECT_EQ(shown, frame.get());
			EXPECT_FALSE(dev.IsDeviceLost());
		}();

		// The device's surface uses the window and the display connection, so the device goes
		// first, then the window, then the connection.
		DestroyDevice();
		XDestroyWindow(display, window);
		XCloseDisplay(display);
	}
} // namespace
