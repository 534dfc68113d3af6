// What the UI frame tests share: a whole target read back from a device, and pixel channels and
// closeness (RGBA8 in a 32-bit word, red in the low byte).
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace UIFrameSupport
{
	inline int Channel(uint32_t pixel, int channel)
	{
		return static_cast<int>((pixel >> (8 * channel)) & 0xFFu);
	}

	// Red, green and blue each within `tolerance`.
	inline bool Near(uint32_t pixel, int r, int g, int b, int tolerance)
	{
		return std::abs(Channel(pixel, 0) - r) <= tolerance && std::abs(Channel(pixel, 1) - g) <= tolerance &&
			   std::abs(Channel(pixel, 2) - b) <= tolerance;
	}

	// The `width` x `height` colour target's pixels, rows packed; empty when the read-back fails.
	inline std::vector<uint32_t> ReadBack(GSDevice* device, GSTexture* target, int width, int height)
	{
		std::vector<uint32_t> px(static_cast<size_t>(width) * static_cast<size_t>(height));
		std::unique_ptr<GSDownloadTexture> dl =
			device->CreateDownloadTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), GSTexture::Format::Color);
		if (!dl)
			return {};
		const GSRect rc{0, 0, width, height};
		dl->CopyFromTexture(rc, target, rc, 0, true);
		dl->Flush();
		if (!dl->Map(rc))
			return {};
		for (int y = 0; y < height; y++)
			std::memcpy(&px[static_cast<size_t>(y) * static_cast<size_t>(width)],
				dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), static_cast<size_t>(width) * 4u);
		dl->Unmap();
		return px;
	}
} // namespace UIFrameSupport
