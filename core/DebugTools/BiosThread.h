// BiosThread: one thread of a guest kernel, read from the kernel's own records in emulated memory
// when the list was built; StackFrame: one frame of a reconstructed call stack; IopModuleInfo: one
// module of the IOP kernel's list.
#pragma once

#include <cstdint>
#include <string>

class BiosThread
{
public:
	virtual ~BiosThread();

	virtual uint32_t Tid() const = 0;
	virtual uint32_t Pc() const = 0;
	// 1 while the thread runs.
	virtual uint32_t RawStatus() const = 0;
	virtual uint32_t WaitState() const = 0;
	virtual uint32_t WaitObject() const = 0;
	virtual uint32_t EntryPoint() const = 0;
	virtual uint32_t Priority() const = 0;
	virtual uint32_t ContextAddress() const = 0;
};

struct StackFrame
{
	uint32_t entry = 0xFFFFFFFF; // start of the frame's function; all ones when unknown
	uint32_t pc = 0;
	uint32_t sp = 0;
	uint32_t stack_size = 0xFFFFFFFF; // bytes the function allocated; all ones when unknown
};

struct IopModuleInfo
{
	std::string name;
	uint16_t version = 0;
	uint32_t text_address = 0;
	uint32_t entry_point = 0;
	uint32_t gp = 0;
	uint32_t text_size = 0;
	uint32_t data_size = 0;
	uint32_t bss_size = 0;
};
