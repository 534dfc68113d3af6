// Every instruction family, operand form and prefix choice of the emitter, compared byte for byte
// with the system assembler.
#include "tests/common/emitter/AsmCompare.h"
#include "tests/TestTempDir.h"

#include "common/Console.h"
#include "common/emitter/x86emitter.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

using namespace x86Emitter;
using EmitterTest::AsmCase;
using EmitterTest::CheckTable;

namespace
{
	// Addresses relative to where each case is emitted ("@" in the text).
	const void* Here(int64_t offset) { return EmitterTest::CodeBuffer() + offset; }

	// An address that no RIP-relative operand of the code buffer reaches (not mapped, only encoded).
	const uint8_t* FarAway() { return reinterpret_cast<const uint8_t*>(EmitterTest::CodeBuffer() + (int64_t{1} << 40)); }

	// Fixes the emitter's global encoding state for one test: VEX on or off, and no base data
	// pointer. Both settings change which bytes come out for the same call, so a test that skipped
	// this would depend on what ran before it. The VEX flag is put back at the end of the scope.
	class ScopedEncodingMode
	{
	public:
		explicit ScopedEncodingMode(bool vex)
			: m_saved(GetUseVEX())
		{
			SetUseVEX(vex);
			// With a base set, host addresses near it would be encoded relative to RBX. Tables
			// start without one, and the cases that want it wrap themselves in WithBase.
			SetBaseDataPtr(nullptr);
		}
		~ScopedEncodingMode()
		{
			SetUseVEX(m_saved);
			// The base goes to null here, not to the value it had before the scope; only the VEX
			// flag is saved.
			SetBaseDataPtr(nullptr);
		}

	private:
		bool m_saved;
	};

	// Runs emit with the base data pointer set.
	std::function<void()> WithBase(const void* base, std::function<void()> emit)
	{
		// The base is set when CheckTable runs the case, not when the table is built, and is
		// cleared right after. Neighbouring cases in the same table therefore still see a null
		// base. Both base and emit are captured by value, so the returned function can outlive the
		// arguments.
		return [base, emit] {
			SetBaseDataPtr(base);
			emit();
			SetBaseDataPtr(nullptr);
		};
	}
} // namespace

// Covers register, memory and immediate moves at the four operand widths, plus CMOV, SET and the
// extending moves. An empty text means that the call must emit nothing, as for moving RDX to
// itself. The third argument of Mem, where given, is the operand size in bytes, which an immediate
// store needs because no register supplies it.
TEST(EmitterEncoding, IntegerMovesAndExtensions)
{
	ScopedEncodingMode mode(false);
	// The immediate cases pin down which form is chosen. Zero becomes a 32-bit XOR, which also
	// clears the upper half, unless the extra true argument asks for a real MOV; XOR changes the
	// flags and MOV does not. For 64-bit values, 0xFFFFFFFF fits the zero-extending 32-bit move
	// and -1 the sign-extended one, while 1 << 32 and -0x80000001 fit neither and need the full
	// MOVABS.
	CheckTable("moves",
		{
			{"mov eax, ecx", [] { EmitMOV_RR(eax, ecx); }},
			{"mov rax, r9", [] { EmitMOV_RR(rax, r9); }},
			{"mov r10d, r11d", [] { EmitMOV_RR(r10d, r11d); }},
			{"mov ax, cx", [] { EmitMOV_RR(ax, cx); }},
			{"mov al, sil", [] { EmitMOV_RR(al, sil); }},
			{"mov sil, al", [] { EmitMOV_RR(sil, al); }},
			{"mov ah, bl", [] { EmitMOV_RR(ah, bl); }},
			{"", [] { EmitMOV_RR(rdx, rdx); }},
			{"mov dword ptr [rax], ecx", [] { EmitMOV_MR(Mem(rax), ecx); }},
			{"mov qword ptr [rbp+0x10], r12", [] { EmitMOV_MR(Mem(rbp, 0x10), r12); }},
			{"mov byte ptr [r9+0x200], dil", [] { EmitMOV_MR(Mem(r9, 0x200), dil); }},
			{"mov word ptr [rcx], dx", [] { EmitMOV_MR(Mem(rcx), dx); }},
			{"mov eax, dword ptr [rsp+8]", [] { EmitMOV_RM(eax, Mem(rsp, 8)); }},
			{"mov r8b, byte ptr [rdx]", [] { EmitMOV_RM(r8b, Mem(rdx)); }},
			{"mov byte ptr [rax], 5", [] { EmitMOV_MI(Mem(rax, 0, 1), 5); }},
			{"mov word ptr [rax], 0x1234", [] { EmitMOV_MI(Mem(rax, 0, 2), 0x1234); }},
			{"mov dword ptr [rax+8], -1", [] { EmitMOV_MI(Mem(rax, 8, 4), -1); }},
			{"mov qword ptr [r13], 0x7fffffff", [] { EmitMOV_MI(Mem(r13, 0, 8), 0x7fffffff); }},
			{"mov dword ptr [rip + @+0x400], 7", [] { EmitMOV_MI(Mem(Here(0x400), 4), 7); }},
			{"xor eax, eax", [] { EmitMOV_RI(eax, 0); }},
			{"mov eax, 0", [] { EmitMOV_RI(eax, 0, true); }},
			{"xor r9d, r9d", [] { EmitMOV_RI(r9, 0); }},
			{"mov rax, -1", [] { EmitMOV_RI(rax, -1); }},
			{"mov eax, 0xffffffff", [] { EmitMOV64_RI(rax, 0xFFFFFFFFll); }},
			{"mov rax, -1", [] { EmitMOV64_RI(rax, -1); }},
			{"movabs rax, 0x100000000", [] { EmitMOV64_RI(rax, int64_t{1} << 32); }},
			{"movabs r10, -0x80000001", [] { EmitMOV64_RI(r10, -0x80000001ll); }},
			{"mov r9d, 7", [] { EmitMOV_RI(r9, 7); }},
			{"mov cl, 0x12", [] { EmitMOV_RI(cl, 0x12); }},
			{"mov dil, 1", [] { EmitMOV_RI(dil, 1); }},
			{"mov ax, 0x1234", [] { EmitMOV_RI(ax, 0x1234); }},
			{"cmovne eax, ecx", [] { EmitCMOV_RR(Cond::NE, eax, ecx); }},
			{"cmovl r8, qword ptr [rax]", [] { EmitCMOV_RM(Cond::L, r8, Mem(rax)); }},
			{"cmova dx, si", [] { EmitCMOV_RR(Cond::A, dx, si); }},
			{"sete al", [] { EmitSET(Cond::E, al); }},
			{"setg sil", [] { EmitSET(Cond::G, sil); }},
			{"setb r11b", [] { EmitSET(Cond::B, r11b); }},
			{"movzx eax, cl", [] { EmitMOVX8_RR(false, eax, cl); }},
			{"movsx r9d, sil", [] { EmitMOVX8_RR(true, r9d, sil); }},
			{"movsx ax, bl", [] { EmitMOVX8_RR(true, ax, bl); }},
			{"movzx rcx, byte ptr [rdx+1]", [] { EmitMOVX8_RM(false, rcx, Mem(rdx, 1)); }},
			{"movzx eax, word ptr [rdx]", [] { EmitMOVX16_RM(false, eax, Mem(rdx)); }},
			{"movsx rax, cx", [] { EmitMOVX16_RR(true, rax, cx); }},
			{"movsxd rax, ecx", [] { EmitMOVSXD_RR(rax, ecx); }},
			{"movsxd r10, dword ptr [rbx+4]", [] { EmitMOVSXD_RM(r10, Mem(rbx, 4)); }},
		});
}

