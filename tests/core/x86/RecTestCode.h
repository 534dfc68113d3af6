// Generated test functions for the EE recompiler's code generators: a Microsoft x64 function with
// the callee-saved registers kept and the base register pointing into cpuRegs, as translated code
// has it.
#pragma once

#include "common/emitter/x86emitter.h"
#include "core/R5900.h"
#include "core/SysMemory.h"
#include "core/x86/iR5900.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestTempDir.h"

namespace RecTestCode
{
	using Function = void(REC_CALL*)();

	__attribute__((noinline)) inline void Call(Function f)
	{
		f();
	}

	// Far into the EE recompiler's region, clear of the stubs.
	inline uint8_t* CodeStart()
	{
		return SysMemory::GetCodePtr(HostMemoryMap::EErecOffset + 0x2000000);
	}

	// The instructions between start and end as objdump shows them in Intel syntax, one string each,
	// with single spaces after the mnemonic.
	inline std::vector<std::string> Disassemble(const uint8_t* start, const uint8_t* end)
	{
		TestTempDir dir("rec_code");
		const std::string bin = dir.File("code.bin"), out = dir.File("code.txt");
		{
			std::ofstream f(bin, std::ios::binary);
			f.write(reinterpret_cast<const char*>(start), end - start);
		}
		const std::string cmd =
			"objdump -D -b binary -m i386:x86-64 -M intel --no-show-raw-insn '" + bin + "' > '" + out + "' 2>&1";
		std::vector<std::string> result;
		if (std::system(cmd.c_str()) != 0)
		{
			result.push_back("(objdump failed)");
			return result;
		}
		std::ifstream in(out);
		std::string line;
		while (std::getline(in, line))
		{
			const size_t colon = line.find(":\t");
			if (colon == std::string::npos || line.find("file format") != std::string::npos)
				continue;
			std::string text = line.substr(colon + 2);
			while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
				text.pop_back();
			const size_t gap = text.find(' ');
			if (gap != std::string::npos)
			{
				const size_t next = text.find_first_not_of(' ', gap);
				text.erase(gap + 1, next - gap - 1);
			}
			result.push_back(text);
		}
		return result;
	}

	class Function_
	{
	public:
		Function_()
		{
			x86Emitter::SetBaseDataPtr(reinterpret_cast<const uint8_t*>(&cpuRegs) + RecLayout::BASE_DATA_OFFSET);
			x86Emitter::SetCodePtr(CodeStart());
			m_entry = x86Emitter::GetCodePtr();
			m_frame.emplace(false, true, 0);
		}

		// Closes the function and runs it.
		void Run()
		{
			m_frame.reset();
			x86Emitter::EmitRET();
			Call(reinterpret_cast<Function>(m_entry));
		}

	private:
		uint8_t* m_entry;
		std::optional<x86Emitter::ScopedStackFrame> m_frame;
	};
} // namespace RecTestCode
