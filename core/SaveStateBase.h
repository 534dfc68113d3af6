// SaveStateBase: the save-state serialiser over a memory buffer. Saving writes blocks at the
// current offset, growing the buffer; loading reads them back in the same order. A failed read
// (the buffer ran out, a tag did not match) sets the error flag, after which every further read
// yields zeros and every further tag check fails, so the first failure is the one reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class memSavingState;
class memLoadingState;

class SaveStateBase
{
public:
	static constexpr size_t TAG_SIZE = 32;
	// The version written into every archive and handed to every serialiser.
	static constexpr uint32_t VERSION = 0x9A590000;

	// A saving state appending to `buffer`.
	static SaveStateBase ForSaving(std::vector<uint8_t>& buffer) { return SaveStateBase(buffer, true, VERSION); }
	// A loading state reading `buffer` from its start.
	static SaveStateBase ForLoading(std::vector<uint8_t>& buffer) { return SaveStateBase(buffer, false, VERSION); }

	virtual ~SaveStateBase() = default;

	bool IsSaving() const { return m_saving; }
	bool IsLoading() const { return !m_saving; }
	bool HasError() const { return m_error; }
	bool IsOkay() const { return !m_error; }
	size_t GetPosition() const { return static_cast<size_t>(m_offset); }
	uint32_t GetVersion() const { return m_version; }
	std::vector<uint8_t>& GetBuffer() const { return m_buffer; }

	// Copies `size` bytes into the state (saving) or out of it (loading) and advances the offset.
	// Loading past the end puts the state in error; a state in error fills `data` with zeros.
	// False once the state is in error. The error sticks, so a section may freeze its fields one
	// after the other and check IsOkay() once at its end (its own result is [[nodiscard]]).
	virtual bool FreezeMem(void* data, size_t size);

	// Writes, or reads and checks, the 32-byte section tag; false when the stream failed or the
	// tag does not match.
	[[nodiscard]] bool FreezeTag(const char* name);

	template <typename T>
	bool Freeze(T& value)
	{
		return FreezeMem(&value, sizeof(value));
	}

	// Makes room for a block of `size` bytes at the offset without advancing it (saving), or checks
	// that the buffer holds one (loading). The caller fills or reads GetBlockPtr() and calls
	// CommitBlock().
	void PrepBlock(size_t size);
	uint8_t* GetBlockPtr() { return m_buffer.data() + m_offset; }
	void CommitBlock(size_t size) { m_offset += static_cast<int32_t>(size); }

	// Marks the state as failed (a section found its contents unusable).
	void SetError() { m_error = true; }

	// The firmware block and the internal structures (the VM's own block, registers, timing and
	// every subsystem's small state). Defined with the save-state archive, above every unit.
	[[nodiscard]] bool FreezeBios();
	[[nodiscard]] bool FreezeInternals(class Error* error = nullptr);

protected:
	SaveStateBase(std::vector<uint8_t>& buffer, bool saving, uint32_t version)
		: m_buffer(buffer)
		, m_version(version)
		, m_saving(saving)
	{
	}

private:
	std::vector<uint8_t>& m_buffer;
	uint32_t m_version;
	int32_t m_offset = 0;
	bool m_error = false;
	bool m_saving;
};

// Saves into a growable buffer.
class memSavingState final : public SaveStateBase
{
public:
	explicit memSavingState(std::vector<uint8_t>& buffer, uint32_t version = VERSION)
		: SaveStateBase(buffer, true, version)
	{
	}
};

// Loads from a buffer.
class memLoadingState final : public SaveStateBase
{
public:
	explicit memLoadingState(std::vector<uint8_t>& buffer, uint32_t version = VERSION)
		: SaveStateBase(buffer, false, version)
	{
	}
};
