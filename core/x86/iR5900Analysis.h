// The EE recompiler's analysis records: before a block is translated it is walked backwards and
// every instruction gets an EEInstInfo telling which guest registers it reads and writes, which of
// them are needed later in the block, which are best held in XMM registers and, for VU0 macro code,
// where VU0 must be synchronised or its flags computed. The register cache, the operand templates
// and the COP2 translations read them; the IOP recompiler uses the same record.
#pragma once

#include <cstdint>

// Usage byte bits.
enum : uint8_t
{
	EEInfoLive = 0x01, // the value is live
	EEInfoLastUse = 0x08, // no later instruction of the block uses this value
	EEInfoXMM = 0x20, // best held in an XMM register
	EEInfoUsed = 0x40, // used by this instruction or needed afterwards
};

// COP2 bits of the info word.
enum : uint16_t
{
	EEInfoCop2StatusFirst = 0x0100,
	EEInfoCop2StatusCommit = 0x0200,
	EEInfoCop2StatusNeeded = 0x0400,
	EEInfoCop2MacNeeded = 0x0800,
	EEInfoCop2ClipNeeded = 0x1000,
	EEInfoCop2SyncVU0 = 0x2000,
	EEInfoCop2FinishVU0 = 0x4000,
	EEInfoCop2FlushVU0 = 0x8000,
};

// Register types of the access lists (those of the register cache).
enum : uint8_t
{
	EEInfoTypeNone = 0,
	EEInfoTypeGPR = 1, // 0-31, 32 HI, 33 LO
	EEInfoTypeVI = 3,
	EEInfoTypeFPR = 6, // 32 the accumulator
	EEInfoTypeVF = 8, // 32 ACC, 33 I
};

struct EEInstInfo
{
	uint16_t info;
	uint8_t gpr[34];
	uint8_t fpr[33];
	uint8_t vf[34];
	uint8_t vi[16];
	uint8_t writeType[3], writeReg[3];
	uint8_t readType[4], readReg[4];

	// Zeroes the record and marks every register live.
	static void Reset(EEInstInfo* record);
	// Lists (type, reg) in the first free write (three) or read (four) entry; dropped when all are taken.
	static void AddRegAccess(EEInstInfo* record, uint8_t type, uint8_t reg, bool is_write);
	// The 1-based index of the first of n records that lists (type, reg), 0 when none does.
	static uint32_t FindRegAccess(const EEInstInfo* first, uint32_t n, uint8_t type, uint8_t reg);
};
static_assert(sizeof(EEInstInfo) == 2 + 34 + 33 + 34 + 16 + 6 + 8 + 1);

// Applies one instruction's effects: before is the instruction's record (a copy of the following
// record when called), own the following record, which the instruction sees while it is compiled.
void recAnalyseInstruction(uint32_t word, EEInstInfo* before, EEInstInfo* own);

// The flags a COP2 word writes: 1 status, 2 MAC, 4 clip.
uint32_t recCop2FlagsWritten(uint32_t word);

// Runs the COP2 passes a block needs: none without COP2, LQC2 or SQC2 words; the flag pass only with
// "vuFlagHack"; then the micro-finish pass.
void recAnalyseCOP2(uint32_t start, uint32_t end, EEInstInfo* records);

// How the passes read guest code (a virtual address). By default through the virtual TLB.
extern uint32_t (*recReadCodeWord)(uint32_t pc);

namespace R5900
{
	// A pass over a block and its records: the record of the instruction at start is records[1].
	class AnalysisPass
	{
	public:
		virtual ~AnalysisPass();
		virtual void Run(uint32_t start, uint32_t end, EEInstInfo* records) = 0;
	};

	// Decides which COP2 macro instructions must compute the status, MAC and clip flags ("vuFlagHack").
	class COP2FlagHackPass final : public AnalysisPass
	{
	public:
		void Run(uint32_t start, uint32_t end, EEInstInfo* records) override;

	private:
		void CommitStatus();
		void CommitMacClip();

		bool m_status_open = false;
		EEInstInfo* m_last_status = nullptr;
		EEInstInfo* m_last_mac = nullptr;
		EEInstInfo* m_last_clip = nullptr;
		uint32_t m_awaited_cfc2 = 0;
	};

	// Decides where VU0 must be synchronised or finished and its cached registers released.
	class COP2MicroFinishPass final : public AnalysisPass
	{
	public:
		void Run(uint32_t start, uint32_t end, EEInstInfo* records) override;
	};
} // namespace R5900