// Covers the two-operand ALU group, shifts, the one-operand group, INC and DEC, TEST, stack
// operations and a few fixed instructions. Immediates matter most here: 8 fits a sign-extended
// byte while 1000 needs four bytes, and the accumulator has shorter forms of its own. A shift by 0
// must produce no code, and a shift by 1 must match the form without an immediate byte.
TEST(EmitterEncoding, IntegerArithmetic)
{
	ScopedEncodingMode mode(false);
	// Worked numbers for the two RIP-relative CMP cases, which share the target 0x400. With the
	// immediate 5 the instruction is 7 bytes long, so the stored displacement is 0x3F9; with 0x500
	// it is 10 bytes long and the displacement is 0x3F6. An emitter that left out the trailing
	// immediate would be off by 1 or 4. In the PSHUFB case the opcode 0x0038 comes out low byte
	// first after 0F, as 0F 38 00.
	CheckTable("arithmetic",
		{
			{"add eax, ecx", [] { EmitGroup1_RR(ALU::ADD, eax, ecx); }},
			{"sub r8, rax", [] { EmitGroup1_RR(ALU::SUB, r8, rax); }},
			{"xor bl, r12b", [] { EmitGroup1_RR(ALU::XOR, bl, r12b); }},
			{"cmp si, di", [] { EmitGroup1_RR(ALU::CMP, si, di); }},
			{"or dword ptr [rax], edx", [] { EmitGroup1_MR(ALU::OR, Mem(rax), edx); }},
			{"adc qword ptr [r14+0x80], r15", [] { EmitGroup1_MR(ALU::ADC, Mem(r14, 0x80), r15); }},
			{"and edx, dword ptr [rcx+rax*2]",
				[] { EmitGroup1_RM(ALU::AND, edx, IndirectOperand::FromAddressInfo(rcx, rax, 2, 0)); }},
			{"sbb al, byte ptr [rsi]", [] { EmitGroup1_RM(ALU::SBB, al, Mem(rsi)); }},
			{"add rsp, 8", [] { EmitGroup1_RI(ALU::ADD, rsp, 8); }},
			{"add eax, 1000", [] { EmitGroup1_RI(ALU::ADD, eax, 1000); }},
			{"cmp al, 5", [] { EmitGroup1_RI(ALU::CMP, al, 5); }},
			{"and ecx, 0x1000", [] { EmitGroup1_RI(ALU::AND, ecx, 0x1000); }},
			{"cmp r12d, 0", [] { EmitGroup1_RI(ALU::CMP, r12d, 0); }},
			{"sub ax, 0x300", [] { EmitGroup1_RI(ALU::SUB, ax, 0x300); }},
			{"adc bl, -1", [] { EmitGroup1_RI(ALU::ADC, bl, -1); }},
			{"xor rax, -0x80000000", [] { EmitGroup1_RI(ALU::XOR, rax, INT32_MIN); }},
			{"add dword ptr [rax], 4", [] { EmitGroup1_MI(ALU::ADD, Mem(rax, 0, 4), 4); }},
			{"cmp qword ptr [rbx+8], 0x1000", [] { EmitGroup1_MI(ALU::CMP, Mem(rbx, 8, 8), 0x1000); }},
			{"or byte ptr [rcx], 0x80", [] { EmitGroup1_MI(ALU::OR, Mem(rcx, 0, 1), 0x80); }},
			{"sub word ptr [rdx], 0x1234", [] { EmitGroup1_MI(ALU::SUB, Mem(rdx, 0, 2), 0x1234); }},
			// RIP-relative displacements count from the end of the whole instruction.
			{"cmp dword ptr [rip + @+0x400], 5", [] { EmitGroup1_MI(ALU::CMP, Mem(Here(0x400), 4), 5); }},
			{"cmp dword ptr [rip + @+0x400], 0x500", [] { EmitGroup1_MI(ALU::CMP, Mem(Here(0x400), 4), 0x500); }},
			{"shl eax, 1", [] { EmitGroup2_RI(ALU::SHL, eax, 1); }},
			{"", [] { EmitGroup2_RI(ALU::SHL, eax, 0); }},
			{"sar r9, 5", [] { EmitGroup2_RI(ALU::SAR, r9, 5); }},
			{"ror cx, 3", [] { EmitGroup2_RI(ALU::ROR, cx, 3); }},
			{"shr cl, cl", [] { EmitGroup2_RCL(ALU::SHR, cl); }},
			{"rol rdx, cl", [] { EmitGroup2_RCL(ALU::ROL, rdx); }},
			{"neg eax", [] { EmitGroup3_R(ALU::NEG, eax); }},
			{"not r11", [] { EmitGroup3_R(ALU::NOT, r11); }},
			{"imul ecx", [] { EmitGroup3_R(ALU::IMUL, ecx); }},
			{"mul bl", [] { EmitGroup3_R(ALU::MUL, bl); }},
			{"div qword ptr [rsp+16]", [] { EmitGroup3_M(ALU::DIV, Mem(rsp, 16, 8)); }},
			{"idiv dword ptr [rax]", [] { EmitGroup3_M(ALU::IDIV, Mem(rax, 0, 4)); }},
			{"inc eax", [] { EmitIncDec_R(ALU::INC, eax); }},
			{"dec r10b", [] { EmitIncDec_R(ALU::DEC, r10b); }},
			{"inc rdi", [] { EmitIncDec_R(ALU::INC, rdi); }},
			{"test ecx, edx", [] { EmitTEST_RR(ecx, edx); }},
			{"test r8b, al", [] { EmitTEST_RR(r8b, al); }},
			{"test al, 1", [] { EmitTEST_RI(al, 1); }},
			{"test eax, 0x100", [] { EmitTEST_RI(eax, 0x100); }},
			{"test ax, 0x100", [] { EmitTEST_RI(ax, 0x100); }},
			{"test rcx, 4", [] { EmitTEST_RI(rcx, 4); }},
			{"test byte ptr [rax+1], 2", [] { EmitTEST_MI(Mem(rax, 1, 1), 2); }},
			{"test dword ptr [rdi], 0x10000", [] { EmitTEST_MI(Mem(rdi, 0, 4), 0x10000); }},
			{"test dword ptr [rip + @+0x80], 0x10000", [] { EmitTEST_MI(Mem(Here(0x80), 4), 0x10000); }},
			{"bsr eax, ecx", [] { EmitOp0F_RR(0xBD, eax, ecx); }},
			{"imul r9, rax", [] { EmitOp0F_RR(0xAF, r9, rax); }},
			{"imul dx, cx", [] { EmitOp0F_RR(0xAF, dx, cx); }},
			{"pshufb mm0, mm1", [] { EmitOp0F_RR(0x0038, RegOperand{4, 0}, RegOperand{4, 1}); }},
			{"push r12", [] { EmitPUSH(r12); }},
			{"push rbp", [] { EmitPUSH(rbp); }},
			{"pop rbx", [] { EmitPOP(rbx); }},
			{"pop r15", [] { EmitPOP(r15); }},
			{"ret", [] { EmitRET(); }},
			{"cdq", [] { EmitCDQ(); }},
			{"cdqe", [] { EmitCDQE(); }},
			{"nop", [] { EmitNOP(); }},
			{"ldmxcsr dword ptr [rsp+4]", [] { EmitLDMXCSR(Mem(rsp, 4)); }},
			{"ldmxcsr dword ptr [r9]", [] { EmitLDMXCSR(Mem(r9)); }},
			{"vzeroupper", [] { EmitVZEROUPPER(); }},
		});
}

