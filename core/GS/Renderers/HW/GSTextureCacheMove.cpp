// Local-to-local moves done on the GPU: between targets (creating or converting the destination
// when needed), the channel-shuffle form of an 8-pixel PSMCT16 shift, and page copies between
// targets of width 1. A move whose source and destination are one texture never reads and writes
// the same texels in one copy or draw: such copies go through a temporary texture.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
	// The mask keeps the index within 64 entries whatever the upper bits of psm are.
	const GSLocalMemory::PSMInfo& MoveInfo(uint32_t psm) { return GSLocalMemory::s_psmInfo[psm & 63]; }

	// An end below the base means the target wraps past the end of local memory. Adding 0x4000
	// makes it comparable with addresses counted up from the base: base 0x3F00 and end 0x00FF give
	// 0x40FF.
	uint32_t MoveUnwrappedEnd(const GSTextureCache::Target* t)
	{
		return t->m_end_block < t->m_TEX0.TBP0 ? t->m_end_block + 0x4000 : t->m_end_block;
	}

	// Here a must not be zero. AlignUp(100, 64) is 128, and a value already aligned stays as it
	// is.
	int AlignUp(int v, int a) { return ((v + a - 1) / a) * a; }

	// Edges are truncated to whole texels, so 33 at scale 1.5 becomes 49. Two rectangles sharing
	// an edge still share it after scaling.
	GSRect ScaleRect(const GSRect& r, float scale)
	{
		return GSRect{static_cast<int>(static_cast<float>(r.left) * scale), static_cast<int>(static_cast<float>(r.top) * scale),
			static_cast<int>(static_cast<float>(r.right) * scale), static_cast<int>(static_cast<float>(r.bottom) * scale)};
	}

	GSRectF ToRectF(const GSRect& r)
	{
		return GSRectF{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
			static_cast<float>(r.bottom)};
	}

	// Divides by the size of the texture that is read, so r must already be in that texture's
	// scaled texels.
	GSRectF Normalised(const GSRect& r, const GSTexture* t)
	{
		const float w = static_cast<float>(t->GetWidth());
		const float h = static_cast<float>(t->GetHeight());
		return GSRectF{static_cast<float>(r.left) / w, static_cast<float>(r.top) / h, static_cast<float>(r.right) / w,
			static_cast<float>(r.bottom) / h};
	}

	// The 16-bit clear value c read as RGB5A1 and widened to a 32-bit colour.
	uint32_t WidenRGB5A1(uint32_t c)
	{
		// Each 5-bit channel goes to the top of its byte and the low three bits stay zero, so 31
		// becomes 248. For example, 0x801F has full red and the alpha bit, and widens to
		// 0x800000F8.
		const uint32_t r = (c & 0x1F) << 3;
		const uint32_t g = ((c >> 5) & 0x1F) << 3;
		const uint32_t b = ((c >> 10) & 0x1F) << 3;
		const uint32_t a = (c & 0x8000) ? 0x80000000u : 0u;
		return r | (g << 8) | (b << 16) | a;
	}
} // namespace

// --- Destination of a move --------------------------------------------------------------------------------

