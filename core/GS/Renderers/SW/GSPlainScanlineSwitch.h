// GSPlainScanlineSwitch: a debugging switch that makes chosen scanline keys be drawn by the plain
// scanline function instead of generated code. The keys live in a text file, one per line:
// "<key in hex> <Y|N> <selector text>". Every key asked for that is not listed yet is added as "N"
// and the file is rewritten, so the file grows into the list of keys the process drew; a user edits
// "N" to "Y" for the keys to switch. The process-wide switch takes its file's path from the GS
// options' value of the environment variable "USE_C_DRAW_SCANLINE"; without it every answer is "no".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class GSPlainScanlineSwitch
{
public:
	explicit GSPlainScanlineSwitch(std::string path);

	GSPlainScanlineSwitch(const GSPlainScanlineSwitch&) = delete;
	GSPlainScanlineSwitch& operator=(const GSPlainScanlineSwitch&) = delete;

	// True when the key is marked "Y". The file is read while no key is known; an unknown key is
	// added as "N" and the file rewritten. Problems with the file are logged, never fatal.
	bool Query(uint64_t key);

	// The switch of the process, set up on first use from the GS options' "USE_C_DRAW_SCANLINE"
	// value; null when the variable was not set.
	static GSPlainScanlineSwitch* GetProcessSwitch();

private:
	void ReadFile();
	void WriteFile();

	std::mutex m_lock;
	std::string m_path;
	std::map<uint64_t, bool> m_keys;
};
