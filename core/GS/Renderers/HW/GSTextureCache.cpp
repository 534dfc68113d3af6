// The hardware renderer's texture cache.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "core/GS/Renderers/Common/GSDevice.h"

GSTextureCache* g_hw_texture_cache = nullptr;

// --- SourceRegion ---------------------------------------------------------------------------------

void GSTextureCache::SourceRegion::SetX(int32_t min_x, int32_t max_x)
{
	bits = (bits & 0xFFFFFFFF00000000ull) | static_cast<uint16_t>(min_x) |
		   (static_cast<uint64_t>(static_cast<uint16_t>(max_x)) << 16);
}

void GSTextureCache::SourceRegion::SetY(int32_t min_y, int32_t max_y)
{
	bits = (bits & 0x00000000FFFFFFFFull) | (static_cast<uint64_t>(static_cast<uint16_t>(min_y)) << 32) |
		   (static_cast<uint64_t>(static_cast<uint16_t>(max_y)) << 48);
}

GSRect GSTextureCache::SourceRegion::GetRect(int32_t tw, int32_t th) const
{
	return GSRect{HasX() ? GetMinX() : 0, HasY() ? GetMinY() : 0, HasX() ? GetMaxX() : tw, HasY() ? GetMaxY() : th};
}

GSSize GSTextureCache::SourceRegion::GetSize(int32_t tw, int32_t th) const
{
	return GSSize{HasX() ? GetMaxX() - GetMinX() : tw, HasY() ? GetMaxY() - GetMinY() : th};
}

GSTextureCache::SourceRegion GSTextureCache::SourceRegion::Create(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP)
{
	return SourceRegion{};
}

// --- Surfaces --------------------------------------------------------------------------------------