GSTextureCache::Target* GSTextureCache::CreateMoveDestination(Target* src, uint32_t dbp, uint32_t dbw, uint32_t dpsm,
	int sx, int sy, int dx, int dy, int w, int h)
{
	const GSLocalMemory::PSMInfo& D = MoveInfo(dpsm);
	const auto& options = g_render_device->GetOptions();
	const uint32_t chmask = GSUtil::GetChannelMask(dpsm);
	const int w64 = AlignUp(w, 64);

	// A destination at another place than the source needs a frame buffer seen lately.
	if (static_cast<int>(dbw) < (w + 63) / 64 ||
		((dx != 0 || dy != 0) && (sx != dx || sy != dy || dbw != src->m_TEX0.TBW)))
	{
		// Packs the base into bits 0 to 13, the width into 14 to 19 and the format into 20 to 25,
		// to compare with the bits field of the remembered heights.
		const uint32_t key = (dbp & 0x3FFF) | ((dbw & 0x3F) << 14) | ((dpsm & 0x3F) << 20);
		bool known = false;
		for (auto it = m_target_heights.begin(); it != m_target_heights.end(); ++it)
		{
			if ((*it).bits == key && (*it).age <= 10)
			{
				// The search stops right after this, so the changed list order does not disturb
				// the iteration.
				m_target_heights.MoveFront(it.Index());
				known = true;
				break;
			}
		}
		// No target is made for such a move, and Move() then returns false.
		if (!known)
			return nullptr;
	}

	// At the origin the size is looked up from the width and height of the move. Elsewhere the
	// move may cover a small part of the buffer, so the extent of the source's valid area is used
	// instead.
	const GSSize Z = (dx == 0 && dy == 0) ? GetTargetHeight(dbp, dbw, dpsm, w64, h, true) :
											GSSize{src->m_valid.right, src->m_valid.bottom};

	// An older target at dbp: of the source's type first, then of the other type when it holds the
	// channels the move writes.
	const GSRect empty_rect{};
	const uint32_t empty_start = GSLocalMemory::GetStartBlockAddress(dbp, dbw, dpsm, empty_rect);
	const uint32_t empty_end = GSLocalMemory::GetEndBlockAddress(dbp, dbw, dpsm, empty_rect);
	// Bits 0 to 2 of the channel mask are colour and bit 3 is alpha. Either half of alpha counts
	// as holding it.
	const auto holds_channels = [&](const Target* t) {
		return ((chmask & 7) && t->m_valid_rgb) || ((chmask & 8) && (t->m_valid_alpha_low || t->m_valid_alpha_high));
	};
	Target* first_candidate = nullptr;
	Target* second_candidate = nullptr;
	// The second pass runs only when the first found nothing, so at most one of the two candidates
	// is set.
	for (int pass = 0; pass < 2 && !first_candidate && !second_candidate; pass++)
	{
		FastList<Target*>& list = m_dst[pass == 0 ? src->m_type : 1 - src->m_type];
		for (auto it = list.begin(); it != list.end();)
		{
			Target* t = *it;
			const uint16_t index = it.Index();
			// The iterator moves on before t can be deleted or moved to the front. The index is
			// saved first because MoveFront needs it.
			++it;
			if (t->m_TEX0.TBP0 != dbp)
				continue;
			// A target of the other type must also have the same pixel size and not be much wider:
			// TBW 20 is accepted for dbw 10 but refused for dbw 8.
			if (pass == 1 && (!holds_channels(t) || t->m_TEX0.TBW / 2 > dbw || MoveInfo(t->m_TEX0.PSM).bpp != D.bpp))
				continue;
			// Pending writes laid out with another width that span the blocks at dbp make the old
			// target useless here, so it is dropped. The source is spared because the move still
			// has to read it.
			if (!t->m_dirty.empty() && t->m_TEX0.TBW != dbw && t != src)
			{
				const GSRect total = t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);
				const uint32_t start = GSLocalMemory::GetStartBlockAddress(t->m_TEX0.TBP0, t->m_TEX0.TBW, t->m_TEX0.PSM, total);
				const uint32_t end = GSLocalMemory::GetEndBlockAddress(t->m_TEX0.TBP0, t->m_TEX0.TBW, t->m_TEX0.PSM, total);
				if (start <= empty_start && end >= empty_end)
				{
					DeleteTarget(t, nullptr);
					continue;
				}
			}
			list.MoveFront(index);
			if (D.bpp != 16)
				t->m_32_bits_fmt = true;
			(pass == 0 ? first_candidate : second_candidate) = t;
			break;
		}
	}

	GIFRegTEX0 TEX0{};
	TEX0.TBP0 = dbp;
	TEX0.TBW = dbw;
	TEX0.PSM = dpsm;
	const GSRect move_rect{dx, dy, dx + w, dy + h};

	Target* dst = nullptr;
	if (first_candidate)
	{
		dst = ProcessFoundTarget(first_candidate, TEX0, Z, src->m_scale, first_candidate->m_type, true, 0, false, false,
			true, true, move_rect, false, false, nullptr);
		if (!dst)
			return nullptr;
	}
	else if (!options.UserHacks_DisableDepthSupport)
	{
		Target* old = second_candidate;
		if (!old)
		{
			Target* remembered = nullptr;
			FastList<Target*>& list = m_dst[1 - src->m_type];
			// A wider search than the second pass above, without its width rule. A target of age 0
			// is taken at once, and one of age 1 serves only if no such target turns up. Targets
			// with another pixel size are deleted on the way, except the source.
			for (auto it = list.begin(); it != list.end();)
			{
				Target* t = *it;
				++it;
				if (t->m_TEX0.TBP0 != dbp || !holds_channels(t))
					continue;
				if (MoveInfo(t->m_TEX0.PSM).bpp == D.bpp)
				{
					if (t->m_age == 0)
					{
						old = t;
						break;
					}
					if (t->m_age == 1)
						remembered = t;
				}
				else if (t != src)
				{
					DeleteTarget(t, nullptr);
				}
			}
			if (!old)
				old = remembered;
		}

		if (old)
		{
			// The older target's contents carried into a new destination of the source's type.
			const GSLocalMemory::PSMInfo& O = MoveInfo(old->m_TEX0.PSM);
			// The same memory holds twice as many 16-bit pixels as 32-bit ones. If the old valid
			// area is exactly twice the new width, the doubling was sideways: dbw 10 with a right
			// edge of 1280 halves to 640. Otherwise the height is halved below.
			const bool width_rule = D.bpp == 32 && O.bpp == 16 && old->m_valid.right == static_cast<int>(dbw) * 128;
			GIFRegTEX0 NT = TEX0;
			NT.TBW = width_rule ? dbw : old->m_TEX0.TBW;
			const GSSize size{std::max(old->m_unscaled_size.width, Z.width), std::max(old->m_unscaled_size.height, Z.height)};
			// The copy of the old contents reaches no further than the old size, so a larger
			// texture needs its extra margin cleared.
			const bool clear = size.width > old->m_unscaled_size.width || size.height > old->m_unscaled_size.height;
			Target* n = Target::Create(*this, NT, size.width, size.height, src->m_scale, src->m_type, clear);
			if (!n)
			{
				Console::Error("Failed to allocate %dx%d target for HW move", size.width, size.height);
				return nullptr;
			}
			n->m_32_bits_fmt = old->m_32_bits_fmt;
			n->m_mod_xy = old->m_mod_xy;
			n->m_end_block = old->m_end_block;
			n->m_valid = old->m_valid;
			n->m_valid_alpha_low = old->m_valid_alpha_low;
			n->m_valid_alpha_high = old->m_valid_alpha_high;
			n->m_valid_rgb = old->m_valid_rgb;
			n->m_alpha_max = old->m_alpha_max;
			n->m_alpha_min = old->m_alpha_min;
			n->m_was_dst_matched = !old->m_was_dst_matched;
			old->m_valid_rgb = true;
			if (D.bpp == 32 && O.bpp == 16)
			{
				GSRect v = n->m_valid;
				if (width_rule)
					v.right = v.left + v.Width() / 2;
				else
					v.bottom = v.top + v.Height() / 2;
				n->m_valid = v;
				n->UpdateValidity(v, true);
			}
			else if (D.bpp == 16 && O.bpp > 16)
			{
				n->m_TEX0.TBW = old->m_TEX0.TBW;
			}

			// Contents are treated as 16 bits when both formats are 16-bit and the target was
			// never marked as holding 32-bit contents. A colour destination takes the source
			// depth, while a depth destination otherwise follows the transfer size of its format.
			const bool both16 = D.bpp == 16 && O.bpp == 16;
			const int src_depth = both16 ? (n->m_32_bits_fmt ? 32 : 16) : 32;
			const int dst_depth = n->m_type == 0 ? src_depth : ((both16 && !n->m_32_bits_fmt) ? 16 : D.transferBpp);

			// Must come before the dirty list is handed over, while the pending writes are still
			// paired with the old target's own format.
			if (old->m_TEX0.PSM != dpsm)
				old->Update(false);
			n->m_dirty = std::move(old->m_dirty);
			// A moved-from container has no guaranteed contents, so the old list is emptied
			// explicitly.
			old->m_dirty.clear();

			// If the first pending write fills the whole new target and the list has all the
			// channels the move needs, copying the old picture would be wasted work. The emptiness
			// test must come first, since m_dirty[0] is read after it.
			const bool dirty_covers = !n->m_dirty.empty() && (n->m_dirty.GetDirtyChannels() & chmask) == chmask &&
									  n->m_dirty[0].GetDirtyRect(n->m_TEX0, false) ==
										  GSRect{0, 0, n->m_unscaled_size.width, n->m_unscaled_size.height};
			if (!dirty_covers && old->m_texture && n->m_texture)
			{
				// A texture that was merely cleared has no pixels worth converting, so its clear
				// value is converted and the new texture cleared with that.
				switch (old->m_texture->GetState())
				{
					case GSTexture::State::Dirty:
					{
						// The alpha scale is not among the fields carried to n, so the pixels must
						// hold plain alpha before they are copied.
						old->UnscaleRTAlpha();
						// Rounded up, so that a fractional scale does not leave the last partial
						// texel unwritten.
						const GSRectF drc{0.0f, 0.0f, std::ceil(old->m_unscaled_size.width * n->m_scale),
							std::ceil(old->m_unscaled_size.height * n->m_scale)};
						g_render_device->ConvertStretchRect(old->m_texture, GSRectF{0.0f, 0.0f, 1.0f, 1.0f}, n->m_texture,
							drc, false, src_depth, dst_depth);
						break;
					}
					case GSTexture::State::Cleared:
						if (n->m_type == 1)
						{
							g_render_device->ClearDepth(n->m_texture,
								ConvertDepthClearValue(old->m_texture->GetClearColor(), static_cast<uint32_t>(src_depth),
									static_cast<uint32_t>(dst_depth)));
						}
						else
						{
							// Depth 0 to 1 becomes a 32-bit integer, so 0.5 gives 0x80000000.
							// Depth 1.0 would give 2^32, which does not fit, hence the clamp
							// before the cast.
							const double v = static_cast<double>(old->m_texture->GetClearDepth()) * 4294967296.0;
							uint32_t c = v >= 4294967295.0 ? 0xFFFFFFFFu : v <= 0.0 ? 0u : static_cast<uint32_t>(v);
							if (dst_depth == 16)
								c = WidenRGB5A1(c & 0xFFFF);
							g_render_device->ClearRenderTarget(n->m_texture, c);
						}
						break;
					case GSTexture::State::Invalidated:
					default:
						break;
				}
			}
			// The dirty list carried over is applied after the old picture has been copied, so the
			// newer writes end up on top.
			n->Update(false);
			dst = n;
		}
	}

	if (!dst)
	{
		// Reached with no older target to build on, or with depth support switched off and no
		// candidate of the source's type. The type then follows the destination format rather than
		// the source.
		dst = Target::Create(*this, TEX0, Z.width, Z.height, src->m_scale, D.isDepth ? 1 : 0, true);
		if (!dst)
		{
			Console::Error("Failed to allocate %dx%d target for HW move", Z.width, Z.height);
			return nullptr;
		}
	}

	dst->m_used = true;
	dst->m_age = 0;
	// The target takes on the move's own base, width and format when it is too narrow for the
	// move: w 640 with 64-pixel pages needs a TBW of at least 10.
	if (dst->m_was_dst_matched || static_cast<int>(dst->m_TEX0.TBW) < w64 / D.pageSize[0])
	{
		dst->m_TEX0.TBP0 = dbp;
		dst->m_TEX0.TBW = dbw;
		dst->m_TEX0.PSM = dpsm;
	}
	// The valid area has to grow first, because the end block on the next line is computed from
	// it.
	dst->UpdateValidity(move_rect, true);
	dst->m_end_block = GSLocalMemory::GetEndBlockAddress(dst->m_TEX0.TBP0, dst->m_TEX0.TBW, dst->m_TEX0.PSM, dst->m_valid);
	dst->m_mod_xy = src->m_mod_xy;
	return dst;
}

