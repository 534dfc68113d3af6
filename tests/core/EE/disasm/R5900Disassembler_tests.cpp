// The R5900 disassembler: every row of the EE core, MMI, COP0 and FPU tables against the system's
// cross objdump (registers, immediates and branch targets compared as values), then the exact texts
// (tabs, blanks, simplified forms, target format), the COP2 macro forms objdump does not decode, and
// the fallbacks of unassigned encodings.

#include "core/EE/disasm/R5900DisasmRows.h"
#include "core/EE/disasm/R5900Disassembler.h"
#include "core/EE/interpreter/R5900OpcodeTables.h"
#include "tests/TestTempDir.h"
#include "tests/core/EE/R5900TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
	// Checks the disassembler by turning instruction words into text and comparing that text with
	// a reference. One test assembles a source listing, runs objdump over the same words and
	// compares both texts as tokens, then uses the row table to prove that no named row was left
	// out. The other tests compare hand-built words with literal strings, or check that a lookup
	// yields a printer. DISASM_BASE must equal the --adjust-vma value given to objdump, because
	// branch targets are computed from each word's address and compared as numbers.
	constexpr uint32_t DISASM_BASE = 0x00100000;

	// One instruction of every named row, as the cross assembler writes them.
	constexpr const char* kEveryRowSource = R"(
		j 0x40; jal 0x80; beq $a0,$a1,.+8; bne $a0,$a1,.+8; blez $a0,.+8; bgtz $a0,.-8
		addi $v0,$a0,-16; addiu $v0,$a0,-16; slti $v0,$a0,0x10; sltiu $v0,$a0,0x10; andi $v0,$a0,0x10; ori $v0,$a0,0x12
		xori $v0,$a0,0x10; lui $v0,0x1234; beql $a0,$a1,.+8; bnel $a0,$a1,.+8; blezl $a0,.+8; bgtzl $a0,.+8
		daddi $v0,$a0,-16; daddiu $v0,$a0,16; ldl $v0,16($a0); ldr $v0,-4($a0); lq $v0,16($sp); sq $v0,16($sp)
		lb $v0,16($fp); lh $v0,16($sp); lwl $v0,16($sp); lw $v0,16($sp); lbu $v0,16($sp); lhu $v0,16($sp)
		lwr $v0,16($sp); lwu $v0,16($sp); sb $v0,16($sp); sh $v0,16($sp); swl $v0,16($sp); sw $ra,-4($sp)
		sdl $v0,16($sp); sdr $v0,16($sp); swr $v0,16($sp); cache 0x7,0($a0); lwc1 $f2,16($sp); pref 0,0($a0)
		lqc2 $vf1,16($sp); ld $v0,16($sp); swc1 $f2,16($sp); sqc2 $vf1,16($sp); sd $v0,16($sp); sll $v0,$a1,3
		srl $v0,$a1,3; sra $v0,$a1,3; sllv $v0,$a1,$a0; srlv $v0,$a1,$a0; srav $v0,$a1,$a0; jr $a0
		jalr $v0,$a1; jalr $ra,$a1; movz $v0,$a0,$a1; movn $v0,$a0,$a1; syscall; break
		sync; mfhi $v0; mthi $a0; mflo $v0; mtlo $a0; dsllv $v0,$a1,$a0
		dsrlv $v0,$a1,$a0; dsrav $v0,$a1,$a0; mult $v0,$a0,$a1; multu $v0,$a0,$a1; div $zero,$a0,$a1; divu $zero,$a0,$a1
		add $v0,$a0,$a1; addu $v0,$a0,$a1; sub $v0,$a0,$a1; subu $v0,$a0,$a1; and $v0,$a0,$a1; or $v0,$a0,$a1
		xor $v0,$a0,$a1; nor $v0,$a0,$a1; mfsa $v0; mtsa $a0; slt $v0,$a0,$a1; sltu $v0,$a0,$a1
		dadd $v0,$a0,$a1; daddu $v0,$a0,$a1; dsub $v0,$a0,$a1; dsubu $v0,$a0,$a1; tge $a0,$a1; tgeu $a0,$a1
		tlt $a0,$a1; tltu $a0,$a1; teq $a0,$a1; tne $a0,$a1; dsll $v0,$a1,3; dsrl $v0,$a1,3
		dsra $v0,$a1,3; dsll32 $v0,$a1,3; dsrl32 $v0,$a1,3; dsra32 $v0,$a1,3; bltz $a0,.+8; bgez $a0,.+8
		bltzl $a0,.+8; bgezl $a0,.+8; tgei $a0,5; tgeiu $a0,5; tlti $a0,5; tltiu $a0,5
		teqi $a0,5; tnei $a0,5; bltzal $a0,.+8; bgezal $a0,.+8; bltzall $a0,.+8; bgezall $a0,.+8
		mtsab $a0,5; mtsah $a0,5; madd $v0,$a0,$a1; maddu $v0,$a0,$a1; plzcw $v0,$a0; mfhi1 $v0
		mthi1 $a0; mflo1 $v0; mtlo1 $a0; mult1 $v0,$a0,$a1; multu1 $v0,$a0,$a1; div1 $zero,$a0,$a1
		divu1 $zero,$a0,$a1; madd1 $v0,$a0,$a1; maddu1 $v0,$a0,$a1; pmfhl.lw $v0; pmthl.lw $a0; psllh $v0,$a1,3
		psrlh $v0,$a1,3; psrah $v0,$a1,3; psllw $v0,$a1,3; psrlw $v0,$a1,3; psraw $v0,$a1,3; paddw $v0,$a0,$a1
		psubw $v0,$a0,$a1; pcgtw $v0,$a0,$a1; pmaxw $v0,$a0,$a1; paddh $v0,$a0,$a1; psubh $v0,$a0,$a1; pcgth $v0,$a0,$a1
		pmaxh $v0,$a0,$a1; paddb $v0,$a0,$a1; psubb $v0,$a0,$a1; pcgtb $v0,$a0,$a1; paddsw $v0,$a0,$a1; psubsw $v0,$a0,$a1
		pextlw $v0,$a0,$a1; ppacw $v0,$a0,$a1; paddsh $v0,$a0,$a1; psubsh $v0,$a0,$a1; pextlh $v0,$a0,$a1; ppach $v0,$a0,$a1
		paddsb $v0,$a0,$a1; psubsb $v0,$a0,$a1; pextlb $v0,$a0,$a1; ppacb $v0,$a0,$a1; pext5 $v0,$a1; ppac5 $v0,$a1
		pabsw $v0,$a1; pceqw $v0,$a0,$a1; pminw $v0,$a0,$a1; padsbh $v0,$a0,$a1; pabsh $v0,$a1; pceqh $v0,$a0,$a1
		pminh $v0,$a0,$a1; pceqb $v0,$a0,$a1; padduw $v0,$a0,$a1; psubuw $v0,$a0,$a1; pextuw $v0,$a0,$a1; padduh $v0,$a0,$a1
		psubuh $v0,$a0,$a1; pextuh $v0,$a0,$a1; paddub $v0,$a0,$a1; psubub $v0,$a0,$a1; pextub $v0,$a0,$a1; qfsrv $v0,$a0,$a1
		pmaddw $v0,$a0,$a1; psllvw $v0,$a0,$a1; psrlvw $v0,$a0,$a1; pmsubw $v0,$a0,$a1; pmfhi $v0; pmflo $v0
		pinth $v0,$a0,$a1; pmultw $v0,$a0,$a1; pdivw $a0,$a1; pcpyld $v0,$a0,$a1; pmaddh $v0,$a0,$a1; phmadh $v0,$a0,$a1
		pand $v0,$a0,$a1; pxor $v0,$a0,$a1; pmsubh $v0,$a0,$a1; phmsbh $v0,$a0,$a1; pexeh $v0,$a1; prevh $v0,$a1
		pmulth $v0,$a0,$a1; pdivbw $a0,$a1; pexew $v0,$a1; prot3w $v0,$a1; pmadduw $v0,$a0,$a1; psravw $v0,$a0,$a1
		pmthi $a0; pmtlo $a0; pinteh $v0,$a0,$a1; pmultuw $v0,$a0,$a1; pdivuw $a0,$a1; pcpyud $v0,$a0,$a1
		por $v0,$a0,$a1; pnor $v0,$a0,$a1; pexch $v0,$a1; pcpyh $v0,$a1; pexcw $v0,$a1; mfc0 $v0,$12
		mtc0 $v0,$7; bc0f .+8; bc0t .; bc0fl .+8; bc0tl .+8; tlbr
		tlbwi; tlbwr; tlbp; eret; ei; di
		mfc1 $v0,$f31; cfc1 $v0,$31; mtc1 $v0,$f2; ctc1 $v0,$3; bc1f .+8; bc1t .+8
		bc1fl .+8; bc1tl .+8; add.s $f1,$f2,$f3; sub.s $f1,$f2,$f3; mul.s $f1,$f2,$f3; div.s $f1,$f2,$f3
		sqrt.s $f1,$f3; abs.s $f1,$f2; mov.s $f1,$f2; neg.s $f1,$f2; rsqrt.s $f1,$f2,$f3; adda.s $f2,$f3
		suba.s $f2,$f3; mula.s $f2,$f3; madd.s $f1,$f2,$f3; msub.s $f1,$f2,$f3; madda.s $f2,$f3; msuba.s $f2,$f3
		.word 0x46001064; max.s $f1,$f2,$f3; min.s $f1,$f2,$f3; c.f.s $f2,$f3; c.eq.s $f2,$f3; c.lt.s $f2,$f3
		c.le.s $f2,$f3; cvt.s.w $f1,$f2
)";

	// R5900Disassemble appends to its string, so each call here starts from an empty one. The call
	// also leaves its address and simplify flag in R5900::disasmPc and R5900::disasmSimplify.
	std::string DisassembleWord(uint32_t word, uint32_t address, bool simplify)
	{
		std::string text;
		R5900::R5900Disassemble(text, word, address, simplify);
		return text;
	}

	// A text as a mnemonic and operand tokens: registers by one spelling, numbers as values (16-bit
	// ones modulo 2^16, so a signed and an unsigned spelling of one field agree).
	struct DisasmTokens
	{
		// Lower case, with trunc.w.s already folded into cvt.w.s by Tokenize.
		std::string mnemonic;
		// In printed order and in CanonicalOperand's spelling. Order and count both take part in
		// the comparison, so a swapped or missing operand is a mismatch.
		std::vector<std::string> operands;
		bool operator==(const DisasmTokens&) const = default;
	};

	// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. Without
	// it a mismatch would be printed as raw bytes.
	void PrintTo(const DisasmTokens& t, std::ostream* os)
	{
		*os << t.mnemonic;
		for (const std::string& o : t.operands)
			*os << " [" << o << "]";
	}

	// Maps the two listings' spellings of one operand to a single string. Names from the
	// disassembler's tables are tried first, then objdump's special names, then $-prefixed
	// registers, then numbers. Text that fits none of these, such as a0 or sp, is returned as it
	// is.
	std::string CanonicalOperand(std::string token)
	{
		for (int i = 0; i < 32; i++)
		{
			// Control registers reduce to their index: Status is entry 12 and becomes reg#12, the
			// same result as objdump's numeric $12. COP0 and FPU control registers can share this
			// form because the mnemonic already tells them apart.
			if (token == R5900::Cop0Names[i] || token == R5900::FcrNames[i])
				return "reg#" + std::to_string(i);
			// This listing pads register numbers, so f02 has to become f2 to match objdump's $f2
			// once its dollar sign is gone.
			if (token == R5900::FprNames[i])
				return "f" + std::to_string(i);
			if (token == R5900::VfNames[i])
				return "vf" + std::to_string(i);
		}
		// objdump gives FPU control register 31 this name, where the listing here prints fcr31.
		if (token == "c1_fcsr")
			return "reg#31";
		// Register 30 has two common names; both end up as fp.
		if (token == "s8")
			return "fp";
		if (!token.empty() && token[0] == '$')
		{
			token.erase(0, 1);
			// A number after the dollar sign is a register index, so $12 becomes reg#12 and cannot
			// be confused with the immediate 12, which becomes #12.
			if (!token.empty() && std::isdigit(static_cast<unsigned char>(token[0])))
				return "reg#" + token;
			return token;
		}
		// The sign is split off first because the test for a 0x prefix has to look at the start of
		// the digits: -0x10 is read as 0x10 in base 16 and then negated.
		const bool negative = !token.empty() && token[0] == '-';
		const std::string digits = negative ? token.substr(1) : token;
		if (!digits.empty() && std::isdigit(static_cast<unsigned char>(digits[0])))
		{
			const long long magnitude = std::stoll(digits, nullptr, digits.rfind("0x", 0) == 0 ? 16 : 10);
			const long long value = negative ? -magnitude : magnitude;
			// -16, -0x10 and 0xFFF0 all become #65520 here. Masking a negative value works because
			// it is in two's complement.
			if (value >= -0x8000 && value <= 0xFFFF)
				return "#" + std::to_string(value & 0xFFFF);
			// Values outside the 16-bit range, such as the branch target 0x00100014, keep 32 bits
			// so that their upper half is compared too.
			return "#" + std::to_string(value & 0xFFFFFFFFll);
		}
		return token;
	}

	// Cuts the text at the first tab or blank, strips layout from the operand part and
	// canonicalises each piece. For example, "lw\tv0, 0x  10(sp)" gives lw with the operands v0,
	// #16 and sp.
	DisasmTokens Tokenize(const std::string& text)
	{
		DisasmTokens t;
		const size_t split = text.find_first_of("\t ");
		t.mnemonic = text.substr(0, split);
		// Some texts are printed in capitals, such as SYNC.
		for (char& c : t.mnemonic)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		// Both names can stand for funct 36, which the listing here prints as cvt.w.s.
		if (t.mnemonic == "trunc.w.s")
			t.mnemonic = "cvt.w.s";
		// Without a separator the substr above has already taken the whole text, and there are no
		// operands to read.
		if (split == std::string::npos)
			return t;
		std::string rest;
		for (size_t i = split; i < text.size(); i++)
		{
			const char c = text[i];
			// Turning parentheses into commas makes the base register of a load or store an
			// operand of its own. Dropping blanks also closes up padded offsets, so "-0x   4"
			// becomes -0x4.
			if (c == '(' || c == ')')
				rest.push_back(',');
			else if (c != ' ' && c != '\t')
				rest.push_back(c);
		}
		// The longer arrow has to go first. If "->" were removed before "->$", the target
		// "->$0x00100014" would keep its dollar sign and CanonicalOperand would take it for a
		// register.
		for (const char* arrow : {"->$", "->"})
		{
			size_t at;
			while ((at = rest.find(arrow)) != std::string::npos)
				rest.erase(at, std::string_view(arrow).size());
		}
		std::stringstream parts(rest);
		for (std::string part; std::getline(parts, part, ',');)
		{
			// A comma directly before a parenthesis leaves an empty piece, which is not an
			// operand.
			if (!part.empty())
				t.operands.push_back(CanonicalOperand(part));
		}
		return t;
	}

	// objdump's text of each word, in order; empty when it cannot run.
	std::vector<std::string> ObjdumpTexts(const std::vector<uint32_t>& words)
	{
		TestTempDir dir("r5900_disasm");
		{
			// The inner block closes the stream, and so flushes the file, before objdump opens it.
			std::ofstream out(dir.File("code.bin"), std::ios::binary);
			// The words are written in the host's byte order while -EL reads little-endian, so the
			// comparison relies on a little-endian host.
			out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
		}
		// -D is needed because a raw binary has no sections marked as code. no-aliases keeps
		// objdump from printing short forms, to match the calls made with simplify off, and
		// numeric COP0 names let registers be compared by index.
		const std::string command = "mipsel-linux-gnu-objdump -D -b binary -m mips:5900 -EL --adjust-vma=0x100000 "
									"-M no-aliases,cp0-names=numeric '" +
									dir.File("code.bin") + "'";
		FILE* pipe = popen(command.c_str(), "r");
		// popen fails only when the pipe or the shell process cannot be created. If objdump itself
		// is not installed, the shell still starts, no listing lines arrive and the result is
		// empty as well.
		if (!pipe)
			return {};
		std::vector<std::string> texts;
		char line[512];
		while (std::fgets(line, sizeof(line), pipe))
		{
			std::string s(line);
			while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
				s.pop_back();
			// "  100000:\t27bdfff0 \taddiu\tsp,sp,-16"
			const size_t colon = s.find(":\t");
			// Header lines and section labels have no colon followed by a tab, so they are skipped
			// and each remaining entry stands for one word.
			if (colon == std::string::npos)
				continue;
			// The search starts after the ":\t" and finds the tab that ends the hex word. In the
			// line above the colon is at index 8 and that tab at 19, so the text starts at 20.
			const size_t text_at = s.find('\t', colon + 2);
			if (text_at == std::string::npos)
				continue;
			texts.push_back(s.substr(text_at + 1));
		}
		pclose(pipe);
		return texts;
	}

	// These rows are exempt from the coverage check, since the assembler source holds no
	// instruction for them. A new fallback row has to be added here, or the coverage loop will
	// report it as missing.
	bool IsFallbackRow(std::string_view name)
	{
		return name == "Unknown" || name == "MMI_Unknown" || name == "COP0_Unknown" || name == "COP1_Unknown" || name == "COP2";
	}
} // namespace

