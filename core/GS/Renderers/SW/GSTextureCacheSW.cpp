/*
 * Keeps decoded copies of textures in GS local memory and decodes their blocks on demand. A lookup
 * searches the list of the page where the texture starts and, on a miss, links a new entry into
 * the list of each page it covers; Update then decodes the blocks of a rectangle whose validity
 * bits are clear. A write to local memory walks the same page lists and clears bits, so the next
 * Update decodes those blocks again. The set of entries owns the textures while the lists hold
 * plain pointers, so an entry has to leave the lists before it is destroyed.
 */
#include "core/GS/Renderers/SW/GSTextureCacheSW.h"

#include "common/Error.h"

#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/GSPng.h"
#include "core/GS/GSUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
	// A texel buffer: `size` bytes, 32-byte aligned, released with std::free; null when the host
	// refuses.
	void* AllocateBuffer(size_t size)
	{
		// aligned_alloc wants a multiple of the alignment.
		return std::aligned_alloc(32, (size + 31) & ~size_t{31});
	}
} // namespace

// --- Texture -------------------------------------------------------------------------------------

GSTextureCacheSW::Texture::Texture(GSLocalMemory& mem, uint32_t tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
	: m_mem(&mem)
{
	Init(tw0, TEX0, TEXA);
}

GSTextureCacheSW::Texture::~Texture()
{
	FreeBuffer();
}

void GSTextureCacheSW::Texture::FreeBuffer()
{
	std::free(buffer);
	buffer = nullptr;
	buffer_size = 0;
}

// The sizes are compared before Init replaces tex0. A kept buffer still holds the old texels, but
// Init clears the validity bits, so Update decodes over them. The page lists of a cache are not
// touched, though Init recomputes the pages.
void GSTextureCacheSW::Texture::Reset(uint32_t tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	const bool same_size = TEX0.TW == tex0.TW && TEX0.TH == tex0.TH;
	Init(tw0, TEX0, TEXA);
	// A buffer made for another format or row length can be too small even for the same TW and TH.
	if (buffer && (!same_size || buffer_size < RequiredBufferSize()))
		FreeBuffer();
}

void GSTextureCacheSW::Texture::Init(uint32_t tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
{
	const uint32_t psm = static_cast<uint32_t>(TEX0.PSM);
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm];

	tex0 = TEX0;
	texa = TEXA;
	age = 0;
	complete = false;
	page_to_tiles = nullptr;
	palette = info.paletteSize != 0;

	const uint32_t tw_log2 = Log2Width();
	const uint32_t th_log2 = Log2Height();
	// A given tw0 is taken as it is; the lower limits apply only to a row length derived from TW.
	// A palette texture with TW 2 gets rows of 32 texels.
	tw = tw0 ? tw0 : std::max<uint32_t>(tw_log2, palette ? 5 : 3);

	std::memset(valid, 0, sizeof(valid));
	shared_bits = GSUtil::HasSharedBitsPtr(psm);

	offset = GSLocalMemory::GetOffset(static_cast<uint32_t>(TEX0.TBP0), static_cast<uint32_t>(TEX0.TBW), psm);
	pages = offset.PageLooperForRect(GSRect{0, 0, 1 << tw_log2, 1 << th_log2});

	// The texture repeats when it is wider than its buffer width: TBW 4 is 256 texels, so TW 9
	// (512) wraps. With TBW 0 or 1 the 4-bit and 8-bit formats are instead held against one page,
	// 128 x 128 or 128 x 64 texels.
	const uint32_t tbw = static_cast<uint32_t>(TEX0.TBW);
	if (tbw <= 1 && psm == PSMT4)
		repeating = tw_log2 > 7 || th_log2 > 7;
	else if (tbw <= 1 && psm == PSMT8)
		repeating = tw_log2 > 7 || th_log2 > 6;
	else
		repeating = tbw * 64 < (1u << tw_log2);

	if (repeating)
	{
		// The map is asked for with the limited sizes, so that it covers the same area as Update.
		GIFRegTEX0 sized = TEX0;
		sized.TW = tw_log2;
		sized.TH = th_log2;
		page_to_tiles = m_mem->GetPage2TileMap(sized);
	}
}

size_t GSTextureCacheSW::Texture::RequiredBufferSize() const
{
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[tex0.PSM];
	const size_t bpp = palette ? 1 : 4;
	const size_t w = std::max<size_t>(size_t{1} << Log2Width(), static_cast<size_t>(info.blockSize[0]));
	const size_t h = std::max<size_t>(size_t{1} << Log2Height(), static_cast<size_t>(info.blockSize[1]));
	const size_t pitch = Pitch();
	// The last row starts at (h - 1) * pitch; a block row may be wider than the pitch.
	return (h - 1) * pitch + std::max(w * bpp, pitch);
}

bool GSTextureCacheSW::Texture::Update(const GSRect& rect)
{
	if (complete)
		return true;

	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[tex0.PSM];
	const int bsx = info.blockSize[0];
	const int bsy = info.blockSize[1];
	const int w = std::max(1 << Log2Width(), bsx);
	const int h = std::max(1 << Log2Height(), bsy);

	// Aligned outwards to whole blocks and kept inside the texture.
	GSRect r;
	// Block sizes are powers of two, so masking rounds down and adding size - 1 first rounds up.
	// With 8 x 8 blocks, (10, 3) to (20, 9) becomes (8, 0) to (24, 16).
	r.left = std::clamp(rect.left & ~(bsx - 1), 0, w);
	r.top = std::clamp(rect.top & ~(bsy - 1), 0, h);
	r.right = std::clamp((rect.right + bsx - 1) & ~(bsx - 1), 0, w);
	r.bottom = std::clamp((rect.bottom + bsy - 1) & ~(bsy - 1), 0, h);

	// An empty rectangle reads no texel: nothing is converted, though the buffer is still made.
	const bool empty = rect.IsEmpty() || r.IsEmpty();
	if (!empty && r == GSRect{0, 0, w, h})
		complete = true;

	const size_t pitch = Pitch();
	if (!buffer)
	{
		// Four times the texel bytes, so that a Reset to any format of the same size can keep it.
		const size_t size = std::max(static_cast<size_t>(h) * pitch * 4, RequiredBufferSize());
		buffer = AllocateBuffer(size);
		if (!buffer)
		{
			// The flag may have been set above, before the buffer existed; left set, it would make
			// the next call report success without a buffer.
			complete = false;
			return false;
		}
		std::memset(buffer, 0, size);
		buffer_size = size;
	}

	if (empty)
		return true;

	const GSLocalMemory::ReadBlockFn read_block = palette ? info.readBlockIndices : info.readBlock;
	const size_t bytes_per_texel = palette ? 1 : 4;
	uint8_t* const base = static_cast<uint8_t*>(buffer);
	uint32_t converted = 0;

	for (int y = r.top; y < r.bottom; y += bsy)
	{
		uint8_t* const row = base + static_cast<size_t>(y) * pitch;
		const uint32_t block_row = static_cast<uint32_t>(y / bsy);
		for (int x = r.left; x < r.right; x += bsx)
		{
			const uint32_t block = offset.BlockNumber(x, y);
			// Normally the bit is the block's number in local memory, so each word covers one page
			// of 32 blocks: block 37 is bit 5 of word 1. When repeating, one memory block lands at
			// several places in the buffer, so the bit follows the position instead, 128 per block
			// row: row 2, column 3 gives 259, bit 3 of word 8.
			const uint32_t bit = repeating ? block_row * 128 + static_cast<uint32_t>(x / bsx) : block;
			uint32_t& word = valid[(bit >> 5) & 511];
			const uint32_t mask = 1u << (bit & 31);
			if (word & mask)
				continue;
			word |= mask;
			read_block(*m_mem, block, row + static_cast<size_t>(x) * bytes_per_texel, static_cast<int>(pitch), texa);
			converted++;
		}
	}

	if (converted)
		g_perfmon.Put(GSPerfMon::Unswizzle, static_cast<double>(bsx * bsy) * converted * bytes_per_texel);
	return true;
}

bool GSTextureCacheSW::Texture::SaveImage(const std::string& path, bool save_alpha, int compression, Error* error) const
{
	if (!buffer)
	{
		Error::SetStringFmt(error, "'{}': the texture holds no pixels.", path);
		return false;
	}

	const int w = 1 << Log2Width();
	const int h = 1 << Log2Height();
	const GSPng::Format format = save_alpha ? GSPng::Format::RGBAndAlpha : GSPng::Format::RGB;
	const size_t pitch = Pitch();

	if (!palette)
	{
		// Only the part of the texture that the buffer's rows hold.
		const int width = std::min<int>(w, static_cast<int>(pitch / 4));
		return GSPng::Save(format, path, static_cast<const uint8_t*>(buffer), width, h, static_cast<int>(pitch),
			compression, false, error);
	}

	// A tw0 below TW makes the rows shorter than the texture, so the image is cut to what a row
	// holds.
	const int width = std::min<int>(w, static_cast<int>(pitch));
	const uint32_t* clut = m_mem->GetPalette32();
	std::unique_ptr<uint32_t[]> image = std::make_unique<uint32_t[]>(static_cast<size_t>(width) * h);
	const uint8_t* src = static_cast<const uint8_t*>(buffer);
	for (int y = 0; y < h; y++)
	{
		for (int x = 0; x < width; x++)
			image[static_cast<size_t>(y) * width + x] = clut[src[static_cast<size_t>(y) * pitch + x]];
	}
	return GSPng::Save(
		format, path, reinterpret_cast<const uint8_t*>(image.get()), width, h, width * 4, compression, false, error);
}

// --- Cache ---------------------------------------------------------------------------------------

GSTextureCacheSW::GSTextureCacheSW(GSLocalMemory& mem)
	: m_mem(mem)
{
}

GSTextureCacheSW::~GSTextureCacheSW() = default;

GSTextureCacheSW::Texture* GSTextureCacheSW::FindOrCreate(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, uint32_t tw0)
{
	const uint32_t page = (static_cast<uint32_t>(TEX0.TBP0) >> 5) & 511;
	FastList<Texture*>& list = m_page_lists[page];

	const uint32_t trbpp = GSLocalMemory::s_psmInfo[TEX0.PSM].transferBpp;
	// TEXA supplies alpha for 16-bit and 24-bit texels only, and without TCC the texture's alpha
	// is not used, so in other cases entries are shared across TEXA values.
	const bool texa_matters = TEX0.TCC && (trbpp == 16 || trbpp == 24);

	for (auto it = list.begin(); it != list.end(); ++it)
	{
		Texture* t = *it;
		// The low 34 bits are TBP0, TBW, PSM, TW and TH. The CLUT fields stay out because palette
		// entries store indices, not colours.
		if ((t->tex0.U64 & 0x3FFFFFFFFull) != (TEX0.U64 & 0x3FFFFFFFFull))
			continue;
		if (texa_matters && t->texa.U64 != TEXA.U64)
			continue;
		if (tw0 != 0 && t->tw != tw0)
			continue;

		// Moving the entry to the front shortens the next search. The new node index must be
		// stored for later removal, and the loop ends here because its iterator's node is gone.
		list.Erase(it.Index());
		t->list_index[page] = list.InsertFront(t);
		t->age = 0;
		return t;
	}

	Texture* const t = m_entries.insert(std::make_unique<Texture>(m_mem, tw0, TEX0, TEXA)).first->get();
	t->pages.LoopPages([this, t](uint32_t p) { t->list_index[p] = m_page_lists[p].InsertFront(t); });
	return t;
}

void GSTextureCacheSW::InvalidatePageSet(const GSOffset::PageLooper& looper, uint32_t psm)
{
	looper.LoopPages([this, psm](uint32_t page) {
		for (Texture* t : m_page_lists[page])
		{
			if (!GSUtil::HasSharedBits(psm, t->shared_bits))
				continue;

			if (t->repeating)
			{
				// Each map entry keeps the bits set in its high half: 0xFFFFFFF700000008 clears
				// bit 3 of word 8, the block at row 2, column 3 in Update's numbering.
				for (const uint64_t e : t->page_to_tiles[page])
				{
					const uint32_t word = static_cast<uint32_t>(e);
					if (word < 512)
						t->valid[word] &= static_cast<uint32_t>(e >> 32);
				}
			}
			else
			{
				// Without repeats, word and page numbers agree, so this drops all 32 blocks of the
				// page.
				t->valid[page] = 0;
			}
			t->complete = false;
		}
	});
}

void GSTextureCacheSW::RemoveFromPageLists(Texture* t)
{
	// Node 0 is the list's sentinel: an entry that a full list could not take is not linked there.
	t->pages.LoopPages([this, t](uint32_t p) {
		if (t->list_index[p] != 0)
			m_page_lists[p].Erase(t->list_index[p]);
	});
}

void GSTextureCacheSW::AgeTextures()
{
	for (auto it = m_entries.begin(); it != m_entries.end();)
	{
		Texture* const t = it->get();
		// An entry goes on the eleventh call in a row without a lookup, and pointers to it from
		// FindOrCreate end with it.
		if (++t->age > MAX_AGE)
		{
			RemoveFromPageLists(t);
			it = m_entries.erase(it);
		}
		else
		{
			++it;
		}
	}
}

void GSTextureCacheSW::DropAll()
{
	// Destroying a texture does not touch the lists, so they can be emptied wholesale afterwards.
	m_entries.clear();
	for (FastList<Texture*>& list : m_page_lists)
		list.Reset();
}