// Walks through the ModRM and SIB special cases. RBP and R13 as a plain base still need a zero
// displacement byte, because the encoding without one is taken for another purpose, and RSP and
// R12 need a SIB byte. Displacements from -128 to 127 take one byte; the cases at -129 and 128 sit
// just past that range and take four.
TEST(EmitterEncoding, MemoryOperandForms)
{
	ScopedEncodingMode mode(false);
	// The distance of 1 << 40 bytes is far beyond the 2 GiB that a 32-bit displacement covers. The
	// lambdas capture the pointer by value.
	const uint8_t* far = FarAway();
	// Factors 3, 5 and 9 are not hardware scales, so they are built from the register plus itself
	// times 2, 4 or 8. That uses up the base slot: in the factor 5 case the RAX passed as base
	// does not appear in the expected text. In the host address cases with the base at 0x1000, the
	// target 0x1010 is 0x10 away and fits a byte, 0x1000 - 0x80 is the lowest that still fits, and
	// 0x1100 is 0x100 away and falls back to RIP.
	CheckTable("addressing",
		{
			{"mov eax, dword ptr [rbp]", [] { EmitMOV_RM(eax, Mem(rbp)); }},
			{"mov eax, dword ptr [r13]", [] { EmitMOV_RM(eax, Mem(r13)); }},
			{"mov eax, dword ptr [rsp]", [] { EmitMOV_RM(eax, Mem(rsp)); }},
			{"mov eax, dword ptr [rsp+0x1000]", [] { EmitMOV_RM(eax, Mem(rsp, 0x1000)); }},
			{"mov eax, dword ptr [r12]", [] { EmitMOV_RM(eax, Mem(r12)); }},
			{"mov eax, dword ptr [r12-8]", [] { EmitMOV_RM(eax, Mem(r12, -8)); }},
			{"mov eax, dword ptr [rax-128]", [] { EmitMOV_RM(eax, Mem(rax, -128)); }},
			{"mov eax, dword ptr [rax-129]", [] { EmitMOV_RM(eax, Mem(rax, -129)); }},
			{"mov eax, dword ptr [rax+127]", [] { EmitMOV_RM(eax, Mem(rax, 127)); }},
			{"mov eax, dword ptr [rax+128]", [] { EmitMOV_RM(eax, Mem(rax, 128)); }},
			{"mov ecx, dword ptr [r8*4+0x10]",
				[] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(noreg, r8, 4, 0x10)); }},
			{"mov ecx, dword ptr [rax+rcx*8+0x100]",
				[] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(rax, rcx, 8, 0x100)); }},
			{"mov ecx, dword ptr [rdx+rdx*2]", [] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(noreg, rdx, 3, 0)); }},
			{"mov ecx, dword ptr [r9+r9*4+4]", [] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(rax, r9, 5, 4)); }},
			{"mov ecx, dword ptr [rdi+rdi*8-4]", [] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(noreg, rdi, 9, -4)); }},
			{"mov ecx, dword ptr [r13+r9*1]",
				[] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(AddressInfo::FromBaseIndex(r13, r9))); }},
			{"mov ecx, dword ptr [r12+r13*2+0x40]", [] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(r12, r13, 2, 0x40)); }},
			// The stack pointer cannot be an index: unscaled, it takes the base slot.
			{"mov ecx, dword ptr [rsp+rax*1]",
				[] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(AddressInfo::FromBaseIndex(rax, rsp))); }},
			{"mov ecx, dword ptr [rsp+8]", [] { EmitMOV_RM(ecx, IndirectOperand::FromAddressInfo(rsp, noreg, 0, 8)); }},
			// AddRegister: the same register twice scales it; another one fills the base.
			{"mov eax, dword ptr [r8*2+8]",
				[] { EmitMOV_RM(eax, IndirectOperand::FromAddressInfo(AddressInfo::FromRegDisp(r8, 8).AddRegister(r8))); }},
			{"mov eax, dword ptr [rcx+r8*1+8]",
				[] { EmitMOV_RM(eax, IndirectOperand::FromAddressInfo(AddressInfo::FromRegDisp(r8, 8).AddRegister(rcx))); }},
			{"mov eax, dword ptr [rdx+rdx*2]",
				[] { EmitMOV_RM(eax, IndirectOperand::FromAddressInfo(AddressInfo::FromBaseIndex(rdx, rax).AddRegister(rdx).AddRegister(rdx))); }},
			// Absolute host addresses: RBX + disp8 near the base data pointer, else RIP-relative,
			// else RBX + disp32, else a 32-bit absolute address.
			{"mov eax, dword ptr [rbx+0x10]", WithBase(Here(0x1000), [] { EmitMOV_RM(eax, Mem(Here(0x1010))); })},
			{"mov eax, dword ptr [rbx-0x80]", WithBase(Here(0x1000), [] { EmitMOV_RM(eax, Mem(Here(0x1000 - 0x80))); })},
			{"mov eax, dword ptr [rip + @+0x1010]", [] { EmitMOV_RM(eax, Mem(Here(0x1010))); }},
			{"mov eax, dword ptr [rip + @+0x1100]", WithBase(Here(0x1000), [] { EmitMOV_RM(eax, Mem(Here(0x1100))); })},
			{"mov eax, dword ptr [rbx+0x1000]", WithBase(far, [far] { EmitMOV_RM(eax, Mem(far + 0x1000)); })},
			{"mov eax, dword ptr [0x1000]", [] { EmitMOV_RM(eax, Mem(reinterpret_cast<const void*>(0x1000))); }},
			{"mov r9, qword ptr [0x7ff0]", [] { EmitMOV_RM(r9, Mem(reinterpret_cast<const void*>(0x7ff0))); }},
		});
}