// Works in two passes: each assembled word is compared with objdump while the name of its table
// row is collected, then the row table is walked to find named rows that no word reached. A new
// row therefore needs an instruction in kEveryRowSource.
TEST(R5900Disassembler, EveryRowAgreesWithObjdump)
{
	const std::vector<uint32_t> words = R5900Test::Assemble(kEveryRowSource);
	// An empty word list would match an empty reference in the size check below, so a failed
	// assembly has to stop the test here.
	ASSERT_FALSE(words.empty());
	const std::vector<std::string> reference = ObjdumpTexts(words);
	ASSERT_EQ(reference.size(), words.size()) << "mipsel-linux-gnu-objdump (binutils-mipsel-linux-gnu) is needed";

	// Operands objdump prints that these rows' texts leave out on purpose; and the square root, whose
	// operand the console takes from ft while the cross tools encode and read it in fs (the exact
	// texts below check it).
	const std::set<std::string> mnemonic_only = {"cache", "pref", "syscall", "break", "sync", "sqrt.s"};
	const std::set<std::string> swapped_sources = {"psllvw", "psrlvw", "pmadduw"};
	std::set<std::string> covered;
	for (size_t i = 0; i < words.size(); i++)
	{
		// Has to follow objdump's addresses word for word: word 0 is at 0x00100000, word 3 at
		// 0x0010000C.
		const uint32_t address = DISASM_BASE + static_cast<uint32_t>(i) * 4;
		const std::string ours = DisassembleWord(words[i], address, false);
		// Coverage is counted by the name of the row the lookup returns, not by the printed
		// mnemonic, so a word that decodes to the wrong row leaves its own row uncovered.
		covered.insert(R5900::LookupOpcode(words[i]).name);
		DisasmTokens expected = Tokenize(reference[i]);
		DisasmTokens actual = Tokenize(ours);
		// Clearing both operand lists still leaves the mnemonics to be compared. The listing
		// prints "---" for cache, which would otherwise count as an operand.
		if (mnemonic_only.count(actual.mnemonic))
			expected.operands = actual.operands = {};
		// objdump writes the divisions' implied destination (zero) in front.
		if (expected.mnemonic.rfind("div", 0) == 0 && expected.operands.size() == 3 && expected.operands[0] == "zero")
			expected.operands.erase(expected.operands.begin());
		// This listing orders the two sources of psllvw and psrlvw as rs, rt and those of pmadduw as
		// rt, rs; objdump prints the other order for each.
		if (swapped_sources.count(actual.mnemonic) && expected.operands.size() == 3)
			std::swap(expected.operands[1], expected.operands[2]);
		// EXPECT rather than ASSERT, so one run reports all differing words and still reaches the
		// coverage loop.
		EXPECT_EQ(actual, expected) << "word " << std::hex << words[i] << ": ours \"" << ours << "\", objdump \""
									<< reference[i] << "\"";
	}
	for (const R5900::DisasmRows::Row& row : R5900::DisasmRows::kRows)
	{
		if (!IsFallbackRow(row.name))
		{
			EXPECT_TRUE(covered.count(std::string(row.name))) << row.name << " is not in the source";
		}
	}
}

