// SaveStateBase: the save-state serialiser over a memory buffer. Saving appends blocks to the
// buffer; loading reads them back in the same order. A failed read (the buffer ran out, a tag did
// not match) sets the error flag, after which every further block is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SaveStateBase
{
public:
	static constexpr size_t TAG_SIZE = 32;

	// A saving state appending to `buffer`.
	static SaveStateBase ForSaving(std::vector<uint8_t>& buffer) { return SaveStateBase(buffer, true); }
	// A loading state reading `buffer` from its start.
	static SaveStateBase ForLoading(std::vector<uint8_t>& buffer) { return SaveStateBase(buffer, false); }

	virtual ~SaveStateBase() = default;

	bool IsSaving() const { return m_saving; }
	bool IsLoading() const { return !m_saving; }
	bool HasError() const { return m_error; }
	bool IsOkay() const { return !m_error; }
	size_t GetPosition() const { return m_position; }

	// Copies `size` bytes into the state (saving) or out of it (loading). False once the state is
	// in error; a read past the end puts it in error and leaves `data` unchanged.
	virtual bool FreezeMem(void* data, size_t size);

	// Writes, or reads and checks, the 32-byte section tag; false when the stream failed or the
	// tag does not match.
	bool FreezeTag(const char* name);

	template <typename T>
	bool Freeze(T& value)
	{
		return FreezeMem(&value, sizeof(value));
	}

	// Marks the state as failed (a section found its contents unusable).
	void SetError() { m_error = true; }

private:
	SaveStateBase(std::vector<uint8_t>& buffer, bool saving)
		: m_buffer(buffer)
		, m_saving(saving)
	{
	}

	std::vector<uint8_t>& m_buffer;
	size_t m_position = 0;
	bool m_saving;
	bool m_error = false;
};