// Checks that EmitLEA replaces LEA by cheaper MOV, ADD or SHL sequences where the address is
// simple enough, and how host addresses get into a register. Passing true as the last argument
// keeps a real LEA. The difference matters to callers that hold live flags, since ADD and SHL
// change them and LEA does not.
TEST(EmitterEncoding, AddressLoadsAndLEAShortcuts)
{
	ScopedEncodingMode mode(false);
	const uint8_t* far = FarAway();
	// The address differs from run to run, so the expected text is built here. The format writes
	// it in hexadecimal with a 0x prefix, which the assembler reads as a literal.
	const std::string far_text = fmt::format("{:#x}", reinterpret_cast<uintptr_t>(far));
	// When the destination is already one of the two summed registers, the copy drops out and a
	// single ADD of the other one remains. At the end of the table, EmitStoreImm64 writes 5 and -2
	// as sign-extended 32-bit immediates, but 0x123456789 does not fit, so it travels through the
	// register passed as the second argument.
	CheckTable("lea",
		{
			{"mov eax, 0x1234", [] { EmitLEA(eax, Mem(reinterpret_cast<const void*>(0x1234))); }},
			{"mov rcx, rdx", [] { EmitLEA(rcx, Mem(rdx)); }},
			{"mov rcx, rdx; add rcx, 8", [] { EmitLEA(rcx, Mem(rdx, 8)); }},
			{"lea rcx, [rdx+8]", [] { EmitLEA(rcx, Mem(rdx, 8), true); }},
			{"mov rcx, rdx; shl rcx, 2", [] { EmitLEA(rcx, IndirectOperand::FromAddressInfo(noreg, rdx, 4, 0)); }},
			{"lea rcx, [rdx*4]", [] { EmitLEA(rcx, IndirectOperand::FromAddressInfo(noreg, rdx, 4, 0), true); }},
			{"mov rcx, rsp", [] { EmitLEA(rcx, Mem(rsp)); }},
			{"mov rcx, rsp; add rcx, 0x20", [] { EmitLEA(rcx, Mem(rsp, 0x20)); }},
			{"lea rcx, [rsp+0x20]", [] { EmitLEA(rcx, Mem(rsp, 0x20), true); }},
			{"mov rcx, rax; add rcx, rdx", [] { EmitLEA(rcx, IndirectOperand::FromAddressInfo(AddressInfo::FromBaseIndex(rax, rdx))); }},
			{"add rdx, rax", [] { EmitLEA(rdx, IndirectOperand::FromAddressInfo(AddressInfo::FromBaseIndex(rax, rdx))); }},
			{"add rax, rdx", [] { EmitLEA(rax, IndirectOperand::FromAddressInfo(AddressInfo::FromBaseIndex(rax, rdx))); }},
			{"lea rcx, [rax+rdx*4+8]", [] { EmitLEA(rcx, IndirectOperand::FromAddressInfo(rax, rdx, 4, 8)); }},
			{"lea r9d, [r10+r11*1+1]", [] { EmitLEA(r9d, IndirectOperand::FromAddressInfo(r10, r11, 1, 1)); }},
			{"lea r9, [rip + @+0x100]", [] { EmitLEA(r9, Mem(Here(0x100))); }},
			// Out of reach of the code and with no base: the whole address, never a truncated one.
			{"movabs r9, " + far_text, [far] { EmitLEA(r9, Mem(far)); }},
			{"mov sil, al", [] { EmitLEA(sil, Mem(rax)); }},
			{"mov al, sil", [] { EmitLEA(al, Mem(rsi)); }},
			{"lea rax, [rip + @+0x100]", [] { EmitLoadAddress(rax, Here(0x100)); }},
			{"mov eax, 0x5000", [] { EmitLoadAddress(rax, reinterpret_cast<const void*>(0x5000)); }},
			{"movabs rax, " + far_text, [far] { EmitLoadAddress(rax, far); }},
			{"lea rcx, [rbx+0x40]", WithBase(far, [far] { EmitLoadAddress(rcx, far + 0x40); })},
			{"lea rcx, [rbx+0x4000]", WithBase(far, [far] { EmitLoadAddress(rcx, far + 0x4000); })},
			// RBX is never loaded relative to itself.
			{"movabs rbx, " + far_text, WithBase(far, [far] { EmitLoadAddress(rbx, far); })},
			{"lea rbx, [rip + @+0x100]", WithBase(Here(0x100), [] { EmitLoadAddress(rbx, Here(0x100)); })},
			{"mov edx, dword ptr [rcx+0x1004]",
				[] {
					// A low host address folds into the displacement: 0x1000 plus the 4 already
					// there gives 0x1004, and RAX, offered as a scratch register, stays unused.
					const AddressInfo a = AddressFromHostPointer(rax, reinterpret_cast<const void*>(0x1000), AddressInfo::FromRegDisp(rcx, 4));
					EmitMOV_RM(edx, IndirectOperand::FromAddressInfo(a));
				}},
			{"mov edx, dword ptr [rbx+rcx*1+0x104]",
				WithBase(far, [far] {
					// Here RBX stands for the base data pointer and takes the base slot, which
					// moves RCX to the index. The displacement is 0x100 from the base plus 4, so
					// 0x104.
					const AddressInfo a = AddressFromHostPointer(rax, far + 0x100, AddressInfo::FromRegDisp(rcx, 4));
					EmitMOV_RM(edx, IndirectOperand::FromAddressInfo(a));
				})},
			{"movabs rax, " + far_text + "; mov edx, dword ptr [rax+rcx*1+4]",
				[far] {
					// With no base set and the pointer out of reach, this call itself emits the
					// MOVABS into RAX. It has to come before the instruction that uses the
					// returned address.
					const AddressInfo a = AddressFromHostPointer(rax, far, AddressInfo::FromRegDisp(rcx, 4));
					EmitMOV_RM(edx, IndirectOperand::FromAddressInfo(a));
				}},
			{"mov qword ptr [rip + @+0x100], 5", [] { EmitStoreImm64(Here(0x100), rax, 5); }},
			{"mov qword ptr [rip + @+0x100], -2", [] { EmitStoreImm64(Here(0x100), rax, -2); }},
			{"movabs r11, 0x123456789; mov qword ptr [rip + @+0x100], r11",
				[] { EmitStoreImm64(Here(0x100), r11, 0x123456789ll); }},
		});
}

