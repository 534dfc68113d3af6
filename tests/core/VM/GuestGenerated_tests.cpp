// Seeded random guest programs: a VM booted from a ROM of our own whose EE and IOP each play a
// script of register writes, waits and samples that a seeded generator made, over data it laid out
// in their memories: DMA chains on every EE channel (VIF0, VIF1, GIF, from and to the IPU, SIF0-2,
// both scratchpad channels), VIF code streams (every UNPACK form, MPG, MSCAL, MSCNT, DIRECT,
// DIRECTHL, MSKPATH3, the FLUSH codes), GIF packets on the three paths (PATH1 from a VU1 program's
// XGKICK), IPU commands, IOP DMA (sound, DEV9, SIF, SIO2), drive commands, sound and auto-DMA
// registers, SIO2 and OHCI registers. Each run is watched: emulated time must go on (a frame must end
// within a host-side bound), and the host memory beside the guest's memories must stay as it was.
// The counts of channels that completed, VIF MARK codes seen and GIF packets that got through to the
// GS show how deep the programs reach. A fixed run of seeds and a few fresh ones, printed; every failure names its seed.
// GSR_FUZZ_SEED starts the fixed run elsewhere, GSR_GUEST_SEEDS sets its length.

#include "RomBootTestSupport.h"

#include "core/GS/MTGS.h"
#include "core/IOP/IopMem.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/VM/VMManager.h"
#include "core/VU/VU.h"
#include "tools/gsdumpgen/SampleVU1Program.h"

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace GuestGenerated
{
	using Bytes = std::vector<uint8_t>;
	using Words = std::vector<uint32_t>;

	// Both processors run the same player from the ROM, each over its own memory (kseg1 addresses):
	// the script from SCRIPT, samples to LOG, DONE_VALUE at DONE when the script has ended.
	constexpr uint32_t SCRIPT = 0x100000;
	constexpr uint32_t SCRIPT_BYTES = 0x40000;
	constexpr uint32_t LOG = 0x140000;
	constexpr uint32_t LOG_BYTES = 0x20000;
	constexpr uint32_t DONE = 0x1000;
	constexpr uint32_t DONE_VALUE = 0x600D;
	// Where the EE's DMA data lies, and the IOP's.
	constexpr uint32_t EE_DATA = 0x200000;
	constexpr uint32_t EE_DATA_BYTES = 0x200000;
	constexpr uint32_t IOP_DATA = 0x40000;
	constexpr uint32_t IOP_DATA_BYTES = 0xA0000;

	enum Op : uint32_t
	{
		OP_END = 0,
		OP_W32 = 1, // address, value
		OP_W16 = 2,
		OP_W8 = 3,
		OP_WAIT = 4, // iterations (at most 0xFFFFF)
		OP_SAMPLE = 5, // address: its word goes to the log
	};

	// The player. The exception vectors of both processors (while BEV is set) idle, so that a
	// script that a transfer overwrote can only stop its own processor.
	std::string PlayerSource()
	{
		std::string idle;
		for (const char* at : {"0x180", "0x200", "0x280", "0x300", "0x380", "0x400"})
			idle += std::string(".org ") + at + "\n b . \n nop\n";
		return " b main\n nop\n" + idle +
			   ".org 0x480\n"
			   "main:\n"
			   " lui $s0, 0xa010\n" // SCRIPT
			   " lui $s1, 0xa014\n" // LOG
			   " lui $s2, 0xa000\n"
			   " ori $s2, $s2, 0x1000\n" // DONE
			   " lui $s3, 0xf\n"
			   " ori $s3, $s3, 0xffff\n"
			   "next:\n"
			   " lw $t0, 0($s0)\n"
			   " nop\n"
			   " li $t1, 1\n"
			   " beq $t0, $t1, w32\n"
			   " li $t1, 2\n"
			   " beq $t0, $t1, w16\n"
			   " li $t1, 3\n"
			   " beq $t0, $t1, w8\n"
			   " li $t1, 4\n"
			   " beq $t0, $t1, wait\n"
			   " li $t1, 5\n"
			   " beq $t0, $t1, sample\n"
			   " nop\n"
			   " li $t3, 0x600d\n"
			   " sw $t3, 0($s2)\n"
			   "end:\n"
			   " b end\n"
			   " nop\n"
			   "w32:\n"
			   " lw $t2, 4($s0)\n"
			   " lw $t3, 8($s0)\n"
			   " nop\n"
			   " sw $t3, 0($t2)\n"
			   " b next\n"
			   " addiu $s0, $s0, 12\n"
			   "w16:\n"
			   " lw $t2, 4($s0)\n"
			   " lw $t3, 8($s0)\n"
			   " nop\n"
			   " sh $t3, 0($t2)\n"
			   " b next\n"
			   " addiu $s0, $s0, 12\n"
			   "w8:\n"
			   " lw $t2, 4($s0)\n"
			   " lw $t3, 8($s0)\n"
			   " nop\n"
			   " sb $t3, 0($t2)\n"
			   " b next\n"
			   " addiu $s0, $s0, 12\n"
			   "wait:\n"
			   " lw $t2, 4($s0)\n"
			   " nop\n"
			   " and $t2, $t2, $s3\n"
			   "spin:\n"
			   " addiu $t2, $t2, -1\n"
			   " bgtz $t2, spin\n"
			   " nop\n"
			   " b next\n"
			   " addiu $s0, $s0, 8\n"
			   "sample:\n"
			   " lw $t2, 4($s0)\n"
			   " nop\n"
			   " lw $t3, 0($t2)\n"
			   " nop\n"
			   " sw $t3, 0($s1)\n"
			   " addiu $s1, $s1, 4\n"
			   " b next\n"
			   " addiu $s0, $s0, 8\n";
	}

	class Draws
	{
	public:
		explicit Draws(uint64_t seed)
			: m_rng(seed)
		{
		}
		uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(m_rng() % n) : 0; }
		bool Chance(uint32_t in) { return Below(in) == 0; }
		uint32_t Word() { return static_cast<uint32_t>(m_rng()); }
		template <typename T>
		T Pick(std::initializer_list<T> values) { return values.begin()[Below(static_cast<uint32_t>(values.size()))]; }

	private:
		std::mt19937_64 m_rng;
	};

	// A memory being laid out: bytes placed at addresses, quadword-aligned blocks handed out.
	struct Layout
	{
		uint32_t base;
		uint32_t size;
		uint32_t next = 0;
		std::vector<std::pair<uint32_t, Bytes>> blocks;

		// Places the bytes (padded to quadwords); returns their address, or the start when full.
		uint32_t Place(Bytes bytes)
		{
			bytes.resize((bytes.size() + 15) & ~size_t{15});
			if (next + bytes.size() > size)
				next = 0;
			const uint32_t at = base + next;
			next += static_cast<uint32_t>(bytes.size());
			blocks.emplace_back(at, std::move(bytes));
			return at;
		}
	};

	void PutWord(Bytes& out, uint32_t w)
	{
		for (int i = 0; i < 4; i++)
			out.push_back(static_cast<uint8_t>(w >> (8 * i)));
	}

	void PutQuad(Bytes& out, uint64_t lo, uint64_t hi)
	{
		PutWord(out, static_cast<uint32_t>(lo));
		PutWord(out, static_cast<uint32_t>(lo >> 32));
		PutWord(out, static_cast<uint32_t>(hi));
		PutWord(out, static_cast<uint32_t>(hi >> 32));
	}

	// The seeded generator of one run's scripts and data.
	class GuestGenerator
	{
	public:
		explicit GuestGenerator(uint64_t seed)
			: m_draw(seed)
		{
		}

		Words ee_script, iop_script;
		// What each EE and IOP action does, for the report of a failing seed.
		std::vector<std::string> ee_actions, iop_actions;
		Layout ee_data{EE_DATA, EE_DATA_BYTES};
		Layout iop_data{IOP_DATA, IOP_DATA_BYTES};
		// The scratchpad at boot: destination chains (cnt tags with their data, an end tag) that
		// the from-SPR channel's chain mode reads, starting at the offsets in spr_chains.
		Bytes scratch = Bytes(0x4000);
		std::vector<uint32_t> spr_chains;

		void Generate()
		{
			for (uint32_t at = 0; at + 0x400 <= 0x4000; at += 0x400)
			{
				spr_chains.push_back(at);
				uint32_t p = at;
				for (uint32_t t = 0, tags = 1 + m_draw.Below(4); t < tags; t++)
				{
					const bool last = t + 1 == tags;
					const uint32_t qwc = 1 + m_draw.Below(8);
					const uint32_t dest = EE_DATA + 16 * m_draw.Below(EE_DATA_BYTES / 16);
					const uint32_t tag[4] = {((last ? 7u : 1u) << 28) | qwc, dest, 0, 0};
					std::memcpy(&scratch[p], tag, 16);
					p += 16;
					for (uint32_t i = 0; i < qwc * 4; i++, p += 4)
					{
						const uint32_t w = m_draw.Word();
						std::memcpy(&scratch[p], &w, 4);
					}
				}
			}
			W32(ee_script, 0xB000E000, 1); // D_CTRL: DMA on
			W32(ee_script, 0xB000E020, 0x3FF); // D_PCR: every channel
			W32(iop_script, 0xBF8010F0, 0x88888888); // DPCR, DPCR2: every channel
			W32(iop_script, 0xBF801570, 0x08888888);
			W32(iop_script, 0xBF8010F4, 0x00FF0000 | 0x800000); // DICR, DICR2: every end flagged
			W32(iop_script, 0xBF801574, 0x007F0000 | 0x800000);
			const uint32_t ee_actions = 24 + m_draw.Below(16);
			for (uint32_t i = 0; i < ee_actions; i++)
				EEAction();
			const uint32_t iop_actions = 24 + m_draw.Below(16);
			for (uint32_t i = 0; i < iop_actions; i++)
				IopAction();
			ee_script.push_back(OP_END);
			iop_script.push_back(OP_END);
		}

	private:
		static void W32(Words& s, uint32_t a, uint32_t v) { s.insert(s.end(), {OP_W32, a, v}); }
		static void W16(Words& s, uint32_t a, uint32_t v) { s.insert(s.end(), {OP_W16, a, v}); }
		static void W8(Words& s, uint32_t a, uint32_t v) { s.insert(s.end(), {OP_W8, a, v}); }
		static void Wait(Words& s, uint32_t n) { s.insert(s.end(), {OP_WAIT, n}); }
		static void Sample(Words& s, uint32_t a) { s.insert(s.end(), {OP_SAMPLE, a}); }

		// --- GIF packets --------------------------------------------------------------------------

		Bytes GifPacket()
		{
			Bytes out;
			const uint32_t tags = 1 + m_draw.Below(3);
			for (uint32_t t = 0; t < tags; t++)
			{
				const bool last = false; // the FINISH tag ends the packet
				const uint32_t flg = m_draw.Below(8) < 6 ? 0 : m_draw.Below(3);
				const uint32_t nloop = m_draw.Below(8) + (m_draw.Chance(16) ? 0 : 1);
				const uint32_t nreg = 1 + m_draw.Below(4);
				const uint64_t prim = m_draw.Chance(8) ? 7 : m_draw.Below(7);
				uint64_t lo = nloop | (uint64_t{last} << 15) | (uint64_t{m_draw.Below(2)} << 46) | (prim << 47) |
							  (uint64_t{flg} << 58) | (uint64_t{nreg & 15} << 60);
				uint64_t regs = 0;
				for (uint32_t r = 0; r < nreg; r++)
					regs |= uint64_t{m_draw.Pick<uint32_t>({0xE, 0x1, 0x5, 0x5, 0x5, 0x4, 0x2, 0x3, 0xF, 0x0})} << (4 * r);
				PutQuad(out, lo, regs);
				if (flg == 0)
				{
					for (uint32_t i = 0; i < nloop * nreg; i++)
					{
						const uint32_t reg = static_cast<uint32_t>((regs >> (4 * (i % nreg))) & 15);
						if (reg == 0xE)
						{
							const uint8_t addr = m_draw.Pick<uint8_t>({0x00, 0x01, 0x05, 0x05, 0x4C, 0x40, 0x18, 0x47, 0x50, 0x51, 0x52, 0x53, 0x3F, 0x61});
							// PRIM mostly a primitive that draws, XYZ2 mostly inside the frame.
							const uint64_t value = addr == 0x00	  ? uint64_t{m_draw.Below(7)} | (uint64_t{m_draw.Word() & 0x7F8})
												   : addr == 0x05 ? (uint64_t{m_draw.Below(448 * 16)} << 16) | m_draw.Below(640 * 16)
																  : (uint64_t{m_draw.Word()} << 32) | m_draw.Word();
							PutQuad(out, value, addr);
						}
						else
						{
							// XYZ2 packed: x, y in the frame, z, and the ADC bit (no kick) now and then.
							const uint64_t adc = m_draw.Chance(8) ? 1ull << 47 : 0;
							PutQuad(out, (uint64_t{m_draw.Below(448 * 16)} << 32) | m_draw.Below(640 * 16), adc | m_draw.Word());
						}
					}
				}
				else if (flg == 1)
				{
					for (uint32_t i = 0; i < (nloop * nreg + 1) / 2; i++)
						PutQuad(out, (uint64_t{m_draw.Word()} << 32) | m_draw.Word(), (uint64_t{m_draw.Word()} << 32) | m_draw.Word());
				}
				else
				{
					for (uint32_t i = 0; i < nloop; i++)
						PutQuad(out, (uint64_t{m_draw.Word()} << 32) | m_draw.Word(), (uint64_t{m_draw.Word()} << 32) | m_draw.Word());
				}
			}
			// A last tag writes FINISH: the GS's CSR shows that the packet got through.
			PutQuad(out, 1 | (1ull << 15) | (1ull << 60), 0xE);
			PutQuad(out, 0, 0x61);
			return out;
		}

		// --- VIF codes -------------------------------------------------------------------------------

		Bytes VifStream(bool vif1)
		{
			Words w;
			if (vif1 && m_draw.Chance(4))
			{
				// The sample's VU1 program: MPG, UNPACK, MSCAL, and its XGKICK draws on PATH1.
				w = SampleVU1Program::Vif1Stream(m_draw.Below(60));
			}
			const uint32_t codes = 2 + m_draw.Below(10);
			for (uint32_t c = 0; c < codes; c++)
				VifCode(w, vif1);
			w.push_back((0x07u << 24) | (++m_marks & 0xFFFF)); // MARK
			while (w.size() % 4)
				w.push_back(0); // NOP
			Bytes out;
			for (const uint32_t x : w)
				PutWord(out, x);
			return out;
		}

		void VifCode(Words& w, bool vif1)
		{
			const uint32_t irq = m_draw.Chance(12) ? 0x80000000u : 0;
			switch (m_draw.Below(vif1 ? 17 : 13))
			{
				case 0: w.push_back(irq | (0x01u << 24) | (m_draw.Below(8) << 8) | m_draw.Below(8)); break; // STCYCL
				case 1: w.push_back(irq | (m_draw.Pick<uint32_t>({0x02, 0x03, 0x04}) << 24) | m_draw.Below(0x400)); break; // OFFSET, BASE, ITOP
				case 2: w.push_back(irq | (0x05u << 24) | m_draw.Below(4)); break; // STMOD
				case 3: w.push_back(irq | (0x20u << 24)); w.push_back(m_draw.Word()); break; // STMASK
				case 4:
					w.push_back(irq | (m_draw.Pick<uint32_t>({0x30, 0x31}) << 24)); // STROW, STCOL
					for (int i = 0; i < 4; i++)
						w.push_back(m_draw.Word());
					break;
				case 5: w.push_back(irq | (m_draw.Pick<uint32_t>({0x14, 0x15, 0x17}) << 24) | m_draw.Below(0x200)); break; // MSCAL, MSCALF, MSCNT
				case 6: w.push_back(irq | (0x10u << 24)); break; // FLUSHE
				case 7:
				{
					// MPG of random micro code (an end bit on the last pair so that it stops).
					const uint32_t pairs = 1 + m_draw.Below(8);
					w.push_back(irq | (0x4Au << 24) | (pairs << 16) | m_draw.Below(0x200));
					for (uint32_t p = 0; p < pairs; p++)
					{
						w.push_back(m_draw.Chance(2) ? 0x8000033C : m_draw.Word()); // lower: NOP or random
						w.push_back(p + 1 == pairs ? 0x400002FF : (m_draw.Chance(2) ? 0x000002FF : m_draw.Word()));
					}
					break;
				}
				case 8:
				case 9:
				case 10:
				case 11:
				{
					// UNPACK: every vn/vl (V4-5 among them), masked or not, signed or not.
					const uint32_t vn = m_draw.Below(4), vl = m_draw.Below(4);
					const uint32_t num = 1 + m_draw.Below(16);
					const uint32_t cmd = 0x60 | (m_draw.Below(2) << 4) | (vn << 2) | vl;
					w.push_back(irq | (cmd << 24) | (num << 16) | (m_draw.Below(2) << 15) | (m_draw.Below(2) << 14) |
								m_draw.Below(0x400));
					const uint32_t bits = (vl == 3) ? 16 : (32 >> vl) * (vn + 1);
					const uint32_t words = (num * bits + 31) / 32;
					for (uint32_t i = 0; i < words; i++)
						w.push_back(m_draw.Word());
					break;
				}
				case 12:
					if (m_draw.Chance(4))
						w.push_back(m_draw.Word()); // anything
					else
						w.push_back(irq); // NOP
					break;
				case 13: w.push_back(irq | (0x06u << 24) | m_draw.Below(2)); break; // MSKPATH3
				case 14: w.push_back(irq | (m_draw.Pick<uint32_t>({0x11, 0x13}) << 24)); break; // FLUSH, FLUSHA
				case 15:
				case 16:
				{
					// DIRECT or DIRECTHL with a GIF packet.
					const Bytes packet = GifPacket();
					const uint32_t qwc = static_cast<uint32_t>(packet.size() / 16);
					while (w.size() % 4 != 3)
						w.push_back(0);
					w.push_back(irq | ((m_draw.Chance(2) ? 0x50u : 0x51u) << 24) | qwc);
					for (size_t i = 0; i < packet.size(); i += 4)
					{
						uint32_t x;
						std::memcpy(&x, packet.data() + i, 4);
						w.push_back(x);
					}
					break;
				}
			}
		}

		// --- EE DMA ------------------------------------------------------------------------------

		struct Channel
		{
			uint32_t base;
			uint32_t dir; // CHCR bit 0 when the channel reads memory
			bool chain;
			bool interleave;
		};

		Bytes Payload(uint32_t base)
		{
			switch (base)
			{
				case 0x8000: return VifStream(false);
				case 0x9000: return VifStream(true);
				case 0xA000: return GifPacket();
				default:
				{
					Bytes out;
					const uint32_t qwc = 1 + m_draw.Below(16);
					for (uint32_t i = 0; i < qwc * 4; i++)
						PutWord(out, m_draw.Word());
					return out;
				}
			}
		}

		// An address for a transfer: mostly the data, now and then one the DMA has no memory at
		// or the scratchpad (bit 31), or the scratchpad's last quadwords.
		uint32_t OddAddress()
		{
			m_note += ", an odd address";
			switch (m_draw.Below(6))
			{
				case 0: return 0x80000000u | (0x3F00 + 16 * m_draw.Below(16));
				case 1: return 0x80000000u | (16 * m_draw.Below(0x400));
				case 2: return m_draw.Pick<uint32_t>({0x01FFFFF0, 0x02000000, 0x0FFFFFF0, 0x11004FF0, 0x1100FFF0, 0x70003FF0});
				default: return EE_DATA + 16 * m_draw.Below(EE_DATA_BYTES / 16);
			}
		}

		// A chain of tags around payloads; now and then a tag that loops to itself or one of
		// random bits.
		uint32_t Chain(uint32_t base, bool source)
		{
			Bytes chain;
			const uint32_t tags = 1 + m_draw.Below(5);
			const uint32_t at = ee_data.next + ee_data.base;
			for (uint32_t t = 0; t < tags; t++)
			{
				const bool last = t + 1 == tags;
				if (m_draw.Chance(24))
				{
					PutQuad(chain, (uint64_t{m_draw.Word()} << 32) | m_draw.Word(), (uint64_t{m_draw.Word()} << 32) | m_draw.Word());
					m_note += ", a random tag";
					continue;
				}
				if (m_draw.Chance(24))
				{
					m_note += ", a next tag to itself";
					// next, QWC 0, 1 or 8, to itself.
					const uint32_t self = at + static_cast<uint32_t>(chain.size());
					PutQuad(chain, (uint64_t{self} << 32) | (2u << 28) | m_draw.Pick<uint32_t>({0, 1, 8}), 0);
					continue;
				}
				const Bytes payload = Payload(base);
				const uint32_t qwc = static_cast<uint32_t>((payload.size() + 15) / 16);
				const uint32_t irq = m_draw.Chance(4) ? 0x80000000u : 0;
				if (source && m_draw.Chance(2))
				{
					// ref / refe / refs to a payload placed elsewhere.
					const uint32_t where = m_draw.Chance(8) ? OddAddress() : ee_data.Place(payload);
					const uint32_t id = last ? 0 : m_draw.Pick<uint32_t>({3, 4});
					PutQuad(chain, (uint64_t{where} << 32) | irq | (id << 28) | qwc, 0);
				}
				else
				{
					// cnt (source), cnt / cnts (destination); end on the last.
					const uint32_t id = last ? 7 : (source ? 1 : m_draw.Pick<uint32_t>({0, 1}));
					const uint32_t where = source ? 0 : (m_draw.Chance(8) ? OddAddress() : EE_DATA + 16 * m_draw.Below(EE_DATA_BYTES / 16));
					PutQuad(chain, (uint64_t{where} << 32) | irq | (id << 28) | qwc, 0);
					chain.insert(chain.end(), payload.begin(), payload.end());
					chain.resize((chain.size() + 15) & ~size_t{15});
				}
			}
			return ee_data.Place(chain);
		}

		void EEChannelAction()
		{
			static constexpr Channel channels[] = {
				{0x8000, 1, true, false}, // VIF0
				{0x9000, 1, true, false}, // VIF1
				{0xA000, 1, true, false}, // GIF
				{0xB000, 0, false, false}, // from IPU
				{0xB400, 1, true, false}, // to IPU
				{0xC000, 0, true, false}, // SIF0
				{0xC400, 1, true, false}, // SIF1
				{0xC800, 0, false, false}, // SIF2
				{0xD000, 0, true, true}, // from SPR
				{0xD400, 1, true, true}, // to SPR
			};
			static constexpr const char* names[] = {"VIF0", "VIF1", "GIF", "fromIPU", "toIPU", "SIF0", "SIF1", "SIF2", "fromSPR", "toSPR"};
			const uint32_t pick = m_draw.Below(std::size(channels));
			const Channel& c = channels[pick];
			const uint32_t r = 0xB0000000u | c.base;
			uint32_t mod = 0;
			if (c.chain && m_draw.Chance(2))
				mod = 1;
			else if (c.interleave && m_draw.Chance(4))
				mod = 2;
			if (mod == 1)
			{
				const bool source = c.dir == 1;
				W32(ee_script, r + 0x30, Chain(c.base, source)); // TADR
				if (!source)
				{
					// A destination chain reads its tags from the scratchpad (from SPR) or the
					// source side: its data is placed there by an earlier to-SPR transfer.
					W32(ee_script, r + 0x10, EE_DATA + 16 * m_draw.Below(EE_DATA_BYTES / 16));
				}
				W32(ee_script, r + 0x20, 0);
			}
			else
			{
				const Bytes payload = Payload(c.base);
				const uint32_t madr = m_draw.Chance(8) ? OddAddress() : ee_data.Place(payload);
				W32(ee_script, r + 0x10, madr);
				W32(ee_script, r + 0x20, m_draw.Chance(16) ? m_draw.Pick<uint32_t>({0, 0xFFFF, 0x400}) : static_cast<uint32_t>(payload.size() / 16));
			}
			if (c.base == 0xD000 && mod == 1 && !m_draw.Chance(8))
				W32(ee_script, r + 0x80, spr_chains[m_draw.Below(static_cast<uint32_t>(spr_chains.size()))]); // SADR: a chain
			else if (c.base == 0xD000 || c.base == 0xD400)
				W32(ee_script, r + 0x80, m_draw.Chance(6) ? 0x3FF0 : 16 * m_draw.Below(0x400)); // SADR
			if (mod == 2)
				W32(ee_script, 0xB000E030, (m_draw.Below(8) << 16) | m_draw.Below(8)); // D_SQWC
			const uint32_t tie = m_draw.Chance(3) ? 0x80 : 0;
			W32(ee_script, r, c.dir | (mod << 2) | tie | 0x100);
			ee_actions.push_back(std::string(names[pick]) + (mod == 1 ? " chain" : mod == 2 ? " interleave" : " normal") + m_note);
			m_note.clear();
		}

		void EERegisterAction()
		{
			const uint32_t kind = m_draw.Below(9);
			static constexpr const char* names[] = {"GIF_MODE", "GIF_CTRL", "VIF1_FBRST", "VIF0_FBRST", "IPU_CMD", "IPU_CTRL", "D_CTRL", "MFIFO ring", "D_STAT masks"};
			ee_actions.push_back(std::string("write of ") + names[kind]);
			switch (kind)
			{
				case 0: W32(ee_script, 0xB0003010, m_draw.Below(8)); m_undo = {0xB0003010, 0}; break; // GIF_MODE: M3R, IMT
				case 1: W32(ee_script, 0xB0003000, 8); m_undo = {0xB0003000, 0}; break; // GIF_CTRL: PSE
				case 2: W32(ee_script, 0xB0003C10, m_draw.Pick<uint32_t>({1, 2, 4, 8})); break; // VIF1_FBRST
				case 3: W32(ee_script, 0xB0003810, m_draw.Pick<uint32_t>({1, 2, 4, 8})); break; // VIF0_FBRST
				case 4:
				{
					// IPU_CMD: any command with random bits.
					W32(ee_script, 0xB0002000, (m_draw.Below(10) << 28) | (m_draw.Word() & 0x0FFFFFFF));
					break;
				}
				case 5: W32(ee_script, 0xB0002010, m_draw.Chance(2) ? 0x40000000 : m_draw.Word() & 0x00FF0000); break; // IPU_CTRL
				case 6: W32(ee_script, 0xB000E000, m_draw.Pick<uint32_t>({1, 1, 5, 9, 0x0D, 0x31})); break; // D_CTRL: MFIFO, STS, STD
				case 7:
					W32(ee_script, 0xB000E400, EE_DATA + 0x100000); // D_RBOR
					W32(ee_script, 0xB000E410, m_draw.Pick<uint32_t>({0xFF0, 0x3FF0, 0})); // D_RBSR
					break;
				case 8: W32(ee_script, 0xB000E010, m_draw.Word() & 0x03FF0000); break; // D_STAT: mask bits
			}
		}

		void EEAction()
		{
			if (m_draw.Below(4) == 0)
				EERegisterAction();
			else
				EEChannelAction();
			Wait(ee_script, m_draw.Pick<uint32_t>({50, 200, 1000, 5000, 20000}));
			// A masked PATH3 or a paused GIF is mostly undone after a while, as games do.
			if (m_undo.first && !m_draw.Chance(4))
			{
				W32(ee_script, m_undo.first, m_undo.second);
				ee_actions.back() += ", undone after the wait";
			}
			m_undo = {};
			Sample(ee_script, 0xB000E010); // D_STAT
			W32(ee_script, 0xB000E010, 0x3FF); // its channel flags cleared
			Sample(ee_script, 0xB0003830); // VIF0_MARK
			Sample(ee_script, 0xB0003C30); // VIF1_MARK
			Sample(ee_script, 0xB2001000); // GS CSR: FINISH
			W32(ee_script, 0xB2001000, 2); // FINISH cleared
		}

		// --- IOP ---------------------------------------------------------------------------------

		uint32_t IopAddress() { return IOP_DATA + 16 * m_draw.Below(IOP_DATA_BYTES / 16); }

		void IopAction()
		{
			switch (m_draw.Below(8))
			{
				case 0:
				case 1:
				case 2:
				{
					struct IopChannel
					{
						uint32_t base;
						std::array<uint32_t, 2> chcr; // the values that start it
					};
					static constexpr IopChannel channels[] = {
						{0xBF8010C0, {0x01000200, 0x01000201}}, // 4: SPU2 core 0
						{0xBF801500, {0x01000200, 0x01000201}}, // 7: SPU2 core 1
						{0xBF801510, {0x01000200, 0x01000201}}, // 8: DEV9
						{0xBF801520, {0x01000701, 0x01000201}}, // 9: SIF0
						{0xBF801530, {0x01000200, 0x01000201}}, // 10: SIF1
						{0xBF801540, {0x01000201, 0x01000201}}, // 11: SIO2 in
						{0xBF801550, {0x41000200, 0x41000200}}, // 12: SIO2 out
					};
					const IopChannel& c = channels[m_draw.Below(std::size(channels))];
					Bytes data;
					for (int i = 0; i < 64; i++)
						PutWord(data, m_draw.Chance(4) ? (IopAddress() | (m_draw.Chance(2) ? 0x80000000u : 0)) : m_draw.Word() & 0xFF);
					const uint32_t madr = iop_data.Place(data);
					W32(iop_script, c.base, m_draw.Chance(12) ? m_draw.Word() & 0x1FFFFC : madr);
					// Now and then an odd count: the longest (the SIO2 channels take a long one of 4 MB
					// instead, which already runs in many steps; their longest is a test of its own).
					const bool sio2 = c.base == 0xBF801540 || c.base == 0xBF801550;
					const uint32_t bcr = m_draw.Chance(12) ? m_draw.Pick<uint32_t>({sio2 ? 0x04000400u : 0x7FFFFFFFu, 0x00010000, 0xFFFF0001, 0x0000FFFF})
														  : ((1 + m_draw.Below(4)) << 16) | (1 + m_draw.Below(32));
					W32(iop_script, c.base + 4, bcr);
					W32(iop_script, c.base + 0xC, madr); // TADR (SIF0's tags)
					W32(iop_script, c.base + 8, c.chcr[m_draw.Below(2)]);
					break;
				}
				case 3:
				{
					// Sound registers: voices, core attributes, transfer address and port, ADMA.
					const uint32_t core = m_draw.Below(2) * 0x400;
					const uint32_t reg = m_draw.Pick<uint32_t>({0x000, 0x002, 0x004, 0x006, 0x19A, 0x1A8, 0x1AA, 0x1AC, 0x1B0, 0x340, 0x344, 0x760, 0x762});
					const uint32_t value = reg == 0x19A ? 0x8000 | m_draw.Below(0x40) : (reg == 0x1B0 ? m_draw.Below(4) : m_draw.Word() & 0xFFFF);
					W16(iop_script, 0xBF900000 + core + reg + (reg < 0x180 ? 0x10 * m_draw.Below(24) : 0), value);
					break;
				}
				case 4:
				{
					// Drive: an N-command or an S-command with parameters.
					for (uint32_t i = 0, n = m_draw.Below(12); i < n; i++)
						W8(iop_script, 0xBF402005, m_draw.Word() & 0xFF);
					W8(iop_script, m_draw.Chance(2) ? 0xBF402004 : 0xBF402016, m_draw.Below(0x48));
					for (uint32_t i = 0, n = m_draw.Below(4); i < n; i++)
						W8(iop_script, 0xBF402017, m_draw.Word() & 0xFF);
					break;
				}
				case 5:
				{
					// SIO2: descriptors, control, data bytes.
					const uint32_t reg = m_draw.Pick<uint32_t>({0x200, 0x204, 0x240, 0x244, 0x268, 0x280});
					W32(iop_script, 0xBF808000 + reg, reg == 0x268 ? m_draw.Pick<uint32_t>({0x3BC, 0x3BD, 0x0C}) : m_draw.Word() & 0x01FFFF3);
					for (uint32_t i = 0, n = m_draw.Below(8); i < n; i++)
						W8(iop_script, 0xBF808260, m_draw.Word() & 0xFF);
					break;
				}
				case 6:
				{
					// OHCI: lists in IOP memory (random words), the controller set operational.
					Bytes lists;
					for (int i = 0; i < 64; i++)
						PutWord(lists, m_draw.Chance(3) ? IopAddress() : m_draw.Word());
					const uint32_t at = iop_data.Place(lists);
					const uint32_t reg = m_draw.Pick<uint32_t>({0x04, 0x08, 0x0C, 0x18, 0x20, 0x28, 0x34, 0x54});
					const uint32_t value = reg == 0x04 ? (0x80 | (m_draw.Word() & 0x3C)) : ((reg == 0x18 || reg == 0x20 || reg == 0x28) ? at : m_draw.Word());
					W32(iop_script, 0xBF801600 + reg, value);
					break;
				}
				case 7:
					Sample(iop_script, 0xBF801100 + 0x10 * m_draw.Below(3)); // a root counter
					break;
			}
			Wait(iop_script, m_draw.Pick<uint32_t>({50, 200, 1000, 5000}));
			Sample(iop_script, 0xBF8010F4); // DICR
			Sample(iop_script, 0xBF801574); // DICR2
			W32(iop_script, 0xBF8010F4, 0x7FFF0000 | 0x800000); // flags cleared, enables kept
			W32(iop_script, 0xBF801574, 0x7F7F0000 | 0x800000);
		}

		Draws m_draw;
		uint32_t m_marks = 0;
		std::string m_note;
		std::pair<uint32_t, uint32_t> m_undo; // a register and the value that undoes the action's write
	};

	// The host memory beside the guest's memories: what must not change while the guest runs.
	struct Guards
	{
		struct Region
		{
			const char* what;
			const uint8_t* start;
			size_t size;
		};

		static std::vector<Region> Regions()
		{
			EEMemoryBlock* ee = SysMemory::GetEEMemoryBlock();
			const uint32_t ram = SysMemory::GetEERAMSize();
			uint8_t* const ee_area = reinterpret_cast<uint8_t*>(ee);
			return {
				{"EE memory past RAM", ee->Main + ram, sizeof(ee->Main) - ram},
				{"the BIOS image after the scratchpad", ee->ROM, sizeof(ee->ROM)},
				{"ROM1 and ROM2", ee->ROM1, sizeof(ee->ROM1) + sizeof(ee->ROM2)},
				{"the zero-read area", ee->ZeroRead, sizeof(ee->ZeroRead)},
				{"EE area past its memories", ee_area + sizeof(EEMemoryBlock), HostMemoryMap::EEmemSize - sizeof(EEMemoryBlock)},
				{"IOP memory past RAM", IOPmem + SysMemory::GetIOPRAMSize(), ConsoleMemorySize::ExtraIopRam - SysMemory::GetIOPRAMSize()},
				{"IOP area past its SIF words", IOPmem + IOP_MEM_SIF + IOP_MEM_SIF_SIZE,
					HostMemoryMap::IOPmemSize - IOP_MEM_SIF - IOP_MEM_SIF_SIZE},
				{"VU area past the VU memories", VUmem + VUMemorySize::Block, HostMemoryMap::VUmemSize - VUMemorySize::Block},
			};
		}

		static uint64_t Hash(const Region& r)
		{
			uint64_t h = 1469598103934665603ull;
			const uint64_t* p = reinterpret_cast<const uint64_t*>(r.start);
			for (size_t i = 0; i < r.size / 8; i++)
				h = (h ^ p[i]) * 1099511628211ull;
			return h;
		}

		std::vector<uint64_t> hashes;

		void Take()
		{
			hashes.clear();
			for (const Region& r : Regions())
				hashes.push_back(Hash(r));
		}

		// The regions that changed since Take.
		std::string Changed() const
		{
			std::string changed;
			const std::vector<Region> regions = Regions();
			for (size_t i = 0; i < regions.size(); i++)
			{
				if (Hash(regions[i]) != hashes[i])
					changed += std::string(changed.empty() ? "" : ", ") + regions[i].what;
			}
			return changed;
		}
	};

	// What one run reached.
	struct Depth
	{
		std::array<uint64_t, 10> ee_channels{}; // D_STAT channel flags seen, per channel
		std::array<uint64_t, 14> iop_channels{}; // DICR / DICR2 flags seen, per channel
		uint64_t vif_marks = 0; // VIF0 and VIF1 MARK values seen (distinct changes)
		uint64_t finishes = 0; // GIF packets seen through to the GS (their FINISH in its CSR)
		uint64_t frames = 0;

		void Add(const Depth& d)
		{
			for (size_t i = 0; i < ee_channels.size(); i++)
				ee_channels[i] += d.ee_channels[i];
			for (size_t i = 0; i < iop_channels.size(); i++)
				iop_channels[i] += d.iop_channels[i];
			vif_marks += d.vif_marks;
			finishes += d.finishes;
			frames += d.frames;
		}
	};

	class GuestGeneratedTest : public RomBootTestSupport::RomBootVMTest
	{
	protected:
		static constexpr int MAX_FRAMES = 24;
		// Host seconds a frame may take before the run counts as hung.
		static constexpr int HANG_SECONDS = 20;

		// Runs one seed; an empty result when it held, otherwise what went wrong.
		std::string RunSeed(uint64_t seed, const Bytes& player, Depth* depth)
		{
			GuestGenerator gen(seed);
			gen.Generate();
			BootRom(player);
			if (HasFatalFailure())
				return "the VM did not boot";
			uint8_t* const ee_ram = SysMemory::GetEEMemoryBlock()->Main;
			const auto put = [](uint8_t* memory, uint32_t at, const void* data, size_t size) { std::memcpy(memory + at, data, size); };
			if (gen.ee_script.size() * 4 > SCRIPT_BYTES || gen.iop_script.size() * 4 > SCRIPT_BYTES)
				return "a script longer than its room";
			put(ee_ram, SCRIPT, gen.ee_script.data(), gen.ee_script.size() * 4);
			put(iopMem, SCRIPT, gen.iop_script.data(), gen.iop_script.size() * 4);
			for (const auto& [at, bytes] : gen.ee_data.blocks)
				put(ee_ram, at, bytes.data(), bytes.size());
			for (const auto& [at, bytes] : gen.iop_data.blocks)
				put(iopMem, at, bytes.data(), bytes.size());
			std::memcpy(SysMemory::GetEEMemoryBlock()->Scratch, gen.scratch.data(), gen.scratch.size());
			std::memset(ee_ram + LOG, 0xFF, LOG_BYTES);
			std::memset(iopMem + LOG, 0xFF, LOG_BYTES);
			MTGS::WaitGS(false);
			Guards guards;
			guards.Take();

			// The watchdog: a frame that does not end within the bound is a hang; it asks the VM
			// to stop, and ends the program naming the seed when even that does not end the run.
			std::mutex mutex;
			std::condition_variable cv;
			bool finished = false;
			uint64_t frames_done = 0;
			std::atomic<bool> hung{false};
			std::thread watchdog([&] {
				std::unique_lock lock(mutex);
				uint64_t seen = frames_done;
				while (!finished)
				{
					if (cv.wait_for(lock, std::chrono::seconds(HANG_SECONDS), [&] { return finished || frames_done != seen; }))
					{
						seen = frames_done;
						continue;
					}
					hung = true;
					std::fprintf(stderr, "seed %llu: no frame ended in %d s (EE cycle %llu); stopping the VM\n",
						static_cast<unsigned long long>(seed), HANG_SECONDS,
						static_cast<unsigned long long>(std::atomic_ref(cpuRegs.cycle).load(std::memory_order_relaxed)));
					VMManager::SetState(VMState::Stopping);
					if (!cv.wait_for(lock, std::chrono::seconds(HANG_SECONDS), [&] { return finished; }))
					{
						std::fprintf(stderr, "seed %llu: the stop request did not end the run\n", static_cast<unsigned long long>(seed));
						std::abort();
					}
				}
			});

			std::string failure;
			uint64_t last_cycle = cpuRegs.cycle;
			int frames = 0;
			for (; frames < MAX_FRAMES && !hung; frames++)
			{
				VMManager::FrameAdvance(1);
				VMManager::Execute();
				if (hung)
					break;
				if (cpuRegs.cycle == last_cycle)
				{
					failure = "emulated time stood still over a frame";
					break;
				}
				last_cycle = cpuRegs.cycle;
				{
					std::lock_guard lock(mutex);
					frames_done++;
				}
				cv.notify_all();
				uint32_t ee_done, iop_done;
				std::memcpy(&ee_done, ee_ram + DONE, 4);
				std::memcpy(&iop_done, iopMem + DONE, 4);
				if (ee_done == DONE_VALUE && iop_done == DONE_VALUE && frames >= 4)
					break;
			}
			{
				std::lock_guard lock(mutex);
				finished = true;
			}
			cv.notify_all();
			watchdog.join();
			if (hung || !failure.empty())
			{
				if (failure.empty())
					failure = "a frame did not end: emulated time froze or the host hung";
				// The action the EE was at: four samples end each one.
				size_t samples = 0;
				while (samples < LOG_BYTES / 4 && std::memcmp(ee_ram + LOG + 4 * samples, "\xFF\xFF\xFF\xFF", 4) != 0)
					samples++;
				const size_t action = samples / 4;
				if (action < gen.ee_actions.size())
					failure += " (EE at action " + std::to_string(action) + ": " + gen.ee_actions[action] + ")";
			}

			MTGS::WaitGS(false);
			depth->frames = static_cast<uint64_t>(frames);
			const std::string changed = guards.Changed();
			if (!changed.empty())
				failure += std::string(failure.empty() ? "" : "; ") + "host memory beside the guest's changed: " + changed;
			Tally(gen, ee_ram, depth);
			VMManager::Shutdown(false);
			MTGS::CloseGS();
			return failure;
		}

		// Counts the samples of both logs: the channel flags, the MARK values.
		static void Tally(const GuestGenerator& gen, const uint8_t* ee_ram, Depth* depth)
		{
			const auto sample = [](const uint8_t* memory, size_t i) {
				uint32_t v;
				std::memcpy(&v, memory + LOG + 4 * i, 4);
				return v;
			};
			// The samples the players wrote: the logs were filled with ones, which no sample is.
			const auto written = [&](const uint8_t* memory) {
				size_t n = 0;
				while (n < LOG_BYTES / 4 && sample(memory, n) != 0xFFFFFFFFu)
					n++;
				return n;
			};
			const size_t ee_samples = written(ee_ram), iop_samples = written(iopMem);
			// Each EE action samples D_STAT, VIF0_MARK, VIF1_MARK and the GS's CSR, in that order.
			uint32_t marks[2] = {0, 0};
			for (size_t i = 0; i + 3 < ee_samples; i += 4)
			{
				const uint32_t stat = sample(ee_ram, i);
				for (int c = 0; c < 10; c++)
					depth->ee_channels[c] += (stat >> c) & 1;
				for (int v = 0; v < 2; v++)
				{
					const uint32_t mark = sample(ee_ram, i + 1 + v) & 0xFFFF;
					if (mark != marks[v])
						depth->vif_marks++;
					marks[v] = mark;
				}
				depth->finishes += (sample(ee_ram, i + 3) >> 1) & 1;
			}
			// Each IOP action ends with samples of DICR and DICR2 (a root counter comes before).
			for (size_t i = 0; i + 1 < iop_samples; i++)
			{
				const uint32_t dicr = sample(iopMem, i), dicr2 = sample(iopMem, i + 1);
				if ((dicr & 0x00800000) && (dicr2 & 0x00800000))
				{
					for (int c = 0; c < 7; c++)
					{
						depth->iop_channels[c] += (dicr >> (24 + c)) & 1;
						depth->iop_channels[7 + c] += (dicr2 >> (24 + c)) & 1;
					}
					i++;
				}
			}
		}
	};

