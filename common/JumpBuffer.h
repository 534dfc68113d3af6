// JumpBuffer: leaves deeply nested code in one step, like the standard set-jump/long-jump pair but
// without stack unwinding, frame records or checks, so that it works across generated code that has
// no unwind information. Saves the callee-saved state of the Microsoft x64 convention (which
// includes that of the System V convention); both routines are entered with that convention.
#pragma once

#include <cstddef>
#include <cstdint>

struct alignas(16) JumpBuffer
{
	uint64_t resume_address;
	uint64_t rbx;
	uint64_t rsp; // the caller's stack pointer after Set returns
	uint64_t rbp;
	uint64_t rsi;
	uint64_t rdi;
	uint64_t r12, r13, r14, r15;
	uint64_t xmm[10][2]; // XMM6-XMM15

	// Saves the state and returns 0; returns again with the value of each Jump to this buffer. The
	// buffer is valid until the function that called Set returns; destructors of the frames that a
	// jump abandons do not run.
	static int __attribute__((ms_abi, returns_twice)) Set(JumpBuffer* buffer) __asm__("JumpBuffer_Set");

	// Resumes after the Set call of the buffer, which then returns value (0 included). Same thread.
	[[noreturn]] static void __attribute__((ms_abi)) Jump(JumpBuffer* buffer, int value) __asm__("JumpBuffer_Jump");
};

static_assert(offsetof(JumpBuffer, rsp) == 16);
static_assert(offsetof(JumpBuffer, r15) == 72);
static_assert(offsetof(JumpBuffer, xmm) == 80);
static_assert(sizeof(JumpBuffer) == 240);