namespace
{
	// Cases for the legacy encoding, where the destination is also the first source. Three-operand
	// calls must therefore copy the first source into the destination before the operation, and
	// the copy matches the data type: MOVDQA for PADDD, MOVAPS for ADDPS, MOVAPD for MINPD. When
	// the destination already holds the first source, the copy is left out.
	std::vector<AsmCase> SSECases()
	{
		// With a memory operand, MULPS may load memory first and multiply by the register, as the
		// order does not matter; SUBPS must copy the register and subtract memory. The companion
		// and plus forms derive one opcode from another: ANDPS is 0F 54 and MULPS 0F 59, five
		// higher, while MOVLPS 0F 12 gives its store at 0F 13 and UNPCKHPS at 0F 15. An unaligned
		// load from 0x1000 becomes MOVAPS because the address is a multiple of 16; 0x1008 is not
		// and stays MOVUPS.
		return {
			{"paddd xmm0, xmm1", [] { SIMD::PADDD.Emit2(xmm0, xmm1); }},
			{"movdqa xmm0, xmm1; paddd xmm0, xmm2", [] { SIMD::PADDD.Emit3(xmm0, xmm1, xmm2); }},
			// Commutative: the sources change places instead of destroying the second one.
			{"paddd xmm0, xmm1", [] { SIMD::PADDD.Emit3(xmm0, xmm1, xmm0); }},
			{"movaps xmm8, xmm9; addps xmm8, xmm10", [] { SIMD::ADDPS.Emit3(xmm8, xmm9, xmm10); }},
			{"movapd xmm1, xmm2; minpd xmm1, xmm3", [] { SIMD::MINPD.Emit3(xmm1, xmm2, xmm3); }},
			{"subss xmm3, dword ptr [rax+4]", [] { SIMD::SUBSS.Emit2Mem(xmm3, Mem(rax, 4)); }},
			{"movaps xmm1, xmmword ptr [rcx]; mulps xmm1, xmm2", [] { SIMD::MULPS.Emit3Mem(xmm1, xmm2, Mem(rcx)); }},
			{"movaps xmm1, xmm2; subps xmm1, xmmword ptr [r12]", [] { SIMD::SUBPS.Emit3Mem(xmm1, xmm2, Mem(r12)); }},
			{"pshufd xmm1, xmm12, 0x1b", [] { SIMD::PSHUFD.EmitImm(xmm1, xmm12, 0x1B); }},
			{"pshuflw xmm9, xmm1, 0x1b", [] { SIMD::PSHUFLW.EmitImm(xmm9, xmm1, 0x1B); }},
			{"pmulld xmm9, xmm1", [] { SIMD::PMULLD.Emit2(xmm9, xmm1); }},
			{"pshufb xmm0, xmmword ptr [rip + @+0x100]", [] { SIMD::PSHUFB.Emit2Mem(xmm0, Mem(Here(0x100))); }},
			{"roundps xmm0, xmm1, 3", [] { SIMD::ROUNDPS.EmitImm(xmm0, xmm1, 3); }},
			{"movaps xmm0, xmm1; dpps xmm0, xmm2, 0xf1", [] { SIMD::DPPS.Emit3Imm(xmm0, xmm1, xmm2, 0xF1); }},
			{"movaps xmm2, xmm3; blendps xmm2, xmm4, 5", [] { SIMD::BLENDPS.Emit3Imm(xmm2, xmm3, xmm4, 5); }},
			{"movdqa xmm1, xmm2; psrld xmm1, 3", [] { SIMD::PSRL.D.EmitImm(xmm1, xmm2, 3); }},
			{"psllq xmm9, 1", [] { SIMD::PSLL.Q.EmitImm(xmm9, xmm9, 1); }},
			{"psraw xmm0, xmm3", [] { SIMD::PSRA.W.Emit3(xmm0, xmm0, xmm3); }},
			{"psrldq xmm2, 4", [] { SIMD::PSRL.EmitByteShiftImm(xmm2, xmm2, 4); }},
			{"pslldq xmm10, 8", [] { SIMD::PSLL.EmitByteShiftImm(xmm10, xmm10, 8); }},
			{"pblendvb xmm1, xmm2, xmm0", [] { SIMD::PBLENDVB.Emit(xmm1, xmm1, xmm2, xmm0); }},
			{"movapd xmm1, xmm3; blendvpd xmm1, xmm2, xmm0", [] { SIMD::BLENDVPD.Emit(xmm1, xmm3, xmm2, xmm0); }},
			{"mulps xmm1, xmm2", [] { EmitSIMDCompanionOp(SIMD::ANDPS, xmm1, xmm2); }},
			{"movlps qword ptr [rax], xmm1", [] { SIMD::MOVLPS.EmitPlus1Mem(xmm1, Mem(rax)); }},
			{"unpckhps xmm1, xmmword ptr [rax]", [] { SIMD::MOVLPS.EmitPlus3Mem(xmm1, Mem(rax)); }},
			{"ptest xmm1, xmm2", [] { SIMD::PTEST.Emit2(xmm1, xmm2); }},
			{"ucomiss xmm1, dword ptr [rdx]", [] { SIMD::UCOMISS.Emit2Mem(xmm1, Mem(rdx)); }},
			// Moves: legacy SSE takes the shorter MOVAPS / MOVUPS forms.
			{"movaps xmm1, xmm2", [] { EmitSIMDMove_RR(SIMD::MOVDQA, xmm1, xmm2); }},
			{"", [] { EmitSIMDMove_RR(SIMD::MOVDQA, xmm3, xmm3); }},
			{"movups xmm1, xmmword ptr [rax]", [] { EmitSIMDMove_RM(SIMD::MOVDQU, xmm1, Mem(rax)); }},
			{"movaps xmm1, xmmword ptr [rax]", [] { EmitSIMDMove_RM(SIMD::MOVDQA, xmm1, Mem(rax)); }},
			{"movaps xmm1, xmmword ptr [rip + @+0x1000]", [] { EmitSIMDMove_RM(SIMD::MOVDQU, xmm1, Mem(Here(0x1000))); }},
			{"movups xmm1, xmmword ptr [rip + @+0x1008]", [] { EmitSIMDMove_RM(SIMD::MOVDQU, xmm1, Mem(Here(0x1008))); }},
			{"movups xmmword ptr [rax], xmm3", [] { EmitSIMDMove_MR(SIMD::MOVDQU, Mem(rax), xmm3); }},
			{"movdqa xmmword ptr [rip + @+0x1000], xmm3", [] { EmitSIMDMove_MR(SIMD::MOVDQU, Mem(Here(0x1000)), xmm3); }},
			{"movaps xmmword ptr [r8+16], xmm11", [] { EmitSIMDMove_MR(SIMD::MOVAPS, Mem(r8, 16), xmm11); }},
			{"movaps xmmword ptr [rax], xmm1", [] { SIMD::MOVAPS.EmitStoreForm(Mem(rax), xmm1); }},
			{"cvtdq2ps xmm1, xmm2", [] { EmitCVTDQ2PS(xmm1, xmm2); }},
			{"cvtsd2ss xmm1, xmm2", [] { EmitCVTSD2SS(xmm1, xmm1, xmm2); }},
			{"cvtsi2ss xmm1, qword ptr [rax]", [] { EmitCVTSI2SS_M64(xmm1, xmm1, Mem(rax)); }},
			{"cvtss2sd xmm1, xmm2", [] { EmitCVTSS2SD(xmm1, xmm1, xmm2); }},
			{"cvttps2dq xmm9, xmm2", [] { EmitCVTTPS2DQ(xmm9, xmm2); }},
			{"cvttss2si eax, xmm1", [] { EmitCVTTSS2SI(eax, xmm1); }},
			{"cvttss2si rax, xmm9", [] { EmitCVTTSS2SI(rax, xmm9); }},
			{"cvttss2si ecx, dword ptr [rdx]", [] { EmitCVTTSS2SI_M(ecx, Mem(rdx)); }},
			{"cmpps xmm1, xmm2, 1", [] { EmitCMPPS(SIMD::CMPLT, xmm1, xmm1, xmm2); }},
			{"cmpps xmm1, xmmword ptr [rip + @+0x100], 2", [] { EmitCMPPS_M(SIMD::CMPLE, xmm1, xmm1, Mem(Here(0x100))); }},
			{"movaps xmm0, xmm5; cmpss xmm0, xmm3, 4", [] { EmitCMPSS(SIMD::CMPNE, xmm0, xmm5, xmm3); }},
			{"shufps xmm1, xmm2, 0x44", [] { EmitSHUFPS(xmm1, xmm1, xmm2, 0x44); }},
			{"pinsrq xmm1, rax, 1", [] { EmitPINSRQ(xmm1, xmm1, rax, 1); }},
			{"pinsrq xmm1, qword ptr [rcx], 0", [] { EmitPINSRQ_M(xmm1, xmm1, Mem(rcx), 0); }},
			{"pextrq rax, xmm1, 1", [] { EmitPEXTRQ(rax, xmm1, 1); }},
			{"pextrq r10, xmm11, 1", [] { EmitPEXTRQ(r10, xmm11, 1); }},
			{"pextrq qword ptr [rdx], xmm2, 0", [] { EmitPEXTRQ_M(Mem(rdx), xmm2, 0); }},
			{"movq xmm1, rax", [] { EmitMOVQ_XR(xmm1, rax); }},
			{"movd xmm1, eax", [] { EmitMOVQ_XR(xmm1, eax); }},
			{"movd xmm1, dword ptr [rax]", [] { EmitMOVD_XM(xmm1, Mem(rax)); }},
			{"movq rax, xmm1", [] { EmitMOVQ_RX(rax, xmm1); }},
			{"movd ecx, xmm2", [] { EmitMOVQ_RX(ecx, xmm2); }},
			{"movq xmm1, xmm2", [] { EmitMOVQZX(xmm1, xmm2); }},
			{"movq qword ptr [rax], xmm1", [] { EmitMOVQ_MX(Mem(rax), xmm1); }},
			{"movss xmm1, xmm2", [] { EmitMOVSS3(xmm1, xmm1, xmm2); }},
			{"movaps xmm1, xmm3; movss xmm1, xmm2", [] { EmitMOVSS3(xmm1, xmm3, xmm2); }},
			{"movaps xmm1, xmm2", [] { EmitMOVSS3(xmm1, xmm2, xmm2); }},
			{"", [] { EmitMOVSS3(xmm2, xmm2, xmm2); }},
			{"movsd xmm1, xmm2", [] { EmitMOVSD3(xmm1, xmm1, xmm2); }},
			{"movss xmm1, dword ptr [rax]", [] { EmitMOVSS_RM(xmm1, Mem(rax)); }},
			{"movss dword ptr [rax], xmm1", [] { EmitMOVSS_MR(Mem(rax), xmm1); }},
			{"movmskps eax, xmm1", [] { EmitMOVMSKPS(eax, xmm1); }},
			{"pmovmskb ecx, xmm9", [] { EmitPMOVMSKB(ecx, xmm9); }},
			{"insertps xmm1, xmm2, 0x10", [] { EmitINSERTPS(xmm1, xmm1, xmm2, 0x10); }},
			{"extractps dword ptr [rax], xmm1, 2", [] { EmitEXTRACTPS(Mem(rax), xmm1, 2); }},
		};
	}