// --- The move ---------------------------------------------------------------------------------------------

bool GSTextureCache::Move(uint32_t sbp, uint32_t sbw, uint32_t spsm, int sx, int sy, uint32_t dbp, uint32_t dbw,
	uint32_t dpsm, int dx, int dy, int w, int h)
{
	if (!g_render_device || w <= 0 || h <= 0)
		return false;

	const GSLocalMemory::PSMInfo& S = MoveInfo(spsm);
	const GSLocalMemory::PSMInfo& D = MoveInfo(dpsm);

	// Fast paths: a channel shuffle inside one buffer, whole pages between buffers of width 1.
	if (sbp == dbp && spsm == dpsm && !S.isDepth && ShuffleMove(sbp, sbw, spsm, sx, sy, dx, dy, w, h))
		return true;
	if (sbw == 1 && dbw == 1 && spsm == dpsm && PageMoveTargets(sbp, dbp, sbw, spsm, sx, sy, dx, dy, w, h))
		return true;

	// From here on pixels are copied one to one, so both formats need the same pixel size. Palette
	// formats are refused too, except PSMT8H to PSMT8H.
	if (S.bpp != D.bpp)
		return false;
	const bool t8h = spsm == PSMT8H && dpsm == PSMT8H;
	if ((S.paletteSize != 0 || D.paletteSize != 0) && !t8h)
		return false;

	// A page-by-page series goes on with the targets its first move used.
	const uint32_t requested_sbp = sbp;
	const uint32_t requested_dbp = dbp;
	bool chained = false;
	// m_last_move holds the expected next source address, the source base, the expected next
	// destination address and the destination base. A first entry of -1 means no series is
	// running.
	if (m_last_move[0] != -1 && sbp == static_cast<uint32_t>(m_last_move[0]) &&
		dbp == static_cast<uint32_t>(m_last_move[2]))
	{
		const uint32_t base_s = static_cast<uint32_t>(m_last_move[1]);
		const uint32_t base_d = static_cast<uint32_t>(m_last_move[3]);
		const GSRect moved = TranslateRectByPage(base_s, base_s + 1, sbw, spsm,
			GSRect{0, 0, static_cast<int>(sbw) * 64, dy + h}, sbp, spsm, sbw, GSRect{sx, sy, sx + w, sy + h}, false);
		if (!moved.IsEmpty())
		{
			// The destination shifts by as much as the source did. These two lines must run before
			// sx and sy are overwritten: sx 0 moved to 64 adds 64 to dx.
			dx += moved.left - sx;
			dy += moved.top - sy;
			sx = moved.left;
			sy = moved.top;
			sbp = base_s;
			dbp = base_d;
			chained = true;
		}
	}
	// Cleared before the move is tried, so a move that fails from here on also ends the series.
	m_last_move = {-1, -1, -1, -1};

	Target* src = GetExactTarget(sbp, sbw, S.isDepth ? 1 : 0, sbp);
	Target* dst = GetExactTarget(dbp, dbw, D.isDepth ? 1 : 0, dbp);
	// PSMT8H data lives in the top 8 bits of 32-bit pixels, so it can be written only into an
	// existing 32-bit target, and none is created for it.
	if (t8h && (!dst || MoveInfo(dst->m_TEX0.PSM).bpp != 32))
		return false;
	if (!src)
		return false;

	// A destination below the end of a target at the same base: the target of its page row.
	if (dst && dbp == sbp && dst->m_unscaled_size.height < dy)
	{
		// Rows inside the page row stay where they are.
		dbp += static_cast<uint32_t>(dy / D.pageSize[1]) * dbw * 32;
		// Taken after the line above has used the full dy. With dy 300, 32-row pages and dbw 10,
		// dbp advances by 9 * 10 * 32 = 2880 blocks and dy becomes 12.
		dy %= D.pageSize[1];
		dst = GetExactTarget(dbp, dbw, D.isDepth ? 1 : 0, dbp);
	}

	bool dst_created = false;
	if (!dst)
	{
		dst = CreateMoveDestination(src, dbp, dbw, dpsm, sx, sy, dx, dy, w, h);
		if (!dst)
			return false;
		dst_created = true;
	}

	if (src->m_scale != dst->m_scale)
		return false;

	// Positions inside the two targets.
	int spx = sx, spy = sy, dpx = dx, dpy = dy;
	// A target that starts before the requested address holds it at some offset. Translating a
	// single pixel gives that offset, which is then added to the position of the move.
	if (src->m_TEX0.TBP0 != sbp)
	{
		const GSRect o = TranslateRectByPageForTarget(src, sbp, spsm, sbw, GSRect{0, 0, 1, 1}, false);
		if (o.IsEmpty())
			return false;
		spx += o.left;
		spy += o.top;
	}
	if (dst->m_TEX0.TBP0 != dbp)
	{
		const GSRect o = TranslateRectByPageForTarget(dst, dbp, dpsm, dbw, GSRect{0, 0, 1, 1}, false);
		if (o.IsEmpty())
			return false;
		dpx += o.left;
		dpy += o.top;
	}
	const float scale = src->m_scale;
	const GSRect src_area{spx, spy, spx + w, spy + h};
	const GSRect dst_area{dpx, dpy, dpx + w, dpy + h};
	const GSRect sr = ScaleRect(src_area, scale);
	// The source must lie fully inside its texture, as there is no clipping further down. The
	// destination can still grow and is checked later.
	if (!src->m_texture || !dst->m_texture || sr.left < 0 || sr.top < 0 || sr.right > src->m_texture->GetWidth() ||
		sr.bottom > src->m_texture->GetHeight())
	{
		return false;
	}

	// A destination elsewhere than at its target's base, or new, makes the frame buffer known.
	if (dbp != dst->m_TEX0.TBP0 || chained || dst_created)
	{
		const GSSize size = GetTargetHeight(dbp, dbw, dpsm, AlignUp(dpx + w, 64), dpy + h, true);
		// Never smaller than the present size, so the resize cannot cut off existing contents.
		const int nw = std::max(size.width, dst->m_unscaled_size.width);
		const int nh = std::max(size.height, dst->m_unscaled_size.height);
		dst->ResizeTexture(nw, nh, true, false, GSRect{}, false);
	}

	// Pending writes must reach both textures before the copy. Applied later, those of the
	// destination would land on top of the moved pixels.
	src->UpdateIfDirtyIn(src_area);
	dst->Update(false);

	// The other type's target at the destination goes, unless it is the source: that one is needed
	// for the copy and goes after it.
	const uint32_t dst_base = dst->m_TEX0.TBP0;
	const int other_type = 1 - dst->m_type;
	bool invalidate_other_after = false;
	for (Target* t : m_dst[other_type])
	{
		if (t->m_TEX0.TBP0 == dst_base)
		{
			invalidate_other_after = t == src;
			break;
		}
	}
	if (!invalidate_other_after)
		InvalidateVideoMemType(other_type, dst_base, dpsm, 0, false);

	GSRect dr = ScaleRect(dst_area, scale);
	// Only the height can grow here. A destination past the right edge falls through to the check
	// below and the move is given up. dr stays correct after the resize because the scale does not
	// change.
	if (dr.right <= dst->m_texture->GetWidth() && dr.bottom > dst->m_texture->GetHeight())
	{
		if (dpy + h > 1280)
			return false;
		const GSSize size = GetTargetHeight(dbp, dbw, dpsm, 0, AlignUp(dpy + h, D.blockSize[1]), true);
		if (!dst->ResizeTexture(dst->m_unscaled_size.width, size.height, false, false, GSRect{}, false))
			return false;
	}
	if (dr.left < 0 || dr.top < 0 || dr.right > dst->m_texture->GetWidth() || dr.bottom > dst->m_texture->GetHeight())
		return false;

	bool take_alpha_scale = false;
	// If old pixels of the destination survive the copy, they and the new ones must agree on one
	// alpha scale, so both textures are unscaled. If a colour destination is covered completely,
	// it can take the source's scale along with its pixels.
	if (dst->m_type == 1 || !Contains(dst_area, dst->m_valid))
	{
		src->UnscaleRTAlpha();
		dst->UnscaleRTAlpha();
	}
	else
	{
		take_alpha_scale = true;
	}

	// The copy. Within one texture, overlapping texels and draws that would sample the texture they
	// write are read from a copy.
	const bool same_type = src->m_type == dst->m_type;
	// Depth is copied by a draw even between two targets of the same type, and a draw cannot
	// sample the texture it writes.
	const bool is_draw = t8h || !same_type || dst->m_type == 1;
	GSTexturePtr temp;
	GSTexture* from = src->m_texture;
	if (src->m_texture == dst->m_texture && (is_draw || Intersects(sr, dr)))
	{
		temp = g_render_device->CreateTextureLike(src->m_texture, false, true);
		if (!temp)
		{
			Console::Error("(HW Move) Failed to allocate temporary %dx%d texture on HW move", w, h);
			return false;
		}
		// The area goes to the same place in a texture of the same size, so sr is valid for from
		// whichever texture it points to.
		g_render_device->CopyRect(src->m_texture, temp.get(), sr, static_cast<uint32_t>(sr.left),
			static_cast<uint32_t>(sr.top));
		from = temp.get();
	}

	if (t8h)
	{
		// Writes alpha alone, so the colour sharing those 32-bit pixels is kept.
		g_render_device->ConvertStretchRectMasked(from, Normalised(sr, from), dst->m_texture, ToRectF(dr), false, false,
			false, true, 32, 32);
	}
	else if (same_type)
	{
		if (dst->m_type == 1)
			g_render_device->ConvertStretchRect(from, Normalised(sr, from), dst->m_texture, ToRectF(dr), false, 32, 32);
		else
			g_render_device->CopyRect(from, dst->m_texture, sr, static_cast<uint32_t>(dr.left), static_cast<uint32_t>(dr.top));
	}
	else
	{
		// A 24-bit format reads its source as 32 bits and writes 24. A 16-bit one uses 16 for
		// both.
		const int depth = D.transferBpp;
		g_render_device->ConvertStretchRect(from, Normalised(sr, from), dst->m_texture, ToRectF(dr), false,
			depth == 16 ? 16 : 32, depth);
	}
	temp.reset();

	// Channels the destination now holds.
	const uint32_t chmask = GSUtil::GetChannelMask(dpsm);
	// Merged rather than assigned: colour the destination already held stays valid even when the
	// source has none.
	if (chmask & 7)
		dst->m_valid_rgb |= src->m_valid_rgb;
	if (chmask & 8)
	{
		if (dpsm != PSMT4HH)
			dst->m_valid_alpha_low |= src->m_valid_alpha_low;
		if (dpsm != PSMT4HL)
			dst->m_valid_alpha_high |= src->m_valid_alpha_high;
		dst->m_alpha_max = src->m_alpha_max;
		dst->m_alpha_min = src->m_alpha_min;
		dst->m_alpha_range |= src->m_alpha_range;
	}
	if (take_alpha_scale)
		dst->m_rt_alpha_scale = src->m_rt_alpha_scale;

	// The next move of a page-by-page series.
	const GSLocalMemory::PSMInfo& SP = MoveInfo(src->m_TEX0.PSM);
	const uint32_t aligned = GSLocalMemory::GetPageAlignedMask(src->m_TEX0.PSM, src_area);
	if ((aligned & 0xF0F0) == 0xF0F0 || (aligned & 0x0F0F) == 0x0F0F)
	{
		const int pw = SP.pageSize[0], ph = SP.pageSize[1];
		int64_t next_s = -1, next_d = -1;
		if (w == pw && h == ph)
		{
			// A page is 32 blocks, so after a one-page move from 0x1000 the next is expected at
			// 0x1020.
			next_s = requested_sbp + 32;
			next_d = requested_dbp + 32;
		}
		else if (w == pw)
		{
			next_s = GSLocalMemory::GetStartBlockAddress(src->m_TEX0.TBP0, src->m_TEX0.TBW, src->m_TEX0.PSM,
				GSRect{spx + w, 0, spx + 2 * w, h});
			next_d = GSLocalMemory::GetStartBlockAddress(dst->m_TEX0.TBP0, dst->m_TEX0.TBW, dst->m_TEX0.PSM,
				GSRect{dpx + w, 0, dpx + 2 * w, h});
		}
		else if (h == ph)
		{
			next_s = GSLocalMemory::GetStartBlockAddress(src->m_TEX0.TBP0, src->m_TEX0.TBW, src->m_TEX0.PSM,
				GSRect{0, spy + h, w, spy + 2 * h});
			next_d = GSLocalMemory::GetStartBlockAddress(dst->m_TEX0.TBP0, dst->m_TEX0.TBW, dst->m_TEX0.PSM,
				GSRect{0, dpy + h, w, dpy + 2 * h});
		}
		if (next_s >= 0)
		{
			const uint32_t base = src->m_TEX0.TBP0;
			// An address below the base is taken as wrapped and raised by 0x4000: base 0x3F00 and
			// next 0x0020 compare as 0x4020. The series goes on only while the next page starts
			// inside the source target.
			const uint32_t ns = static_cast<uint32_t>(next_s) < base ? static_cast<uint32_t>(next_s) + 0x4000 :
																	   static_cast<uint32_t>(next_s);
			if (ns <= MoveUnwrappedEnd(src))
			{
				m_last_move = {static_cast<int32_t>(next_s), static_cast<int32_t>(base), static_cast<int32_t>(next_d),
					static_cast<int32_t>(dst->m_TEX0.TBP0)};
			}
		}
	}

	dst->UpdateValidity(dst_area, true);
	dst->UpdateDrawn(dst_area, true);
	// Uses dbp with dx and dy, the position in local memory. The two calls above use dst_area, the
	// position inside the target, which differs when the target starts before dbp.
	InvalidateVideoMem(GSLocalMemory::GetOffset(dbp, dbw, dpsm), GSRect{dx, dy, dx + w, dy + h}, false);
	CopyCoveredTargets(dst, nullptr);
	// This can concern the source itself, so it comes last, when nothing reads src any more.
	if (invalidate_other_after)
		InvalidateVideoMemType(other_type, dst_base, dpsm, 0, false);
	return true;
}

