// The PS1 geometry transformation engine, coprocessor 2 of the IOP in PS1 mode: fixed-point vector
// and matrix arithmetic for perspective projection, lighting and colour interpolation. Its 32 data
// and 32 control registers are iopRegs.gteData and iopRegs.gteControl; it has no other state.
//
// Every routine here works on the instruction word in iopRegs.opcode and on iopRegs itself: the
// interpreter calls them from its COP2, LWC2 and SWC2 slots, and the recompiler calls the same
// routines from the code it generates, so both give the same results.
#pragma once

#include <cstdint>

namespace GteData
{
	static constexpr uint32_t VXY0 = 0, VZ0 = 1, VXY1 = 2, VZ1 = 3, VXY2 = 4, VZ2 = 5;
	static constexpr uint32_t RGBC = 6, OTZ = 7, IR0 = 8, IR1 = 9, IR2 = 10, IR3 = 11;
	static constexpr uint32_t SXY0 = 12, SXY1 = 13, SXY2 = 14, SXYP = 15;
	static constexpr uint32_t SZ0 = 16, SZ1 = 17, SZ2 = 18, SZ3 = 19;
	static constexpr uint32_t RGB0 = 20, RGB1 = 21, RGB2 = 22, RES1 = 23;
	static constexpr uint32_t MAC0 = 24, MAC1 = 25, MAC2 = 26, MAC3 = 27;
	static constexpr uint32_t IRGB = 28, ORGB = 29, LZCS = 30, LZCR = 31;
} // namespace GteData

namespace GteControl
{
	static constexpr uint32_t R = 0; // rotation matrix, words 0-4
	static constexpr uint32_t TRX = 5, TRY = 6, TRZ = 7;
	static constexpr uint32_t L = 8; // light matrix, words 8-12
	static constexpr uint32_t RBK = 13, GBK = 14, BBK = 15;
	static constexpr uint32_t LC = 16; // colour matrix, words 16-20
	static constexpr uint32_t RFC = 21, GFC = 22, BFC = 23;
	static constexpr uint32_t OFX = 24, OFY = 25, H = 26, DQA = 27, DQB = 28;
	static constexpr uint32_t ZSF3 = 29, ZSF4 = 30, FLAG = 31;
} // namespace GteControl

namespace GteFlag
{
	static constexpr uint32_t Summary = 0x80000000;
	static constexpr uint32_t Mac1Negative = 0x20000000; // MVMVA only
	static constexpr uint32_t Mac2Negative = 0x10000000;
	static constexpr uint32_t Mac3Negative = 0x8000000;
	static constexpr uint32_t Mac1Positive = 0x4000000;
	static constexpr uint32_t Mac2Positive = 0x2000000;
	static constexpr uint32_t IR1 = 0x1000000; // also MVMVA's MAC3 at or above 2^31
	static constexpr uint32_t IR2 = 0x800000;
	static constexpr uint32_t IR3 = 0x400000;
	static constexpr uint32_t ColourR = 0x200000;
	static constexpr uint32_t ColourG = 0x100000;
	static constexpr uint32_t ColourB = 0x80000;
	static constexpr uint32_t SZ = 0x40000; // SZ or OTZ clamped
	static constexpr uint32_t Divide = 0x20000;
	static constexpr uint32_t SX = 0x4000;
	static constexpr uint32_t SY = 0x2000;
	static constexpr uint32_t IR0 = 0x1000;

	// The bits that set the summary bit: MVMVA's, and every other command's.
	static constexpr uint32_t MvmvaErrors = 0x3F87E000;
	static constexpr uint32_t Errors = 0x187E000;
} // namespace GteFlag

// A data register as MFC2 and SWC2 read it (register 29 is computed and stored first).
uint32_t gteReadData(uint32_t reg);
// A data register as MTC2 and LWC2 write it (the halves, FIFOs and derived registers it implies).
void gteWriteData(uint32_t reg, uint32_t value);

// The register moves and the loads and stores.
void gteMFC2();
void gteCFC2();
void gteMTC2();
void gteCTC2();
void gteLWC2();
void gteSWC2();

// The commands, by the number in the low six bits of the instruction.
void gteRTPS();
void gteNCLIP();
void gteOP();
void gteDPCS();
void gteINTPL();
void gteMVMVA();
void gteNCDS();
void gteCDP();
void gteNCDT();
void gteNCCS();
void gteCC();
void gteNCS();
void gteNCT();
void gteSQR();
void gteDCPL();
void gteDPCT();
void gteAVSZ3();
void gteAVSZ4();
void gteRTPT();
void gteGPF();
void gteGPL();
void gteNCCT();

// The command of each number 1-63; null where the number is no command (slot 0 selects the register
// moves by the rs field).
using GteRoutine = void (*)();
extern const GteRoutine gteCommandTable[64];