	// Cases for the VEX encoding, where the destination is separate from the sources, so no copies
	// are expected. The two-byte prefix can extend the ModRM reg field and the extra source, but
	// not the ModRM rm register. That is why PADDD swaps XMM9 out of the last place, while PSUBD,
	// whose operands cannot be swapped, keeps the order and pays for the longer prefix.
	std::vector<AsmCase> AVXCases()
	{
		// The {store} marker tells the assembler to use the store-direction opcode, which puts the
		// source into the reg field, where the short prefix can extend it. Alignment is judged by
		// the operand width: for YMM registers 0x1000 is a multiple of 32 and gets VMOVDQA, but
		// 0x1010 is only a multiple of 16 and stays VMOVDQU. This relies on the code buffer
		// starting on a page boundary.
		return {
			// Commutative with an extended second source: exchanged for the two-byte prefix.
			{"vpaddd xmm0, xmm9, xmm1", [] { SIMD::PADDD.Emit3(xmm0, xmm1, xmm9); }},
			{"vpsubd xmm0, xmm1, xmm9", [] { SIMD::PSUBD.Emit3(xmm0, xmm1, xmm9); }},
			{"vpaddd xmm0, xmm0, xmm1", [] { SIMD::PADDD.Emit2(xmm0, xmm1); }},
			{"vpmulld xmm0, xmm1, xmm2", [] { SIMD::PMULLD.Emit3(xmm0, xmm1, xmm2); }},
			{"vaddps ymm0, ymm1, ymm2", [] { SIMD::ADDPS.Emit3(ymm0, ymm1, ymm2); }},
			{"vsubps ymm8, ymm9, ymm10", [] { SIMD::SUBPS.Emit3(ymm8, ymm9, ymm10); }},
			{"vsqrtps xmm1, xmm2", [] { SIMD::SQRTPS.Emit2(xmm1, xmm2); }},
			{"vaddss xmm1, xmm1, dword ptr [rax]", [] { SIMD::ADDSS.Emit2Mem(xmm1, Mem(rax)); }},
			{"vsubps xmm1, xmm2, xmmword ptr [r9+16]", [] { SIMD::SUBPS.Emit3Mem(xmm1, xmm2, Mem(r9, 16)); }},
			{"vmulps xmm1, xmm2, xmmword ptr [rax+rcx*4]",
				[] { SIMD::MULPS.Emit3Mem(xmm1, xmm2, IndirectOperand::FromAddressInfo(rax, rcx, 4, 0)); }},
			{"vpshufb xmm0, xmm0, xmmword ptr [rip + @+0x100]", [] { SIMD::PSHUFB.Emit2Mem(xmm0, Mem(Here(0x100))); }},
			{"vpshufd xmm1, xmm2, 0x1b", [] { SIMD::PSHUFD.EmitImm(xmm1, xmm2, 0x1B); }},
			{"vdpps xmm0, xmm1, xmm2, 0xf1", [] { SIMD::DPPS.Emit3Imm(xmm0, xmm1, xmm2, 0xF1); }},
			{"vpsrld xmm1, xmm2, 3", [] { SIMD::PSRL.D.EmitImm(xmm1, xmm2, 3); }},
			{"vpsllq xmm1, xmm9, 3", [] { SIMD::PSLL.Q.EmitImm(xmm1, xmm9, 3); }},
			{"vpslldq xmm9, xmm10, 4", [] { SIMD::PSLL.EmitByteShiftImm(xmm9, xmm10, 4); }},
			{"vpsraw xmm0, xmm1, xmm3", [] { SIMD::PSRA.W.Emit3(xmm0, xmm1, xmm3); }},
			{"vpblendvb xmm1, xmm2, xmm3, xmm4", [] { SIMD::PBLENDVB.Emit(xmm1, xmm2, xmm3, xmm4); }},
			{"vblendvps ymm1, ymm2, ymm3, ymm12", [] { SIMD::BLENDVPS.Emit(ymm1, ymm2, ymm3, ymm12); }},
			// Moves keep the caller's record; an extended source takes the store form.
			{"{store} vmovdqa xmm1, xmm9", [] { EmitSIMDMove_RR(SIMD::MOVDQA, xmm1, xmm9); }},
			{"vmovdqa xmm9, xmm1", [] { EmitSIMDMove_RR(SIMD::MOVDQA, xmm9, xmm1); }},
			{"vmovdqu xmm1, xmmword ptr [rax]", [] { EmitSIMDMove_RM(SIMD::MOVDQU, xmm1, Mem(rax)); }},
			{"vmovdqa ymm1, ymmword ptr [rip + @+0x1000]", [] { EmitSIMDMove_RM(SIMD::MOVDQU, ymm1, Mem(Here(0x1000))); }},
			{"vmovdqu ymm1, ymmword ptr [rip + @+0x1010]", [] { EmitSIMDMove_RM(SIMD::MOVDQU, ymm1, Mem(Here(0x1010))); }},
			{"vmovups ymmword ptr [rax], ymm2", [] { EmitSIMDMove_MR(SIMD::MOVUPS, Mem(rax), ymm2); }},
			{"vmovapd xmmword ptr [rip + @+0x1000], xmm2", [] { EmitSIMDMove_MR(SIMD::MOVUPD, Mem(Here(0x1000)), xmm2); }},
			{"vmovq xmm1, rax", [] { EmitMOVQ_XR(xmm1, rax); }},
			{"vmovd xmm1, eax", [] { EmitMOVQ_XR(xmm1, eax); }},
			{"vmovq rax, xmm1", [] { EmitMOVQ_RX(rax, xmm1); }},
			{"vpextrq rax, xmm1, 1", [] { EmitPEXTRQ(rax, xmm1, 1); }},
			{"vpinsrq xmm1, xmm2, rax, 1", [] { EmitPINSRQ(xmm1, xmm2, rax, 1); }},
			{"vpinsrq xmm1, xmm2, qword ptr [rcx], 1", [] { EmitPINSRQ_M(xmm1, xmm2, Mem(rcx), 1); }},
			{"vcvttss2si rax, xmm1", [] { EmitCVTTSS2SI(rax, xmm1); }},
			{"vcvttss2si eax, xmm1", [] { EmitCVTTSS2SI(eax, xmm1); }},
			{"vcvtsi2ss xmm1, xmm2, qword ptr [rax]", [] { EmitCVTSI2SS_M64(xmm1, xmm2, Mem(rax)); }},
			{"vcvtsd2ss xmm1, xmm2, xmm3", [] { EmitCVTSD2SS(xmm1, xmm2, xmm3); }},
			{"vcmpps xmm1, xmm2, xmm3, 1", [] { EmitCMPPS(SIMD::CMPLT, xmm1, xmm2, xmm3); }},
			{"vcmpps xmm1, xmm2, xmmword ptr [rip + @+0x100], 1", [] { EmitCMPPS_M(SIMD::CMPLT, xmm1, xmm2, Mem(Here(0x100))); }},
			{"vmovmskps eax, ymm1", [] { EmitMOVMSKPS(eax, ymm1); }},
			{"vinsertps xmm1, xmm2, xmm3, 0x10", [] { EmitINSERTPS(xmm1, xmm2, xmm3, 0x10); }},
			{"vextractps dword ptr [rax], xmm1, 2", [] { EmitEXTRACTPS(Mem(rax), xmm1, 2); }},
			{"vmovss xmm1, xmm2, xmm3", [] { EmitMOVSS3(xmm1, xmm2, xmm3); }},
			{"{store} vmovss xmm1, xmm2, xmm9", [] { EmitMOVSS3(xmm1, xmm2, xmm9); }},
			{"{store} vmovaps xmm1, xmm9", [] { EmitMOVSS3(xmm1, xmm9, xmm9); }},
			{"vmovaps xmm9, xmm1", [] { EmitMOVSD3(xmm9, xmm1, xmm1); }},
			{"vmovss xmm1, dword ptr [rax]", [] { EmitMOVSS_RM(xmm1, Mem(rax)); }},
			{"vmovq qword ptr [rax], xmm1", [] { EmitMOVQ_MX(Mem(rax), xmm1); }},
			{"vptest ymm1, ymm2", [] { SIMD::PTEST.Emit2(ymm1, ymm2); }},
		};
	}
} // namespace

TEST(EmitterEncoding, LegacySSE)
{
	ScopedEncodingMode mode(false);
	CheckTable("sse", SSECases());
}

// CheckTable compares the bytes without running them, so these cases do not need a processor with
// AVX.
TEST(EmitterEncoding, VEX)
{
	ScopedEncodingMode mode(true);
	CheckTable("avx", AVXCases());
}

// The move records carry the packed descriptors that other code relies on.
static_assert(SIMD::MOVAPS.aligned_load == 0x200428 && SIMD::MOVAPS.aligned_store == 0x200429);
// Checked at compile time, so a change to the packing stops the build instead of failing a test.
// The low byte is the opcode: 10 loads and 11 stores for MOVUPS.
static_assert(SIMD::MOVUPS.unaligned_load == 0x200410 && SIMD::MOVUPS.unaligned_store == 0x200411);
static_assert(SIMD::MOVDQU.unaligned_load == 0x20066F && SIMD::MOVDQA.aligned_store == 0x20057F);
static_assert(SIMD::PADDD.opcode == (0x1005FE | (1u << 15)) && SIMD::PSUBD.opcode == (0x5FA | (1u << 15)));
// The 2 shifted up by 17 is the opcode extension in the ModRM reg field. It selects PSRLD among
// the immediate shifts that share opcode 72.
static_assert(SIMD::PSRL.D.imm == (0x572 | (1u << 15) | (2u << 17)));