// --- Fast paths ---------------------------------------------------------------------------------------------

bool GSTextureCache::ShuffleMove(uint32_t bp, uint32_t bw, uint32_t psm, int sx, int sy, int dx, int dy, int w, int h)
{
	// An 8-pixel shift in PSMCT16 corresponds to moving halves of 32-bit pixels, red and green to
	// blue and alpha or back. That is why a PSMCT32 target can do it with a channel shuffle. A
	// false return lets Move() try its other paths.
	if (psm != PSMCT16 || !m_renderer)
		return false;

	for (Target* t : m_dst[0])
	{
		if (t->m_TEX0.PSM != PSMCT32 || t->m_TEX0.TBP0 > bp || bp > t->m_end_block)
			continue;
		const TranslationResult tr = TranslateRectToTargetIfClean(bp, bw, psm, GSRect{sx, sy, sx + w, sy + h}, t);
		if (!tr.valid)
			continue;
		// Gives up instead of trying further targets, since the shift is the same for all of them.
		// The shift has to be exactly 8 pixels sideways, with no vertical part.
		if (std::abs(dx - sx) != 8 || dy != sy || !t->m_texture)
			return false;

		// The draw area starts from the lower of the two columns: for sx 8 and dx 0 it is dx, for
		// sx 0 and dx 8 it is sx.
		const bool left = dx < sx;
		const int x = (left ? dx : sx) + tr.rect.left;
		const int y = (left ? dy : sy) + tr.rect.top;
		const GSRect rect{x, y, x + w, y + h};

		t->UnscaleRTAlpha();

		GSHWDrawConfig& config = m_renderer->BeginHLEHardwareDraw(t->m_texture, nullptr, t->m_scale, t->m_texture,
			t->m_scale, rect);
		config.ps.shuffle = 1;
		config.ps.shuffle_across = 1;
		if (left)
		{
			config.ps.process_rg = 2;
			config.ps.write_rg = 1;
			config.ps.process_ba = 0;
			// Red and green alone are written, so blue and alpha, which were the source, stay as
			// they were.
			config.colormask.wrgba = 0x3;
		}
		else
		{
			config.ps.process_ba = 2;
			config.ps.process_rg = 0;
			config.ps.write_rg = 0;
			// The opposite direction: blue and alpha are written, red and green are kept.
			config.colormask.wrgba = 0xC;
		}
		m_renderer->EndHLEHardwareDraw(false);

		// The target holds what local memory does not yet, and sources of that memory are stale.
		t->m_age = 0;
		t->UpdateDrawn(rect, true);
		InvalidateVideoMem(GSLocalMemory::GetOffset(bp, bw, psm), GSRect{dx, dy, dx + w, dy + h}, false);

		if (!left)
		{
			// A shift to the right writes alpha from what was colour data, which can be anything,
			// so the widest range is recorded. A shift to the left leaves alpha alone.
			t->m_alpha_max = 255;
			t->m_alpha_min = 0;
			t->m_alpha_range = true;
		}
		return true;
	}
	return false;
}

