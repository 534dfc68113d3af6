// The hardware renderer: construction, settings and frame lifecycle.

#include "core/GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/Renderers/HW/GSTextureReplacements.h"
#include "core/Host.h"
#include "core/VMHooks.h"

#include <fmt/format.h>

#include <algorithm>

GSRendererHW::GSRendererHW(const KorvuConfig::GSOptions& options)
	: GSRenderer(options)
{
	InstallSoftwarePrimitiveHook();
	ApplySettings();

	GSTextureReplacements::Initialize();
	m_texture_cache = std::make_unique<GSTextureCache>(&m_mem);
	m_texture_cache->SetTransferList(&m_draw_transfers);
	m_texture_cache->SetRenderer(this);
	m_clut.SetGPUSource(&m_clut_target_source);
	m_texture_cache->SetLevelTEX0Source([this](uint32_t level) { return GetTex0Layer(level); });

	if (m_drawlist.capacity() < 2048)
		m_drawlist.reserve(2048);

	m_draw_config = GSHWDrawConfig{};
}

GSRendererHW::~GSRendererHW()
{
	// The GPU palette textures go back to the device while the renderer is still whole.
	m_clut.SetGPUSource(nullptr);
	m_texture_cache.reset();
}

void GSRendererHW::ApplySettings()
{
	const KorvuConfig::GSOptions& options = GetOptions();
	m_mipmap = options.hw_mipmap;
	m_tc_offset[0] = static_cast<float>(std::max(options.UserHacks_TCOffsetX, 0)) / -1000.0f;
	m_tc_offset[1] = static_cast<float>(std::max(options.UserHacks_TCOffsetY, 0)) / -1000.0f;
	m_tc_offset_enabled = m_tc_offset[0] < 0.0f || m_tc_offset[1] < 0.0f;
}

void GSRendererHW::ResetDepthTracking()
{
	m_saved_depth.reset();
	m_saved_depth_rt_tbp = -1;
	m_last_depth_tbp = -1;
	for (auto& pair : m_depth_rt_pairs)
		pair = {-1, -1};
}

void GSRendererHW::Reset(bool hardware_reset)
{
	// A soft reset keeps local memory, so what the targets hold goes back into it first.
	if (!hardware_reset)
		m_texture_cache->ReadbackAll();
	m_texture_cache->RemoveAll(true, true, true);
	ResetDepthTracking();
	GSRenderer::Reset(hardware_reset);
}

void GSRendererHW::Destroy()
{
	ResetDepthTracking();
	m_texture_cache->RemoveAll(true, true, true);
	GSRenderer::Destroy();
}

void GSRendererHW::UpdateSettings(const KorvuConfig::GSOptions& old_options)
{
	GSState::UpdateSettings(old_options);
	ApplySettings();
}

void GSRendererHW::PurgeTextureCache(bool sources, bool targets, bool hash_cache)
{
	m_texture_cache->RemoveAll(sources, targets, hash_cache);
}

void GSRendererHW::ReleaseDeviceTextures()
{
	// Every texture of the cache, the saved depth copy and the GPU palettes come from the device
	// being replaced.
	ResetDepthTracking();
	m_texture_cache->RemoveAll(true, true, true);
	m_clut.SetGPUSource(nullptr);
	m_clut.SetGPUSource(&m_clut_target_source);
}

void GSRendererHW::ReadbackTextureCache()
{
	m_texture_cache->ReadbackAll();
}

GSTextureCacheMemory GSRendererHW::GetTextureCacheMemory() const
{
	GSTextureCacheMemory memory;
	memory.present = true;
	memory.target_bytes = m_texture_cache->GetTargetMemoryUsage();
	memory.source_bytes = m_texture_cache->GetSourceMemoryUsage();
	memory.hash_cache_bytes = m_texture_cache->GetHashCacheMemoryUsage();
	return memory;
}

GSTexture* GSRendererHW::LookupTargetTexture(uint32_t address, GSSize* size, float* scale)
{
	// The renderer slot names a 32-bit buffer of any width at the address.
	const GSRect rect{0, 0, size ? size->width : 1, size ? size->height : 1};
	int32_t offset_x = 0, offset_y = 0;
	float found_scale = 1.0f;
	GSTexture* tex = m_texture_cache->LookupTargetTexture(address, PSMCT32, 0, rect, &offset_x, &offset_y,
		&found_scale);
	if (tex && scale)
		*scale = found_scale;
	return tex;
}

bool GSRendererHW::CanUpscale()
{
	return GetOptions().upscale_multiplier != 1.0f;
}

float GSRendererHW::GetUpscaleMultiplier()
{
	return GetOptions().upscale_multiplier;
}

float GSRendererHW::GetTextureScaleFactor()
{
	return GetUpscaleMultiplier();
}

void GSRendererHW::PruneTransferList()
{
	if (m_draw_transfers.empty())
		return;

	if (s_n - s_last_transfer_draw > 4)
	{
		m_draw_transfers.clear();
		return;
	}

	// Newest first: the first entry old enough stays, everything older than it goes.
	for (size_t i = m_draw_transfers.size(); i-- > 0;)
	{
		if (s_n - m_draw_transfers[i].draw >= 51)
		{
			if (i > 0)
				m_draw_transfers.erase(m_draw_transfers.begin(), m_draw_transfers.begin() + static_cast<ptrdiff_t>(i));
			break;
		}
	}
}

