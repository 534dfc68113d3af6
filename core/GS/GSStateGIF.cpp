// GIF packet parsing: tags, PACKED, REGLIST and IMAGE data, continued across calls at any quadword.

#include "core/GS/GSState.h"

#include "common/CrashHandler.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr uint32_t REGS_STQ_RGBA_XYZF2 = 0x412; // descriptors 2, 1, 4 in nibble order
	constexpr uint32_t REGS_STQ_RGBA_XYZ2 = 0x512;
} // namespace

void GIFPathState::SetTag(const GIFTag& new_tag, uint32_t cut_reg)
{
	tag.U64[0] = new_tag.U64[0];
	tag.U64[1] = 0;
	nloop = static_cast<uint32_t>(new_tag.NLOOP);
	if (nloop == 0)
		return;

	nreg = new_tag.RegCount();
	for (uint32_t n = 0; n < 16; n++)
		regs[n] = (n < nreg) ? static_cast<uint8_t>(new_tag.Reg(n)) : 0;
	reg = (cut_reg < nreg) ? cut_reg : 0;
	type = TYPE_GENERIC;

	if (new_tag.FLG != GIF_FLG_PACKED)
		return;

	const uint64_t descriptors = new_tag.REGS;
	bool all_ad = true;
	for (uint32_t n = 0; n < nreg; n++)
		all_ad &= (regs[n] == GIF_REG_A_D);

	if (all_ad)
	{
		type = TYPE_ADONLY;
	}
	else if (nreg == 3 && (descriptors & 0xFFF) == REGS_STQ_RGBA_XYZF2)
	{
		type = TYPE_STQRGBAXYZF2;
	}
	else if (nreg == 3 && (descriptors & 0xFFF) == REGS_STQ_RGBA_XYZ2)
	{
		type = TYPE_STQRGBAXYZ2;
	}
	else if ((nreg == 9 && (descriptors & 0xFFFFFFFFFull) == 0x412412412ull) ||
			 (nreg == 12 && (descriptors & 0xFFFFFFFFFFFFull) == 0x412412412412ull))
	{
		// Three or four triplets per loop are the same run of triplets; the triplets of a cut loop
		// already done are not repeated.
		const uint32_t triplets = nreg / 3;
		const uint32_t done = reg / 3;
		nloop = nloop * triplets - std::min(done, nloop * triplets);
		reg %= 3;
		nreg = 3;
		std::memset(regs + 3, 0, sizeof(regs) - 3);
		type = TYPE_STQRGBAXYZF2;
	}
}

template <int index>
void GSState::Transfer(const uint8_t* mem, uint32_t size)
{
	GSCrashNotes::SetTransfer(index, mem, size);

	// A dump being recorded gets the quadwords of this call as one transfer, once they are consumed.
	const uint8_t* const start = mem;

	GIFPathState& path = m_path[index];

	while (size > 0)
	{
		if (path.nloop == 0)
		{
			GIFTag tag;
			std::memcpy(&tag, mem, sizeof(tag));
			mem += 16;
			size--;

			path.SetTag(tag);
			if (path.nloop == 0)
				continue; // a tag without data: nothing else of it applies

			m_staged_q = 1.0f;

			if (tag.PRE && tag.FLG == GIF_FLG_PACKED)
				ApplyPRIM(static_cast<uint32_t>(tag.PRIM) & 0x7FF);

			continue;
		}

		switch (path.tag.FLG)
		{
			case GIF_FLG_PACKED:
			{
				// Finish a loop that the previous call cut.
				while (path.reg != 0 && size > 0)
				{
					CallHandler(m_packed_handlers[path.regs[path.reg]], reinterpret_cast<const GIFPackedReg*>(mem));
					mem += 16;
					size--;
					if (++path.reg == path.nreg)
					{
						path.reg = 0;
						path.nloop--;
					}
				}
				if (size == 0 || path.nloop == 0)
					break;

				const uint64_t total = static_cast<uint64_t>(path.nloop) * path.nreg;
				if (total <= size)
				{
					const GIFPackedReg* r = reinterpret_cast<const GIFPackedReg*>(mem);
					const uint32_t count = static_cast<uint32_t>(total);
					switch (path.type)
					{
						case GIFPathState::TYPE_ADONLY:
							for (uint32_t i = 0; i < count; i++)
								CallHandler(m_reg_handlers[r[i].A_D.ADDR & 0x7F], &r[i].U64[0]);
							break;
						case GIFPathState::TYPE_STQRGBAXYZF2:
							CallHandler(m_current_stqrgbaxyzf2_handler, r, count);
							break;
						case GIFPathState::TYPE_STQRGBAXYZ2:
							CallHandler(m_current_stqrgbaxyz2_handler, r, count);
							break;
						default:
							for (uint32_t i = 0; i < count;)
							{
								for (uint32_t n = 0; n < path.nreg; n++, i++)
									CallHandler(m_packed_handlers[path.regs[n]], &r[i]);
							}
							break;
					}
					mem += total * 16;
					size -= count;
					path.nloop = 0;
				}
				else
				{
					// Fewer quadwords than the tag needs: one register at a time; the rest carries over.
					while (size > 0)
					{
						CallHandler(m_packed_handlers[path.regs[path.reg]], reinterpret_cast<const GIFPackedReg*>(mem));
						mem += 16;
						size--;
						if (++path.reg == path.nreg)
						{
							path.reg = 0;
							path.nloop--;
						}
					}
				}
				break;
			}

			case GIF_FLG_REGLIST:
			{
				while (size > 0 && path.nloop > 0)
				{
					const uint64_t* words = reinterpret_cast<const uint64_t*>(mem);
					for (int half = 0; half < 2 && path.nloop > 0; half++)
					{
						CallHandler(m_reg_handlers[path.regs[path.reg]], &words[half]);
						if (++path.reg == path.nreg)
						{
							path.reg = 0;
							path.nloop--;
						}
					}
					// A loop that ends on the first half skips the second.
					mem += 16;
					size--;
				}
				break;
			}

			default: // IMAGE (FLG 2 and 3)
			{
				const uint32_t n = std::min(path.nloop, size);
				switch (m_env.TRXDIR.XDIR)
				{
					case TRXDIR_HOST_TO_LOCAL:
						Write(mem, static_cast<int>(n * 16));
						break;
					case TRXDIR_LOCAL_TO_LOCAL:
						Move();
						break;
					default:
						break; // nothing to receive: the data is dropped
				}
				mem += static_cast<size_t>(n) * 16;
				size -= n;
				path.nloop -= n;
				break;
			}
		}
	}

	if (m_dump && mem > start)
		m_dump->Transfer(index, start, static_cast<uint32_t>(mem - start));
}

template void GSState::Transfer<2>(const uint8_t* mem, uint32_t size);
template void GSState::Transfer<3>(const uint8_t* mem, uint32_t size);