TEST_F(GuestGeneratedTest, RandomGuestProgramsKeepTimeGoingAndTheHostMemoryIntact)
{
	const Bytes player = RomBootTestSupport::AssembleResetCode(PlayerSource());
	ASSERT_FALSE(player.empty());

	const char* const env_seed = std::getenv("GSR_FUZZ_SEED");
	const char* const env_count = std::getenv("GSR_GUEST_SEEDS");
	const uint64_t first = env_seed ? std::strtoull(env_seed, nullptr, 0) : 1;
	const uint64_t fixed = env_count ? std::strtoull(env_count, nullptr, 0) : 10;
	std::vector<uint64_t> seeds;
	for (uint64_t i = 0; i < fixed; i++)
		seeds.push_back(first + i);
	std::random_device fresh;
	for (int i = 0; i < 2; i++)
	{
		seeds.push_back((uint64_t{fresh()} << 32) | fresh());
		std::printf("fresh seed: %llu\n", static_cast<unsigned long long>(seeds.back()));
	}
	std::fflush(stdout);

	Depth total, fixed_depth;
	std::vector<std::string> failures;
	for (size_t n = 0; n < seeds.size(); n++)
	{
		Depth depth;
		const std::string failure = RunSeed(seeds[n], player, &depth);
		if (HasFatalFailure())
			return;
		if (!failure.empty())
			failures.push_back("seed " + std::to_string(seeds[n]) + ": " + failure);
		total.Add(depth);
		if (n < fixed)
			fixed_depth.Add(depth);
	}
	for (const std::string& f : failures)
		ADD_FAILURE() << f << " (GSR_FUZZ_SEED=<seed> GSR_GUEST_SEEDS=1 runs it again)";

	std::string reach = "EE channels completed:";
	for (const uint64_t c : total.ee_channels)
		reach += " " + std::to_string(c);
	reach += "; IOP channels flagged:";
	for (const uint64_t c : total.iop_channels)
		reach += " " + std::to_string(c);
	reach += "; VIF MARKs seen: " + std::to_string(total.vif_marks) + "; GIF packets through to the GS: " + std::to_string(total.finishes) + "; frames: " + std::to_string(total.frames);
	std::printf("%s\n", reach.c_str());

	// How deep the fixed seeds reach (only for the default run of ten): the ends of the VIF1, GIF,
	// SIF1 and both scratchpad channels, of the IOP's sound and SIO2 channels, VIF streams that ran
	// to their MARK and GIF packets that got through to the GS. (VIF0, the IPU's channels, SIF0 and
	// SIF2 need the other side to take part and end only now and then.)
	if (!env_seed && !env_count)
	{
		for (const size_t c : {1u, 2u, 6u, 8u, 9u})
			EXPECT_GE(fixed_depth.ee_channels[c], 1u) << "EE channel " << c << " never completed";
		EXPECT_GE(fixed_depth.iop_channels[4] + fixed_depth.iop_channels[7], 1u) << "no sound DMA ended";
		EXPECT_GE(fixed_depth.iop_channels[11] + fixed_depth.iop_channels[12], 1u) << "no SIO2 DMA ended";
		EXPECT_GE(fixed_depth.vif_marks, 5u);
		EXPECT_GE(fixed_depth.finishes, 10u);
	}
}
} // namespace GuestGenerated