void GSRendererHW::VSync(uint32_t field, bool registers_written, bool idle_frame)
{
	GSTextureReplacements::ProcessAsyncLoadedTextures(m_texture_cache.get());

	if (!idle_frame)
	{
		PruneTransferList();
		m_texture_cache->IncAge();
	}

	const uint64_t hash_cache_bytes = m_texture_cache->GetHashCacheMemoryUsage();
	if (hash_cache_bytes > GSTextureCache::HASH_CACHE_LIMIT_BYTES)
	{
		VMHooks::AddKeyedOSDMessage("HashCacheOverflow",
			fmt::format(fmt::runtime(Host::TranslateToStringView("GS", "Hash cache has used {:.2f} MB of VRAM, disabling.")),
				static_cast<float>(hash_cache_bytes) / 1048576.0f),
			15.0f);
		m_texture_cache->RemoveAll(true, false, true);
		if (g_render_device)
			g_render_device->PurgePool();
		// The renderer is handed the GS thread's own, modifiable copy of the options; partial
		// preloading keeps the hash cache out of use from now on.
		const_cast<KorvuConfig::GSOptions&>(GetOptions()).texture_preloading = 1;
	}

	m_skip_count = 0;

	GSRenderer::VSync(field, registers_written, idle_frame);
}

int GSRendererHW::SplitAtCoordinateWrap(const GSRect& rect, GSRect pieces[2])
{
	// GS coordinates wrap at 2048: the part beyond is invalidated at the wrapped place.
	if (rect.right <= 2048 && rect.bottom <= 2048)
	{
		pieces[0] = rect;
		return 1;
	}

	pieces[0] = GSRect{rect.left, rect.top, std::min(rect.right, 2048), std::min(rect.bottom, 2048)};
	GSRect wrapped = rect;
	if (rect.right > 2048)
	{
		wrapped.left = 0;
		wrapped.right = rect.right - 2048;
	}
	if (rect.bottom > 2048)
	{
		wrapped.top = 0;
		wrapped.bottom = rect.bottom - 2048;
	}
	pieces[1] = wrapped;
	return 2;
}

void GSRendererHW::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect)
{
	const GSOffset off = GSLocalMemory::GetOffset(BITBLTBUF.DBP, BITBLTBUF.DBW, BITBLTBUF.DPSM);
	GSRect pieces[2];
	const int count = SplitAtCoordinateWrap(rect, pieces);
	for (int i = 0; i < count; i++)
		m_texture_cache->InvalidateVideoMem(off, pieces[i], true);
}

// A CLUT load reads local memory like any other read: what targets drew over the palette's blocks
// is written back first, or the palette would come from stale memory.
void GSRendererHW::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSRect& rect, bool clut)
{
	const GSOffset off = GSLocalMemory::GetOffset(BITBLTBUF.SBP, BITBLTBUF.SBW, BITBLTBUF.SPSM);

	// What the host wrote during this draw is still in local memory: nothing needs reading back.
	for (auto it = m_draw_transfers.rbegin(); it != m_draw_transfers.rend(); ++it)
	{
		if (it->draw == s_n && it->blit.DBP == BITBLTBUF.SBP && it->blit.DPSM == BITBLTBUF.SPSM && it->rect == rect)
		{
			m_texture_cache->InvalidateVideoMem(off, rect, true);
			return;
		}
	}

	// Both take the target's whole drawn area: a palette's few blocks, and a move inside one
	// buffer, are not worth a rectangle of their own.
	const bool same_buffer_move = m_env.TRXDIR.XDIR == TRXDIR_LOCAL_TO_LOCAL && BITBLTBUF.DBP == BITBLTBUF.SBP;
	m_texture_cache->InvalidateLocalMem(off, rect, clut || same_buffer_move);
}

void GSRendererHW::Move()
{
	if (m_mv_hook && m_mv_hook(*this))
		return;

	if (m_env.TRXDIR.XDIR == TRXDIR_DEACTIVATED)
		return;

	const GIFRegBITBLTBUF& B = m_env.BITBLTBUF;
	const GIFRegTRXPOS& P = m_env.TRXPOS;
	const GIFRegTRXREG& R = m_env.TRXREG;
	if (m_texture_cache->Move(static_cast<uint32_t>(B.SBP), static_cast<uint32_t>(B.SBW),
			static_cast<uint32_t>(B.SPSM), static_cast<int>(P.SSAX), static_cast<int>(P.SSAY),
			static_cast<uint32_t>(B.DBP), static_cast<uint32_t>(B.DBW), static_cast<uint32_t>(B.DPSM),
			static_cast<int>(P.DSAX), static_cast<int>(P.DSAY), static_cast<int>(R.RRW), static_cast<int>(R.RRH)))
	{
		m_env.TRXDIR.XDIR = TRXDIR_DEACTIVATED;
		return;
	}

	GSState::Move();
}

void GSRendererHW::InstallSoftwarePrimitiveHook()
{
	m_software_primitive_hook = &GSRendererHW::DrawPrimitivesInSoftware;
}