// The destination is also the second source here, so the copy of XMM1 into XMM0 would wipe out the
// value to be subtracted. Subtraction cannot swap its sources as PADDD does, so the emitter
// reports the problem. No valid code exists to compare with, which is why the test looks at the
// message and not at the bytes.
TEST(EmitterEncoding, LegacyNonCommutativeOverwritingSecondSourceIsReported)
{
	ScopedEncodingMode mode(false);
	std::vector<uint8_t> code(64);
	SetCodePtr(code.data());
	// Capturing has to start before the call under test, because the message is written to stderr
	// while the instruction is being emitted.
	testing::internal::CaptureStderr();
	SIMD::PSUBD.Emit3(xmm0, xmm1, xmm0);
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("SSE4 auto mov would destroy the second source!"), std::string::npos) << err;
}

namespace
{
	// Builds the expected text of a whole frame around a "mov eax, 1" body. The saved registers
	// are the ones the Windows x64 convention gives to the callee: RBX, RSI, RDI, R12 to R15 and
	// XMM6 to XMM15, with RBP when asked for. The epilogue undoes the prologue in reverse. No RET
	// is part of the text, so the frame leaves returning to its user.
	std::string FrameText(bool frame_pointer, bool save_rbp, bool vex, int pad, const std::string& base_load)
	{
		const std::string movaps = vex ? "vmovaps" : "movaps";
		std::string s;
		if (frame_pointer)
			s += "push rbp; mov rbp, rsp;";
		else if (save_rbp)
			s += "push rbp;";
		s += "push rbx; push r12; push r13; push r14; push r15; push rdi; push rsi;";
		// The pad keeps RSP on a 16-byte boundary for the MOVAPS saves below. The return address
		// and seven pushes take 64 bytes, which needs no pad; pushing RBP as well makes 72, and a
		// pad of 8 brings it to 80. A pad of 0 still appears as an ADD of zero. The 160 bytes hold
		// ten registers of 16 bytes.
		s += fmt::format("add rsp, {}; sub rsp, 160;", -pad);
		// XMM6 goes to RSP itself and XMM15 to RSP + 144. The restore loop further down uses the
		// same slots.
		for (int i = 0; i < 10; i++)
			s += fmt::format("{} xmmword ptr [rsp+{}], xmm{};", movaps, 16 * i, 6 + i);
		// The 32 bytes are the area that a Windows x64 caller reserves for the register arguments
		// of the functions it calls. The optional load of RBX follows the pushes, so the caller's
		// RBX is already saved when it is overwritten.
		s += "sub rsp, 32;" + base_load;
		s += "mov eax, 1;";
		s += "add rsp, 32;";
		for (int i = 0; i < 10; i++)
			s += fmt::format("{} xmm{}, xmmword ptr [rsp+{}];", movaps, 6 + i, 16 * i);
		s += fmt::format("add rsp, 160; add rsp, {};", pad);
		s += "pop rsi; pop rdi; pop r15; pop r14; pop r13; pop r12; pop rbx;";
		// LEAVE copies RBP back to RSP and pops RBP, which matches the push and move at the top.
		// Without a frame pointer a plain pop is enough.
		if (frame_pointer)
			s += "leave";
		else if (save_rbp)
			s += "pop rbp";
		return s;
	}

	void EmitFrame(bool frame_pointer, bool save_rbp)
	{
		// The constructor writes the prologue and the destructor the epilogue, so the object needs
		// a name to live until the end of the function. As an unnamed temporary it would close the
		// frame before the body is emitted.
		ScopedStackFrame frame(frame_pointer, save_rbp, 0);
		EmitMOV_RI(eax, 1);
	}
} // namespace

// Runs the same four frames in both encodings, as the XMM saves change between MOVAPS and VMOVAPS.
// The scope object sits inside the loop, so each pass sets its own mode and restores the old one.
// Pads are 8 when RBP is pushed in either way and 0 when it is not. The last case sets a base data
// pointer, which makes the prologue load RBX.
TEST(EmitterEncoding, StackFrames)
{
	for (const bool vex : {false, true})
	{
		ScopedEncodingMode mode(vex);
		CheckTable(vex ? "frames (VEX)" : "frames",
			{
				{FrameText(false, true, vex, 8, ""), [] { EmitFrame(false, true); }},
				{FrameText(true, false, vex, 8, ""), [] { EmitFrame(true, false); }},
				{FrameText(false, false, vex, 0, ""), [] { EmitFrame(false, false); }},
				{FrameText(false, true, vex, 8, "lea rbx, [rip + @+0x2000];"), WithBase(Here(0x2000), [] { EmitFrame(false, true); })},
			});
	}
}