bool GSTextureCache::Surface::Overlaps(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const
{
	return false;
}

GSTextureCache::Source::~Source() = default;

void GSTextureCache::Source::UpdateLayer(const GIFRegTEX0& TEX0, const GSRect& rect, int layer)
{
}

GSTextureCache::Target::~Target() = default;

void GSTextureCache::Target::AddDirtyRect(const GSRect& rect, uint32_t psm, uint32_t bw, uint32_t rgba,
	bool req_linear)
{
}

void GSTextureCache::Target::UpdateValidity(const GSRect& rect, bool can_resize)
{
}

void GSTextureCache::Target::UpdateDrawn(const GSRect& rect, bool can_grow)
{
}

void GSTextureCache::Target::UpdateValidChannels(uint32_t psm, uint32_t fbmsk)
{
}

bool GSTextureCache::Target::ResizeTexture(int32_t new_unscaled_width, int32_t new_unscaled_height,
	bool recycle_old, bool require_new_rect, const GSRect& new_rect, bool keep_old)
{
	return false;
}

void GSTextureCache::Target::Update(bool keep_alpha_unscaled)
{
}

void GSTextureCache::Target::UpdateIfDirtyIn(const GSRect& rect)
{
}

void GSTextureCache::Target::LimitToRect(const GSRect& rect)
{
}

GSRect GSTextureCache::Target::LimitDrawnToRect(const GSRect& rect)
{
	return m_drawn_since_read;
}

bool GSTextureCache::Target::ValidOverlaps(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const
{
	return false;
}

bool GSTextureCache::Target::Inside(uint32_t bp, uint32_t bw, uint32_t psm, const GSRect& rect) const
{
	return false;
}

bool GSTextureCache::Target::HasValidBitsForFormat(uint32_t psm, bool req_color, bool req_alpha)
{
	return false;
}

void GSTextureCache::Target::ScaleRTAlpha()
{
}

void GSTextureCache::Target::UnscaleRTAlpha()
{
}

GSTextureCache::Palette::Palette(const uint32_t* colours, uint16_t pal, bool need_gs_texture)
{
}

GSTextureCache::Palette::~Palette() = default;

bool GSTextureCache::HashCacheKey::operator==(const HashCacheKey& other) const
{
	return TEX0Hash == other.TEX0Hash && CLUTHash == other.CLUTHash && TEX0.U64 == other.TEX0.U64 &&
		   TEXA.U64 == other.TEXA.U64 && region_width == other.region_width && region_height == other.region_height;
}

// --- The cache ---------------------------------------------------------------------------------------

GSTextureCache::GSTextureCache() = default;

GSTextureCache::~GSTextureCache()
{
	RemoveAll(true, true, true);
	InvalidateTemporarySource();
}

void GSTextureCache::IncAge()
{
}

void GSTextureCache::RemoveAll(bool sources, bool targets, bool hash_cache)
{
	InvalidateTemporaryZ();
	if (sources || targets)
		m_source_memory_usage = 0;
	if (targets)
		m_target_memory_usage = 0;
	if (hash_cache)
	{
		m_hash_cache_memory_usage = 0;
		m_hash_cache_replacement_memory_usage = 0;
	}
}

GSTextureCache::Source* GSTextureCache::LookupSource(bool is_color, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
	const GIFRegCLAMP& CLAMP, const GSRect& r, const std::array<int32_t, 2>* lod, bool possible_shuffle, bool linear,
	const GIFRegFRAME* FRAME, bool req_color, bool req_alpha)
{
	return nullptr;
}

GSTextureCache::Source* GSTextureCache::LookupDepthSource(bool allow_fallback, const GIFRegTEX0& TEX0,
	const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP, const GSRect& r, bool possible_shuffle, bool linear,
	const GIFRegFRAME* FRAME, bool req_color, bool req_alpha, bool attach_palette)
{
	return nullptr;
}

void GSTextureCache::ReplaceSourceTexture(Source* source, GSTexture* texture, float scale,
	const GSSize& unscaled_size, HashCacheEntry* hc_entry, bool shared)
{
}

void GSTextureCache::RefreshSourcesInTarget(Target* target)
{
}

void GSTextureCache::InvalidateTemporarySource()
{
	delete m_temporary_source;
	m_temporary_source = nullptr;
}

GSTextureCache::Target* GSTextureCache::LookupTarget(const GIFRegTEX0& TEX0, const GSSize& size, float scale,
	int type, bool used, uint32_t fbmask, bool preload, bool preserve_rgb, bool preserve_alpha,
	const GSRect& draw_rect, bool is_shuffle, bool maybe_shuffle, bool keep_target_scale, Source* src, Target* ds,
	int ds_offset)
{
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::CreateTarget(const GIFRegTEX0& TEX0, const GSSize& size,
	const GSSize& valid_size, float scale, int type, bool used, uint32_t fbmask, bool is_frame, bool preload,
	bool preserve_target, const GSRect& draw_rect, Source* src)
{
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::LookupDisplayTarget(const GIFRegTEX0& TEX0, const GSSize& size, float scale,
	bool is_feedback)
{
	return nullptr;
}

GSTexture* GSTextureCache::LookupTargetTexture(uint32_t bp, uint32_t psm, uint32_t bw, const GSRect& rect,
	int32_t* offset_x, int32_t* offset_y, float* scale)
{
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::GetExactTarget(uint32_t bp, uint32_t bw, int type, uint32_t end_min)
{
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::GetTargetWithSharedBits(uint32_t bp, uint32_t psm)
{
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindTargetInside(Target* outer, int type, uint32_t psm)
{
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(uint32_t start_block, uint32_t end_block)
{
	return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTargetForRect(uint32_t bp, uint32_t bw, uint32_t psm,
	const GSRect& rect)
{
	return nullptr;
}

bool GSTextureCache::Has32BitTarget(uint32_t bp)
{
	return false;
}

GSSize GSTextureCache::GetTargetHeight(uint32_t fbp, uint32_t fbw, uint32_t psm, int32_t min_width,
	int32_t min_height, bool can_grow)
{
	return GSSize{min_width, min_height};
}

void GSTextureCache::DeleteTargetsInside(Target* target)
{
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::LookupPaletteObject(const uint32_t* colours, uint16_t pal,
	bool need_gs_texture)
{
	return nullptr;
}

void GSTextureCache::InvalidateVideoMem(const GSOffset& off, const GSRect& rect, bool target)
{
}

void GSTextureCache::InvalidateVideoMemType(int type, uint32_t bp, uint32_t write_psm, uint32_t write_mask,
	bool only_dirty)
{
}

void GSTextureCache::InvalidateBlockRange(uint32_t start, uint32_t end, uint32_t write_psm, uint32_t write_bw,
	uint32_t write_mask, bool mark_dirty)
{
}

void GSTextureCache::InvalidateLocalMem(const GSOffset& off, const GSRect& rect, bool is_clut)
{
}

bool GSTextureCache::Move(uint32_t sbp, uint32_t sbw, uint32_t spsm, int sx, int sy, uint32_t dbp, uint32_t dbw,
	uint32_t dpsm, int dx, int dy, int w, int h)
{
	return false;
}

void GSTextureCache::Read(Target* target, const GSRect& r)
{
}

void GSTextureCache::ReadSource(Source* source, const GSRect& r)
{
}

void GSTextureCache::ReadbackAll()
{
}

GSRect GSTextureCache::TranslateRectByPage(uint32_t tbp, uint32_t tebp, uint32_t tbw, uint32_t tpsm,
	const GSRect& t_valid, uint32_t sbp, uint32_t spsm, uint32_t sbw, const GSRect& rect, bool allow_uneven)
{
	return GSRect{};
}

GSRect GSTextureCache::TranslateRectByPageForTarget(Target* target, uint32_t sbp, uint32_t spsm, uint32_t sbw,
	const GSRect& rect, bool allow_uneven)
{
	return GSRect{};
}

void GSTextureCache::InvalidateTemporaryZ()
{
	if (!m_temporary_z)
		return;
	if (g_render_device)
		g_render_device->Recycle(m_temporary_z);
	else
		delete m_temporary_z;
	m_temporary_z = nullptr;
}

void GSTextureCache::SetTemporaryZInfo(uint32_t ZBP, uint32_t offset, uint32_t rt_offset)
{
	m_temporary_z_info.ZBP = ZBP;
	m_temporary_z_info.offset = offset;
	m_temporary_z_info.rt_offset = rt_offset;
	m_temporary_z_info.rect = GSRect{};
}
