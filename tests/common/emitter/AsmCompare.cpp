/*
 * Checks emitted machine code against what the GNU binutils make of the same instructions.
 * CheckTable joins the texts of a table into one source with a label per case, runs as, objcopy
 * and nm on it, and uses the symbol values to slice the raw section into expected bytes. Each emit
 * callback then writes to the start of the one shared CodeBuffer, and sizes and bytes are
 * compared. A mismatch is reported with hex dumps and an objdump listing; the buffer itself is
 * compared, not executed.
 */
#include "tests/common/emitter/AsmCompare.h"
#include "tests/TestTempDir.h"

#include "common/emitter/x86emitter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/mman.h>

namespace
{
	std::string ReadAll(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	std::string Hex(const uint8_t* data, size_t size)
	{
		std::string s;
		char buf[4];
		for (size_t i = 0; i < size; i++)
		{
			std::snprintf(buf, sizeof(buf), "%02X ", data[i]);
			s += buf;
		}
		return s;
	}

	std::string Disassemble(const std::filesystem::path& dir, const uint8_t* data, size_t size)
	{
		const std::filesystem::path bin = dir / "dis.bin";
		// The stream is a temporary, so it is flushed and closed at the end of this statement,
		// before objdump opens the file.
		std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
		const std::filesystem::path out = dir / "dis.txt";
		const std::string cmd = "objdump -D -b binary -m i386:x86-64 -M intel '" + bin.string() + "' > '" + out.string() + "' 2>&1";
		if (std::system(cmd.c_str()) != 0)
			return "(objdump failed)";
		std::string text = ReadAll(out);
		const size_t start = text.find("<.data>:");
		return (start == std::string::npos) ? text : text.substr(start + 8);
	}

	std::string Substitute(const std::string& text, const std::string& label)
	{
		std::string s;
		for (const char c : text)
		{
			if (c == '@')
				s += label;
			else if (c == ';')
				s += '\n';
			else
				s += c;
		}
		return s;
	}
} // namespace

// The search runs once, on the first call, and its result is kept, null included. It starts from
// CheckTable's address rounded down to 1 MiB and tries above, then below, in 64 MiB steps from 256
// MiB to 1792 MiB, which stays under the 2 GiB reach of a rel32 operand. If no slot is free, any
// address is accepted.
uint8_t* EmitterTest::CodeBuffer()
{
	static uint8_t* buffer = [] {
		const uintptr_t anchor = reinterpret_cast<uintptr_t>(&CheckTable) & ~uintptr_t{0xFFFFF};
		for (uintptr_t distance = 256u << 20; distance < (1800u << 20); distance += 64u << 20)
		{
			for (const uintptr_t hint : {anchor + distance, anchor - distance})
			{
				// MAP_FIXED_NOREPLACE makes an occupied range fail instead of replacing what is
				// mapped there, so the loop can go on to the next hint.
				void* p = mmap(reinterpret_cast<void*>(hint), CODE_BUFFER_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
					MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
				if (p != MAP_FAILED)
					return static_cast<uint8_t*>(p);
			}
		}
		void* p = mmap(nullptr, CODE_BUFFER_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		return (p == MAP_FAILED) ? nullptr : static_cast<uint8_t*>(p);
	}();
	return buffer;
}

void EmitterTest::CheckTable(const char* table_name, const std::vector<AsmCase>& cases)
{
	SCOPED_TRACE(table_name);
	TestTempDir dir("emitter_asm");
	ASSERT_FALSE(dir.Path().empty());

	std::string source = ".intel_syntax noprefix\n.text\n.skip 256\n";
	for (size_t i = 0; i < cases.size(); i++)
	{
		const std::string label = "case" + std::to_string(i);
		source += label + ":\n" + Substitute(cases[i].text, label) + "\n";
	}
	source += "case_end:\n";

	const std::filesystem::path src = dir.Path() / "cases.s";
	const std::filesystem::path obj = dir.Path() / "cases.o";
	const std::filesystem::path bin = dir.Path() / "cases.bin";
	const std::filesystem::path syms = dir.Path() / "cases.sym";
	const std::filesystem::path err = dir.Path() / "as.err";
	std::ofstream(src) << source;

	const std::string as_cmd = "as --64 -o '" + obj.string() + "' '" + src.string() + "' 2> '" + err.string() + "'";
	ASSERT_EQ(std::system(as_cmd.c_str()), 0) << ReadAll(err);
	const std::string copy_cmd = "objcopy -O binary -j .text '" + obj.string() + "' '" + bin.string() + "'";
	ASSERT_EQ(std::system(copy_cmd.c_str()), 0);
	const std::string nm_cmd = "nm '" + obj.string() + "' > '" + syms.string() + "'";
	ASSERT_EQ(std::system(nm_cmd.c_str()), 0);

	const std::string text = ReadAll(bin);
	std::map<std::string, size_t> labels;
	std::istringstream sym_lines(ReadAll(syms));
	std::string line;
	while (std::getline(sym_lines, line))
	{
		std::istringstream fields(line);
		std::string value, type, name;
		// Lines with fewer than three fields, such as undefined symbols without a value, are
		// skipped.
		if (fields >> value >> type >> name)
			labels[name] = std::stoull(value, nullptr, 16);
	}

	uint8_t* const buffer = CodeBuffer();
	ASSERT_NE(buffer, nullptr);
	for (size_t i = 0; i < cases.size(); i++)
	{
		const std::string label = "case" + std::to_string(i);
		const std::string next = (i + 1 < cases.size()) ? "case" + std::to_string(i + 1) : "case_end";
		ASSERT_TRUE(labels.count(label) && labels.count(next)) << label;
		// In an unlinked object the symbol values are offsets into .text, so they index the
		// objcopy output directly.
		const size_t start = labels[label];
		const size_t end = labels[next];
		ASSERT_LE(end, text.size());

		x86Emitter::SetCodePtr(buffer);
		cases[i].emit();
		const size_t emitted = static_cast<size_t>(x86Emitter::GetCodePtr() - buffer);

		const uint8_t* expected = reinterpret_cast<const uint8_t*>(text.data()) + start;
		const size_t expected_size = end - start;
		// Sizes are compared first, so memcmp never runs past the expected bytes. A case with
		// empty text expects size 0 and passes when the emitter writes nothing.
		if (emitted != expected_size || std::memcmp(buffer, expected, emitted) != 0)
		{
			ADD_FAILURE() << "case " << i << ": " << cases[i].text << "\n  assembler: " << Hex(expected, expected_size)
						  << "\n  emitter:   " << Hex(buffer, emitted) << "\n  emitter disassembly:"
						  << Disassemble(dir.Path(), buffer, emitted);
		}
	}
}