// Turns both rectangles into page numbers, finds targets that hold the complete runs and lets
// CopyPages() do the work. Any condition not met returns false before anything is changed, so
// Move() can go on with its general path.
bool GSTextureCache::PageMoveTargets(uint32_t sbp, uint32_t dbp, uint32_t bw, uint32_t psm, int sx, int sy, int dx,
	int dy, int w, int h)
{
	const GSRect src_rect{sx, sy, sx + w, sy + h};
	const GSRect dst_rect{dx, dy, dx + w, dy + h};
	if (!GSLocalMemory::IsPageAligned(psm, src_rect) || !GSLocalMemory::IsPageAligned(psm, dst_rect))
		return false;

	const GSLocalMemory::PSMInfo& P = MoveInfo(psm);
	const int pw = P.pageSize[0], ph = P.pageSize[1];
	// The number of pages in the run. Move() calls this with a width of 1, so it equals the page
	// rows: h 96 with 32-row pages gives 3.
	const uint32_t rows = bw * static_cast<uint32_t>(h / ph);
	const uint32_t dst_page = bw * static_cast<uint32_t>(dy / ph) + static_cast<uint32_t>(dx / pw);
	const uint32_t src_page = bw * static_cast<uint32_t>(sy / ph) + static_cast<uint32_t>(sx / pw);
	// The last block of the run, inclusive: starting page 2 with 3 pages at base 0 ends at 5 * 32
	// - 1 = 159.
	const uint32_t dst_last = (rows + dst_page) * 32 + dbp - 1;
	const uint32_t src_last = (src_page + rows) * 32 + sbp - 1;
	if (rows == 0)
		return false;

	Target* s = nullptr;
	Target* d = nullptr;
	for (int type = 0; type < 2 && !(s && d); type++)
	{
		// One target may serve as both s and d. Until both are found, a later match replaces an
		// earlier one.
		for (Target* t : m_dst[type])
		{
			if (t->m_TEX0.PSM != psm)
				continue;
			const uint32_t tbp = t->m_TEX0.TBP0;
			const uint32_t end = MoveUnwrappedEnd(t);
			if (tbp <= sbp && end >= src_last)
				s = t;
			if (tbp <= dbp && end >= dst_last)
				d = t;
			if (s && d)
				break;
		}
	}
	if (!s || !d)
		return false;
	// CopyPages() counts whole pages from a target's base, so an offset that is not a multiple of
	// 32 blocks cannot be expressed.
	if ((sbp - s->m_TEX0.TBP0) % 32 != 0 || (dbp - d->m_TEX0.TBP0) % 32 != 0)
		return false;

	// The page number is rebased to the start of the target: a dbp 64 blocks above it adds 2
	// pages.
	const uint32_t first_dst = dst_page + (dbp - d->m_TEX0.TBP0) / 32;
	CopyPages(s, s->m_TEX0.TBW, src_page + (sbp - s->m_TEX0.TBP0) / 32, d, d->m_TEX0.TBW, first_dst, rows, 0);

	// What the destination now holds is newer than local memory, and sources made from that memory
	// are stale.
	const uint32_t dw = std::max<uint32_t>(d->m_TEX0.TBW, 1);
	const GSLocalMemory::PSMInfo& DP = MoveInfo(d->m_TEX0.PSM);
	// The bounding box of the pages written. In a target wider than one page the run goes across
	// and wraps, so pages 9 and 10 at width 10 give a box of two full rows, which includes pages
	// that were not written.
	GSRect written{};
	for (uint32_t i = 0; i < rows; i++)
	{
		const uint32_t q = first_dst + i;
		const int x = static_cast<int>(q % dw) * DP.pageSize[0];
		const int y = static_cast<int>(q / dw) * DP.pageSize[1];
		const GSRect page{x, y, x + DP.pageSize[0], y + DP.pageSize[1]};
		written = i == 0 ? page : Union(written, page);
	}
	d->m_age = 0;
	d->UpdateDrawn(written, true);
	InvalidateVideoMem(GSLocalMemory::GetOffset(dbp, bw, psm), dst_rect, false);
	return true;
}

