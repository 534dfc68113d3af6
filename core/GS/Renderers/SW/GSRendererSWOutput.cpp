// The software renderer's display output: the frame buffer a read circuit shows is read out of
// local memory into the renderer's 1024 x 1024 scratch image and uploaded into a device texture.

#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSUtil.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <algorithm>
#include <cstdio>

namespace isa_native
{
	namespace
	{
		int AlignDown(int v, int a) { return v & ~(a - 1); }
		int AlignUp(int v, int a) { return (v + a - 1) & ~(a - 1); }
	} // namespace

	bool GSRendererSW::ResizeOutputTexture(int i, int w, int h)
	{
		GSTexturePtr& slot = output_textures[i];
		if (slot && slot->GetWidth() == w && slot->GetHeight() == h)
			return true;
		if (!g_render_device || w <= 0 || h <= 0)
			return false;

		GSTexturePtr tex = g_render_device->CreateRenderTarget(w, h, GSTexture::Format::Color, false);
		if (!tex)
			return false;
		slot = std::move(tex);
		return true;
	}

	GSTexture* GSRendererSW::GetOutput(int n, float& scale, int& y_offset)
	{
		Sync();

		const int i = (n >= 0) ? (n & 1) : 1;
		const GSPCRTCDisplays::Circuit& circuit = m_pcrtc.circuits[i];
		const GSRect R = m_pcrtc.GetFramebufferRect(n);
		const GSPCRTCSize S = m_pcrtc.GetFramebufferSize(n, GetOptions(), false);
		if (R.right <= R.left || R.bottom <= R.top || S.width < 0 || S.height < 0 || circuit.fbw == 0)
			return nullptr;
		// Nothing to show without a visible line (or without the scratch image).
		if (S.height == 0 || !output_buffer)
			return nullptr;

		const uint32_t psm = static_cast<uint32_t>(circuit.psm) & 63;
		const uint32_t fbp = static_cast<uint32_t>(circuit.fbp) * 32;
		const uint32_t fbw = static_cast<uint32_t>(circuit.fbw);

		// The frame is read into a 1024 x 1024 image: whatever lies beyond it is not shown.
		const int w = std::min(static_cast<int>(fbw) * 64, OUTPUT_BUFFER_WIDTH);
		const int h = std::min(S.height, OUTPUT_BUFFER_HEIGHT);

		if (ResizeOutputTexture(i, w, h))
		{
			const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm];
			const int bsx = std::max(info.blockSize[0], 1);
			const int bsy = std::max(info.blockSize[1], 1);

			const int x0 = R.left & 2047;
			const int y0 = R.top & 2047;
			const int left = AlignDown(x0, bsx);
			const int top = AlignDown(y0, bsy);
			const int right = AlignUp(x0, bsx) + static_cast<int>(fbw) * 64;
			const int bottom = AlignUp(y0, bsy) + S.height;

			m_pcrtc.RemoveFramebufferOffset(n, false);

			GIFRegTEXA TEXA = {};
			TEXA.TA0 = (psm == 0x01 || psm == 0x12) ? 0x80 : 0;
			TEXA.AEM = 0;
			TEXA.TA1 = 0x80;

			const GSOffset off = GSLocalMemory::GetOffset(fbp, fbw, psm);

			// Reads the rectangle (aligned outwards to blocks) to pixel (dx, dy) of the scratch image,
			// clipped to the image.
			auto read_piece = [&](GSRect rect, int dx, int dy) {
				rect.left = AlignDown(rect.left, bsx);
				rect.top = AlignDown(rect.top, bsy);
				rect.right = AlignUp(rect.right, bsx);
				rect.bottom = AlignUp(rect.bottom, bsy);
				if (dx >= OUTPUT_BUFFER_WIDTH || dy >= OUTPUT_BUFFER_HEIGHT)
					return;
				rect.right = std::min(rect.right, rect.left + (OUTPUT_BUFFER_WIDTH - dx));
				rect.bottom = std::min(rect.bottom, rect.top + (OUTPUT_BUFFER_HEIGHT - dy));
				if (rect.IsEmpty())
					return;
				uint8_t* dst = output_buffer + static_cast<size_t>(dy) * OUTPUT_BUFFER_PITCH + static_cast<size_t>(dx) * 4;
				GSLocalMemory::ReadTexture(m_mem, off, rect, dst, OUTPUT_BUFFER_PITCH, TEXA);
			};

			// A display rectangle running past 2048 wraps to 0 in either direction; the scratch image
			// holds 32-bit pixels whatever the format, so the wrapped parts land right of and below
			// the main part.
			const GSRect main_rect{left, top, std::min(right, 2048), std::min(bottom, 2048)};
			const int main_width = AlignUp(main_rect.right, bsx) - AlignDown(main_rect.left, bsx);
			const int main_height = AlignUp(main_rect.bottom, bsy) - AlignDown(main_rect.top, bsy);
			read_piece(main_rect, 0, 0);
			if (right >= 2048)
				read_piece(GSRect{0, top, right & 2047, std::min(bottom, 2048)}, main_width, 0);
			if (bottom >= 2048)
				read_piece(GSRect{left, 0, std::min(right, 2048), bottom & 2047}, 0, main_height);
			if (right >= 2048 && bottom >= 2048)
				read_piece(GSRect{0, 0, right & 2047, bottom & 2047}, main_width, main_height);

			GSTexture* const tex = output_textures[i].get();
			tex->Update(GSRect{0, 0, w, h}, output_buffer, OUTPUT_BUFFER_PITCH, 0);

			const KorvuConfig::GSOptions& options = GetOptions();
			if (options.SaveFrame && options.ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
			{
				tex->Save(GetDrawDumpPath("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_n),
					static_cast<long long>(g_perfmon.GetFrame()), n, fbp, GSUtil::GetPSMName(psm)));
			}
		}

		scale = 1.0f;
		y_offset = 0;
		return output_textures[i].get();
	}

	GSTexture* GSRendererSW::GetFeedbackOutput(float& scale)
	{
		const uint32_t exbp = static_cast<uint32_t>(ReadPrivReg(GSDisplayRegs::EXTBUF) & 0x3FFF);
		const uint32_t dispfb1 = (GSDisplayRegs::FBP(ReadPrivReg(GSDisplayRegs::DISPFB1)) * 32) & 0x3FFF;
		const uint32_t dispfb2 = (GSDisplayRegs::FBP(ReadPrivReg(GSDisplayRegs::DISPFB2)) * 32) & 0x3FFF;
		int y_offset = 0;
		if (exbp == dispfb1)
			return GetOutput(0, scale, y_offset);
		if (exbp == dispfb2)
			return GetOutput(1, scale, y_offset);
		return nullptr;
	}
} // namespace isa_native
