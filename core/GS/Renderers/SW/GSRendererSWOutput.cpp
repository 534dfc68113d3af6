// The software renderer's display output: the frame buffer a read circuit shows is read out of
// local memory into a device texture, through the texture's mapped upload memory where the device
// offers it, else through the renderer's 1024 x 1024 scratch image.

#include "core/GS/Renderers/SW/GSRendererSW.h"

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSUtil.h"
#include "core/GS/GSVideoMode.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
			GSTexture* const tex = output_textures[i].get();

			// The frame goes straight into the texture's upload memory when the device maps it with
			// rows the block readers can write (16-byte aligned); else into the scratch image, which
			// is then uploaded. Either way the texture gets the same pixels. A rectangle that wraps
			// past 2048 a second time leaves part of the texture to no piece below: that part shows
			// what the scratch image held, so such a frame always goes through it.
			const bool pieces_cover = right < 4096 && bottom < 4096;
			void* map = nullptr;
			int map_pitch = 0;
			const bool mapped = pieces_cover && tex->Map(&map, &map_pitch, nullptr, 0);
			const bool direct = mapped && ((reinterpret_cast<uintptr_t>(map) | static_cast<uintptr_t>(map_pitch)) & 15) == 0;
			uint8_t* const image = direct ? static_cast<uint8_t*>(map) : output_buffer;
			const int pitch = direct ? map_pitch : OUTPUT_BUFFER_PITCH;
			const int limit_w = direct ? w : OUTPUT_BUFFER_WIDTH;
			const int limit_h = direct ? h : OUTPUT_BUFFER_HEIGHT;

			// Reads the rectangle (aligned outwards to blocks) to pixel (dx, dy) of the image, clipped
			// to the image. Whole blocks are read; a last block row that the image cuts is read into the
			// scratch image and only its visible lines are copied.
			auto read_piece = [&](GSRect rect, int dx, int dy) {
				rect.left = AlignDown(rect.left, bsx);
				rect.top = AlignDown(rect.top, bsy);
				rect.right = AlignUp(rect.right, bsx);
				rect.bottom = AlignUp(rect.bottom, bsy);
				if (dx >= limit_w || dy >= limit_h)
					return;
				rect.right = std::min(rect.right, rect.left + (limit_w - dx));
				const int visible_bottom = std::min(rect.bottom, rect.top + (limit_h - dy));
				const int whole_bottom = rect.top + AlignDown(visible_bottom - rect.top, bsy);
				if (rect.right <= rect.left || visible_bottom <= rect.top)
					return;
				uint8_t* dst = image + static_cast<size_t>(dy) * static_cast<size_t>(pitch) + static_cast<size_t>(dx) * 4;
				if (whole_bottom > rect.top)
					GSLocalMemory::ReadTexture(m_mem, off, GSRect{rect.left, rect.top, rect.right, whole_bottom}, dst, pitch, TEXA);
				if (visible_bottom > whole_bottom)
				{
					GSLocalMemory::ReadTexture(m_mem, off, GSRect{rect.left, whole_bottom, rect.right, whole_bottom + bsy},
						output_buffer, OUTPUT_BUFFER_PITCH, TEXA);
					const size_t row_bytes = static_cast<size_t>(rect.right - rect.left) * 4;
					for (int y = whole_bottom; y < visible_bottom; y++)
					{
						std::memcpy(dst + static_cast<size_t>(y - rect.top) * static_cast<size_t>(pitch),
							output_buffer + static_cast<size_t>(y - whole_bottom) * OUTPUT_BUFFER_PITCH, row_bytes);
					}
				}
			};

			// A display rectangle running past 2048 wraps to 0 in either direction; the image holds
			// 32-bit pixels whatever the format, so the wrapped parts land right of and below the main
			// part.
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

			if (direct)
			{
				tex->Unmap();
			}
			else if (mapped)
			{
				for (int y = 0; y < h; y++)
				{
					std::memcpy(static_cast<uint8_t*>(map) + static_cast<size_t>(y) * static_cast<size_t>(map_pitch),
						output_buffer + static_cast<size_t>(y) * OUTPUT_BUFFER_PITCH, static_cast<size_t>(w) * 4);
				}
				tex->Unmap();
			}
			else
			{
				tex->Update(GSRect{0, 0, w, h}, output_buffer, OUTPUT_BUFFER_PITCH, 0);
			}

			const KorvuConfig::GSOptions& options = GetOptions();
			if (options.SaveFrame && options.ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
			{
				SaveDrawDump(tex, GetDrawDumpPath("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_n),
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