TEST(R5900Disassembler, ExactTexts)
{
	struct Case
	{
		uint32_t word;
		// Matters for branches and jumps alone; the other cases pass 0.
		uint32_t address;
		bool simplify;
		const char* text;
	};
	using R5900Test::I;
	using R5900Test::R;
	// Branch targets are the address plus 4 plus four times the signed offset: offset 4 at
	// 0x00100000 gives 0x00100014, and 0xFFFF, which is -1, gives 0x00100000 again. The jump at
	// 0x2FFFFFFC pins which address supplies the upper bits: the next instruction is at
	// 0x30000000, yet the expected target is 0x20000040. Several words appear with simplify on and
	// off, to show that the short form depends on the flag.
	const Case cases[] = {
		{0x00000000, 0, false, "nop"},
		{0x00000000, 0, true, "nop"},
		// beq: the unconditional and zero forms only when simplifying
		{I(4, 0, 0, 4), DISASM_BASE, true, "b\t->$0x00100014"},
		{I(4, 4, 4, 4), DISASM_BASE, true, "b\t->$0x00100014"},
		{I(4, 0, 0, 4), DISASM_BASE, false, "beq\tzero, zero, ->$0x00100014"},
		{I(4, 0, 5, 0xFFFF), DISASM_BASE, true, "beqz\ta1, ->$0x00100000"},
		{I(4, 4, 0, 0xFFFF), DISASM_BASE, true, "beqz\ta0, ->$0x00100000"},
		{I(20, 0, 0, 1), DISASM_BASE, true, "bl\t->$0x00100008"},
		{I(5, 0, 0, 1), DISASM_BASE, true, "bne\tzero, zero, ->$0x00100008"},
		{I(5, 0, 5, 1), DISASM_BASE, true, "bnez\ta1, ->$0x00100008"},
		{I(21, 4, 0, 1), DISASM_BASE, true, "bnezl\ta0, ->$0x00100008"},
		// jumps take the upper bits of their own address
		{0x08000010, 0x10000000, false, "j\t->$0x10000040"},
		{0x08000010, 0x2FFFFFFC, false, "j\t->$0x20000040"},
		// immediates and offsets
		{I(9, 29, 29, 0xFFF0), 0, false, "addiu\tsp,sp, -0x10"},
		{I(9, 29, 29, 0xFFF0), 0, true, "addiu\tsp, -0x10"},
		{I(9, 0, 2, 5), 0, true, "li\tv0, 0x5"},
		{I(9, 0, 2, 0x8000), 0, true, "li\tv0, -0x8000"},
		{I(9, 0, 2, 0), 0, true, "li\tv0, 0x0"},
		{I(8, 29, 29, 0xFFF0), 0, true, "addi\tsp, sp, 0xFFF0"},
		{I(13, 0, 2, 0x12), 0, true, "li\tv0, 0x12"},
		{I(13, 4, 2, 0x12), 0, false, "ori\tv0,a0, 0x12"},
		{I(12, 2, 2, 0xFF), 0, true, "andi\tv0, 0x00FF"},
		{I(35, 29, 2, 16), 0, false, "lw\tv0, 0x  10(sp)"},
		{I(35, 29, 2, 0), 0, true, "lw\tv0,(sp)"},
		{I(35, 29, 2, 0), 0, false, "lw\tv0, 0x   0(sp)"},
		{I(43, 29, 31, 0xFFFC), 0, false, "sw\tra, -0x   4(sp)"},
		{I(43, 29, 31, 0x1234), 0, false, "sw\tra, 0x1234(sp)"},
		{I(49, 29, 2, 4), 0, false, "lwc1\tf02, 0x   4(sp)"},
		{I(54, 29, 1, 0), 0, true, "lqc2\tvf01,(sp)"},
		// SPECIAL
		{R(0, 5, 0, 31, 0, 9), 0, false, "jalr\t->a1"},
		{R(0, 5, 0, 2, 0, 9), 0, true, "jalr\tv0, ->a1"},
		{R(0, 0, 5, 2, 0, 33), 0, true, "move\tv0, a1"},
		{R(0, 5, 0, 2, 0, 33), 0, true, "move\tv0, a1"},
		{R(0, 2, 5, 2, 0, 33), 0, true, "addu\tv0, a1"},
		{R(0, 5, 2, 2, 0, 33), 0, true, "addu\tv0, a1"},
		{R(0, 2, 5, 2, 0, 33), 0, false, "addu\tv0, v0, a1"},
		{R(0, 0, 5, 2, 0, 45), 0, true, "dmove\tv0, a1"},
		{R(0, 2, 5, 2, 0, 35), 0, true, "subu\tv0, a1"},
		{R(0, 2, 5, 2, 0, 35), 0, false, "subu\tv0,v0, a1"},
		{R(0, 0, 5, 2, 3, 0), 0, false, "sll\tv0, a1, 0x03"},
		{R(0, 0, 2, 2, 3, 2), 0, true, "srl\tv0, 0x03"},
		{R(0, 0, 0, 0, 0, 13), 0, false, "break   ---"},
		{R(0, 0, 0, 0, 0, 12), 0, false, "syscall ---"},
		{R(0, 0, 0, 0, 0, 15), 0, false, "SYNC"},
		{0xBC870000, 0, false, "cache   ---"},
		{0xCC800000, 0, false, "pref ---"},
		// REGIMM
		{I(1, 4, 9, 5), 0, false, "tgeiu\ta0,0x0005"},
		{I(1, 4, 24, 5), 0, false, "mtsab\ta0, 0x0005"},
		// MMI
		{R(28, 0, 0, 2, 0, 48), 0, false, "pmfhl.lw \tv0"},
		{R(28, 0, 0, 2, 5, 48), 0, false, "pmfhl.?? \tv0"},
		{R(28, 0, 0, 2, 7, 48), 0, false, "pmfhl.?? \tv0"},
		{R(28, 4, 0, 0, 3, 49), 0, false, "pmthl.lh \ta0"},
		{R(28, 0, 5, 2, 3, 52), 0, false, "psllh   \tv0, a1, 0x03"},
		// the sources of the variable shifts and multiply-adds: psravw and pmadduw print rt before
		// rs, psllvw, psrlvw and pmaddw rs before rt
		{R(28, 4, 5, 2, 3, 41), 0, false, "psravw\tv0, a1, a0"},
		{R(28, 4, 5, 2, 3, 9), 0, false, "psrlvw\tv0, a0, a1"},
		{R(28, 4, 5, 2, 2, 9), 0, false, "psllvw\tv0, a0, a1"},
		{R(28, 4, 5, 2, 0, 41), 0, false, "pmadduw\tv0, a1, a0"},
		{R(28, 4, 5, 2, 0, 9), 0, false, "pmaddw\tv0, a0, a1"},
		// COP0 and FPU
		{R(16, 0, 2, 12, 0, 0), 0, false, "mfc0\tv0, Status"},
		{R(16, 4, 2, 7, 0, 0), 0, false, "mtc0\tv0, C0r7"},
		{I(16, 8, 1, 0xFFFF), 0x2000, false, "bc0t\t->$0x00002000"},
		{R(16, 16, 0, 0, 0, 56), 0, false, "ei"},
		{R(17, 2, 2, 31, 0, 0), 0, false, "cfc1\tv0, fcr31"},
		{R(17, 0, 2, 31, 0, 0), 0, false, "mfc1\tv0, f31"},
		{R(17, 16, 3, 2, 1, 4), 0, false, "sqrt.s\tf01, f03"},
		{R(17, 16, 0, 2, 1, 36), 0, false, "cvt.w.s\tf01, f02"},
		{R(17, 20, 0, 2, 1, 32), 0, false, "cvt.s.w\tf01, f02"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(DisassembleWord(c.word, c.address, c.simplify), c.text) << std::hex << c.word;
}

// Builds words from their fields with three helpers, one for each encoding shape, and compares the
// whole text. The expected strings are the reference here, including their uneven blanks and
// commas.
TEST(R5900Disassembler, Cop2MacroForms)
{
	// COP2 words: group in bits 21-25 (dest 21-24), ft 16-20, fs 11-15, fd 6-10, funct 0-5.
	const auto macro = [](uint32_t dest, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t funct) {
		// 18 is the COP2 primary opcode, and bit 25 separates the macro instructions from the
		// transfers and branches.
		return (18u << 26) | (1u << 25) | (dest << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
	};
	// Some macro instructions are selected by a 7-bit index split over two fields: its low two
	// bits go under 0x3C in funct and the upper five take the place of fd. Index 48 gives fd 12
	// and funct 0x3C; index 31 gives fd 7 and funct 0x3F.
	const auto special2 = [&](uint32_t dest, uint32_t ft, uint32_t fs, uint32_t index) {
		return macro(dest, ft, fs, index >> 2, 0x3C | (index & 3));
	};
	// Bit 25 stays clear for the groups used here (1, 2, 5 and 6). Bit 0 is the interlock flag,
	// printed as the suffix .i.
	const auto transfer = [](uint32_t group, uint32_t rt, uint32_t rd, bool interlock) {
		return (18u << 26) | (group << 21) | (rt << 16) | (rd << 11) | (interlock ? 1u : 0u);
	};
	struct Case
	{
		uint32_t word;
		const char* text;
	};
	// The dest mask runs from x at 8 to w at 1, so 9 prints .xw. In the broadcast forms the low
	// two bits of funct name the component: funct 27 ends in 3, hence vmulw. vdiv reads the mask
	// as two selectors instead: dest 3 has low bits 3 and high bits 0, which gives vf02w and
	// vf03x.
	const Case cases[] = {
		{macro(0, 3, 2, 1, 40), "vadd. vf01, vf02, vf03"},
		{macro(15, 3, 2, 1, 40), "vadd.xyzw vf01, vf02, vf03"},
		{macro(9, 3, 2, 1, 0), "vaddx.xw vf01, vf02, vf03x"},
		{macro(8, 3, 2, 1, 27), "vmulw.x vf01,vf02,vf03w"},
		{macro(15, 3, 2, 1, 28), "vmulq.xyzw vf01,vf02,Q"},
		{macro(4, 3, 2, 1, 31), "vminii.y vf01,vf02,I"},
		{macro(14, 3, 2, 1, 46), "vopmsub.xyz vf01, vf02, vf03"},
		{macro(0, 3, 2, 1, 48), "viadd vi01, vi02, vi03"},
		{macro(0, 3, 2, 31, 50), "viaddi vi03, vi02, 0x1f"},
		{macro(0, 0, 0, 0, 56), "vcallms"},
		{macro(0, 0, 0, 0, 57), "callmsr"},
		{macro(0, 0, 0, 0, 51), "COP2 ??"},
		{special2(15, 3, 2, 48), "vmove.xyzw, vf03, vf02"},
		{special2(15, 3, 2, 31), "vclip vf02xyz, vf03w"},
		{special2(0, 3, 2, 31), "vclip vf02xyz, vf03w"},
		{special2(3, 3, 2, 56), "vdiv Q, vf02w, vf03x"},
		{special2(12, 3, 2, 61), "vmfir vf03xy, vi02"},
		{special2(8, 3, 2, 52), "vlqi vf03x, (vi02++)"},
		{special2(8, 3, 2, 55), "vsqd vf02x, (--vi03)"},
		{special2(1, 20, 0, 64), "vrnext Rw, R"},
		{special2(2, 0, 26, 66), "vrinit R, TPCz"},
		{special2(15, 3, 2, 28), "vmulaq.xyzw ACC vf02, Q"},
		{special2(15, 3, 2, 0), "vaddax.xyzw ACC,vf02,vf03x"},
		{special2(15, 3, 2, 47), "vnop"},
		{special2(15, 3, 2, 43), "COP2 ??"},
		{special2(15, 3, 2, 68), "COP2 ??"},
		{special2(15, 3, 2, 127), "COP2 ??"},
		{transfer(1, 2, 1, true), "qmfc2.i\tv0, vf01"},
		{transfer(1, 2, 1, false), "qmfc2\tv0, vf01"},
		{transfer(2, 2, 20, false), "cfc2\tv0, R"},
		{transfer(6, 2, 29, true), "ctc2.i\tv0, VPU-STAT"},
		{transfer(5, 2, 31, false), "qmtc2\tv0, vf31"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(DisassembleWord(c.word, 0, false), c.text) << std::hex << c.word;

	// Groups with no instruction; the branches.
	for (uint32_t group : {0u, 3u, 4u, 7u, 9u, 12u, 15u})
		EXPECT_EQ(DisassembleWord((18u << 26) | (group << 21), 0, false), "COP2 ??") << group;
	// The rt field selects the condition: 1 is bc2t and 2, on the next line, is bc2fl. The target
	// is 0x1000 + 4 + 4 = 0x1008.
	EXPECT_EQ(DisassembleWord((18u << 26) | (8u << 21) | (1u << 16) | 1, 0x1000, false), "bc2t\t->$0x00001008");
	EXPECT_EQ(DisassembleWord((18u << 26) | (8u << 21) | (2u << 16) | 0xFFFF, 0x1000, false), "bc2fl\t->$0x00001000");
}

// Covers three things: the placeholder texts of unassigned encodings, the append behaviour and
// global state of R5900Disassemble, and formatted text of great length.
TEST(R5900Disassembler, FallbacksAndAppending)
{
	using R5900Test::I;
	using R5900Test::R;
	struct Case
	{
		uint32_t word;
		const char* text;
	};
	const Case cases[] = {
		{I(19, 0, 0, 0), "?????"}, // primary 19
		{R(0, 0, 0, 0, 0, 1), "?????"}, // SPECIAL 1
		{I(1, 0, 4, 0), "?????"}, // REGIMM 4
		{R(28, 0, 0, 0, 0, 2), "MMI ??"},
		{R(28, 0, 0, 0, 11, 8), "MMI ??"}, // MMI0 11
		{R(16, 1, 0, 0, 0, 0), "COP0 ??"},
		{R(16, 16, 0, 0, 0, 3), "COP0 ??"},
		{R(17, 8, 4, 0, 0, 0), "FPU ??"}, // BC1 row 4
		{R(17, 20, 0, 0, 0, 33), "FPU ??"}, // W, funct other than 32
		{R(17, 16, 0, 0, 0, 8), "FPU ??"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(DisassembleWord(c.word, 0, false), c.text) << std::hex << c.word;

	// Text is appended; the state is the last call's.
	std::string text = "> ";
	R5900::R5900Disassemble(text, 0, 0, false);
	R5900::R5900Disassemble(text, I(9, 0, 2, 5), 0x40, true);
	// No separator is put between two instructions; a caller that wants line breaks has to add
	// them.
	EXPECT_EQ(text, "> nopli\tv0, 0x5");
	// Both values differ from those of the first call, which passed address 0 and false, so stale
	// state would show.
	EXPECT_EQ(R5900::disasmPc, 0x40u);
	EXPECT_TRUE(R5900::disasmSimplify);

	// A text longer than the stack buffer is appended whole.
	std::string long_text;
	// With the two brackets the result has 302 characters. The length has to stay above the
	// formatter's stack buffer for this check to reach the long path.
	const std::string name(300, 'n');
	R5900::DisasmAppendFormat(long_text, "<%s>", name.c_str());
	EXPECT_EQ(long_text, "<" + name + ">");
}

// Visits 64 * 32 * 32 * 64 * 4 = 16,777,216 words and looks each one up without printing it.
// Unassigned encodings count too: they must resolve to a fallback row that has a printer.
TEST(R5900Disassembler, EveryEncodingHasAPrinter)
{
	// Every primary, SPECIAL, REGIMM, MMI, COP0 and COP1 selector value with the sub-fields that
	// select the next table.
	for (uint32_t op = 0; op < 64; op++)
		for (uint32_t rs = 0; rs < 32; rs++)
			for (uint32_t rt = 0; rt < 32; rt++)
				for (uint32_t low = 0; low < 64; low++)
					for (uint32_t sa : {0u, 1u, 11u, 31u})
					{
						// Bits 11 to 15 stay zero, and sa is sampled at four values rather than
						// run through all 32.
						const uint32_t word = (op << 26) | (rs << 21) | (rt << 16) | (sa << 6) | low;
						if (!R5900::LookupOpcode(word).disassemble)
						{
							// FAIL returns from the test, so one gap in a table gives a single
							// message instead of a flood of them.
							FAIL() << "no printer for " << std::hex << word;
						}
					}
}