// Checks the choice between short and near jumps, and the patching of displacements once the
// target is known. Displacements count from the end of the jump. A short jump is 2 bytes long, so
// the target -126 gives -128, the lowest value a byte holds, and -127 needs the near form. The
// {disp32} marker stops the assembler from shortening a jump that the emitter writes in full.
TEST(EmitterEncoding, JumpsAndPatching)
{
	ScopedEncodingMode mode(false);
	// Sliding assumes that the code up to the target shrinks together with the jump. A near JMP is
	// 5 bytes and a short one 2, so target 130 moves back by 3 to 127; a near conditional jump is
	// 6 bytes, so 131 moves back by 4 to 127. The target 300 is too far for the short form and
	// stays put. Without sliding, 130 would need a displacement of 128, one too many for a byte.
	CheckTable("jumps",
		{
			{"jmp @+2", [] { EmitJumpToAddress(Cond::Always, Here(2)); }},
			{"je @-126", [] { EmitJumpToAddress(Cond::E, Here(-126)); }},
			{"je @-127", [] { EmitJumpToAddress(Cond::E, Here(-127)); }},
			{"jmp @+0x1000", [] { EmitJumpToAddress(Cond::Always, Here(0x1000)); }},
			{"jg @+0x1000", [] { EmitJumpToAddress(Cond::G, Here(0x1000)); }},
			// Sliding: the target moves back by what the short form saves.
			{"jmp @+127", [] { EmitJumpToAddressSlide(Cond::Always, Here(130), true); }},
			{"jne @+127", [] { EmitJumpToAddressSlide(Cond::NE, Here(131), true); }},
			{"jmp @+300", [] { EmitJumpToAddressSlide(Cond::Always, Here(300), true); }},
			{"jmp @+130", [] { EmitJumpToAddressSlide(Cond::Always, Here(130), false); }},
			{"{disp32} jl @+0x16", [] { EmitJump32(Cond::L, 0x10); }},
			{"{disp32} jmp @+0x15", [] { EmitJump32(Cond::Always, 0x10); }},
			{"call @+0x100", [] { EmitCallOrJumpRel(true, Here(0x100)); }},
			{"jmp @+0x10", [] { EmitCallOrJumpRel(false, Here(0x10)); }},
			{"jmp @+0x1000", [] { EmitCallOrJumpRel(false, Here(0x1000)); }},
			{"jmp @+2", [] { EmitJMP8(); }},
			{"je @+7", [] { EmitJE8(5); }},
			{"jne @+2; jb @+4; jae @+6; jbe @+8; jns @+10; jl @+12; jge @+14; jle @+16; jg @+18",
				[] {
					// Called without an argument, each helper writes a zero displacement and so
					// jumps to the next instruction. At 2 bytes apiece, the targets are 2, 4 and
					// so on up to 18.
					EmitJNE8();
					EmitJB8();
					EmitJAE8();
					EmitJBE8();
					EmitJNS8();
					EmitJL8();
					EmitJGE8();
					EmitJLE8();
					EmitJG8();
				}},
			{"{disp32} jmp @+5; {disp32} je @+11; {disp32} jne @+17; {disp32} jg @+23; {disp32} jge @+29; {disp32} jl @+35; {disp32} jle @+41",
				[] {
					// The same with 32-bit displacements: the JMP takes 5 bytes and each
					// conditional jump 6, so the targets run 5, 11, 17 up to 41.
					EmitJMP32();
					EmitJE32();
					EmitJNE32();
					EmitJG32();
					EmitJGE32();
					EmitJL32();
					EmitJLE32();
				}},
			{"{disp32} jmp @+1005; .fill 1000, 1, 0x90",
				[] {
					// The argument is the width of the displacement in bytes, and it must be
					// chosen before the distance is known. SetTarget fills it in from the current
					// code position.
					ForwardJump jump(4);
					for (int i = 0; i < 1000; i++)
						EmitNOP();
					// The distance returned leaves out the jump itself: 1000 bytes of NOPs, while
					// the text says 1005 because it counts from the start of the 5-byte jump.
					EXPECT_EQ(jump.SetTarget(4), 1000);
				}},
			{"je @+5; nop; nop; nop",
				[] {
					// One-byte form: the jump takes 2 bytes and the three NOPs follow, so the
					// target is 5 and the stored distance 3.
					ForwardJump jump(1, Cond::E);
					EmitNOP();
					EmitNOP();
					EmitNOP();
					EXPECT_EQ(jump.SetTarget(1), 3);
				}},
			{"{disp32} jle @+0x46; .fill 0x40, 1, 0x90",
				[] {
					ForwardJump jump(4, Cond::LE);
					for (int i = 0; i < 0x40; i++)
						EmitNOP();
					jump.SetTarget(4);
				}},
			{"jne @+5; nop; nop; nop",
				[] {
					// The helper returns a pointer to the displacement byte it has just written.
					// PatchJump8 later fills that byte with the distance to the current code
					// position.
					int8_t* const d = EmitJNE8();
					EmitNOP();
					EmitNOP();
					EmitNOP();
					PatchJump8(d);
				}},
			{"{disp32} je @+0x106; .fill 0x100, 1, 0x90",
				[] {
					// The near conditional jump is 6 bytes long, so after 0x100 NOPs the target
					// lies at 0x106.
					int32_t* const d = EmitJE32();
					for (int i = 0; i < 0x100; i++)
						EmitNOP();
					PatchJump32(d);
				}},
			{"{disp32} je @+16; .fill 10, 1, 0x90",
				[] {
					int32_t* const d = EmitJE32();
					// Patching to an aligned target also emits the padding. The jump ends at 6, so
					// ten NOP bytes bring the code position to 16 before the distance is stored.
					PatchJump32Aligned(d);
				}},
			{"{disp32} jmp @+16; .fill 11, 1, 0x90",
				[] {
					int32_t* const d = EmitJMP32();
					for (int i = 0; i < 11; i++)
						EmitNOP();
					// Five bytes of jump and eleven NOPs already end at 16, so this call must add
					// no padding.
					PatchJump32Aligned(d);
				}},
			{"call rax", [] { EmitBranchIndirectReg(true, rax); }},
			{"jmp r11", [] { EmitBranchIndirectReg(false, r11); }},
			{"call qword ptr [rbx+8]", [] { EmitBranchIndirectMem(true, Mem(rbx, 8, 8)); }},
			{"jmp qword ptr [r12]", [] { EmitBranchIndirectMem(false, Mem(r12)); }},
		});
}

// A distance that does not fit a signed byte must be reported and must leave the displacement
// alone, because a cut-off value would send the jump somewhere else. The report goes through
// Console, so the test directs the log to a file and searches that.
TEST(EmitterEncoding, PatchJump8RejectsDistancesBeyondAByte)
{
	std::vector<uint8_t> code(512);
	SetCodePtr(code.data());
	// The starting value 0x11 serves as a marker: finding it unchanged after the failed patch
	// shows that nothing was written.
	int8_t* const d = EmitJE8(0x11);
	// Moves the code position 200 bytes on without writing instructions, which is past the limit
	// of 127.
	AdvanceCodePtr(200);
	TestTempDir dir("emitter_log");
	const std::filesystem::path log = dir.Path() / "log.txt";
	ASSERT_TRUE(Console::SetFileOutputLevel(Console::LogLevel::Info, log.string()));
	PatchJump8(d);
	// File output is switched off again before the log is read back, so later messages no longer
	// go to this test's file.
	Console::SetFileOutputLevel(Console::LogLevel::None, "");
	std::ifstream in(log);
	const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(*d, 0x11);
	EXPECT_NE(err.find("j8 greater than 0x7f!!"), std::string::npos) << err;
	// The opposite of "greater" is "less or equal", not "less", as equal operands must take
	// exactly one of the two branches. An unconditional jump has no opposite and maps to itself.
	static_assert(InvertCondition(Cond::E) == Cond::NE && InvertCondition(Cond::G) == Cond::LE);
	static_assert(InvertCondition(Cond::Always) == Cond::Always);
}

// Checks that the arguments reach RCX and RDX before a host call, whatever registers they start
// in. Registers already in place cost no move, and a target in reach gets a direct call. Otherwise
// the address is loaded into RAX and called from there, through RBX if the base data pointer is
// near enough.
TEST(EmitterEncoding, HostCalls)
{
	ScopedEncodingMode mode(false);
	const uint8_t* far = FarAway();
	// The order of the moves protects the sources. For EAX and ECX, EDX is filled from ECX before
	// ECX is overwritten. When the two arguments sit in each other's places, neither order works,
	// so one value passes over the stack. With an immediate first argument the register argument
	// is moved first for the same reason. When the first register is noreg, the second one is
	// ignored and only the call remains.
	CheckTable("calls",
		{
			{"mov ecx, eax; mov edx, ebx; call @+0x1000", [] { EmitFastCall(Here(0x1000), eax, ebx); }},
			{"push rdx; mov rdx, rcx; pop rcx; call @+0x1000", [] { EmitFastCall(Here(0x1000), rdx, rcx); }},
			{"push rdx; mov edx, ecx; pop rcx; call @+0x1000", [] { EmitFastCall(Here(0x1000), edx, ecx); }},
			{"mov edx, ecx; mov ecx, eax; call @+0x1000", [] { EmitFastCall(Here(0x1000), eax, ecx); }},
			{"call @+0x1000", [] { EmitFastCall(Here(0x1000), ecx, edx); }},
			{"call @+0x1000", [] { EmitFastCall(Here(0x1000), noreg, eax); }},
			{"mov rcx, r8; mov rdx, r9; call @-0x1000", [] { EmitFastCall_Args(Here(-0x1000), r8, r9); }},
			{"mov rdx, rax; mov ecx, 5; call @+0x1000", [] { EmitFastCall_ImmReg(Here(0x1000), 5, rax); }},
			{"mov ecx, 5; call @+0x1000", [] { EmitFastCall_ImmReg(Here(0x1000), 5); }},
			{"xor ecx, ecx; mov edx, 7; call @+0x1000", [] { EmitFastCall_ImmImm(Here(0x1000), 0, 7); }},
			{"lea rcx, [rip + @+0x2000]; call @+0x1000", [] { EmitFastCall_Addr(Here(0x1000), Here(0x2000)); }},
			{"mov ecx, dword ptr [rax+4]; call @+0x1000", [] { EmitFastCall_Mem(Here(0x1000), Mem(rax, 4)); }},
			{"mov rcx, rax; call qword ptr [rbx+0x10]", [] { EmitFastCall_MemTarget(Mem(rbx, 0x10), rax); }},
			// Out of reach of a direct call.
			{"mov eax, 0x1234; call rax", [] { EmitFastCall(reinterpret_cast<const void*>(0x1234)); }},
			{"lea rax, [rbx+0x100]; call rax", WithBase(far, [far] { EmitFastCall(far + 0x100); })},
		});
}