// Copies count consecutive pages with one draw. Page numbers count from each target's base and are
// laid out by that target's own width, so a run can have a different shape on the two sides.
void GSTextureCache::CopyPages(Target* src, uint32_t src_width, uint32_t src_page, Target* dst, uint32_t dst_width,
	uint32_t dst_page, uint32_t count, uint32_t shader)
{
	if (!g_render_device || !src || !dst || !src->m_texture || !dst->m_texture || count == 0)
		return;

	const GSLocalMemory::PSMInfo& P = MoveInfo(dst->m_TEX0.PSM);
	const int pw = P.pageSize[0], ph = P.pageSize[1];
	// A width of zero is treated as 1, since it is used as a divisor below.
	const uint32_t sw = std::max<uint32_t>(src_width, 1);
	const uint32_t dw = std::max<uint32_t>(dst_width, 1);
	// Source positions are divided by the unscaled size, which gives the same fraction as scaled
	// positions over a scaled texture, so the source's scale is not needed.
	const float uw = static_cast<float>(std::max(src->m_unscaled_size.width, 1));
	const float uh = static_cast<float>(std::max(src->m_unscaled_size.height, 1));

	// Pages moved within one target are read from a copy of it.
	GSTexturePtr temp;
	GSTexture* from = src->m_texture;
	if (src->m_texture == dst->m_texture)
	{
		temp = g_render_device->CreateTextureLike(src->m_texture, false, true);
		if (!temp)
		{
			Console::Error("(HW Move) Failed to allocate temporary %dx%d texture on HW move", src->m_texture->GetWidth(),
				src->m_texture->GetHeight());
			return;
		}
		// The whole texture is copied because the pages can be anywhere in it. It keeps its size,
		// so the normalised positions apply to the copy too.
		g_render_device->CopyRect(src->m_texture, temp.get(), src->m_texture->GetRect(), 0, 0);
		from = temp.get();
	}

	std::vector<GSDevice::MultiStretchRect> rects(count);
	for (uint32_t i = 0; i < count; i++)
	{
		const uint32_t p = src_page + i;
		const uint32_t q = dst_page + i;
		// Page number to pixel position: page 11 at width 10 is column 1 of row 1, which is (64,
		// 32) for pages of 64x32.
		const float sx = static_cast<float>((p % sw) * static_cast<uint32_t>(pw));
		const float sy = static_cast<float>((p / sw) * static_cast<uint32_t>(ph));
		const float dx = static_cast<float>((q % dw) * static_cast<uint32_t>(pw));
		const float dy = static_cast<float>((q / dw) * static_cast<uint32_t>(ph));
		GSDevice::MultiStretchRect& r = rects[i];
		r.src_rect = GSRectF{sx / uw, sy / uh, (sx + pw) / uw, (sy + ph) / uh};
		// Destination rectangles are in scaled texels rather than fractions, hence the factor of
		// the destination's scale.
		r.dst_rect = GSRectF{dx * dst->m_scale, dy * dst->m_scale, (dx + pw) * dst->m_scale, (dy + ph) * dst->m_scale};
		r.src = from;
		r.linear = false;
		r.wmask = 0xF;
	}
	// With shader 15 the draw leaves the destination's alpha as it is.
	const uint32_t mask = shader == 15 ? 0x7 : 0xF;
	g_render_device->DrawMultiStretchRects(rects.data(), count, dst->m_texture,
		GSConvert::Make(static_cast<ShaderConvert>(shader & 0xFF), mask));
}

// The age is reset even when nothing is dirty, because the target is being used. One overlapping
// rectangle is enough to call Update(), and the immediate return keeps the loop from continuing
// over m_dirty afterwards.
void GSTextureCache::Target::UpdateIfDirtyIn(const GSRect& rect)
{
	m_age = 0;
	for (const GSDirtyRect& d : m_dirty)
	{
		if (Intersects(d.GetDirtyRect(m_TEX0, false), rect))
		{
			Update(false);
			return;
		}
	}
}
