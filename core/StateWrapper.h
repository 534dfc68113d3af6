// StateWrapper: the serialiser of the components whose state varies in size (pads, multitap,
// SIO, USB devices). One object moves values in one direction over a byte stream and remembers the
// first short read or write, so the same sequence of calls serves saving and loading.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

class StateWrapper
{
public:
	enum class Mode : uint32_t
	{
		Read = 0,
		Write = 1,
	};

	class IStream
	{
	public:
		virtual ~IStream() = default;
		virtual uint32_t Read(void* buf, uint32_t count) = 0;
		virtual uint32_t Write(const void* buf, uint32_t count) = 0;
		virtual uint32_t GetPosition() = 0;
		virtual bool SeekAbsolute(uint32_t pos) = 0;
		virtual bool SeekRelative(int32_t count) = 0;
	};

	class ReadOnlyMemoryStream final : public IStream
	{
	public:
		ReadOnlyMemoryStream(const void* buf, uint32_t size);

		uint32_t Read(void* buf, uint32_t count) override;
		uint32_t Write(const void* buf, uint32_t count) override;
		uint32_t GetPosition() override { return m_pos; }
		bool SeekAbsolute(uint32_t pos) override;
		bool SeekRelative(int32_t count) override;

	private:
		const uint8_t* m_buf;
		uint32_t m_size;
		uint32_t m_pos = 0;
	};

	class VectorMemoryStream final : public IStream
	{
	public:
		VectorMemoryStream() = default;
		explicit VectorMemoryStream(uint32_t reserve) { m_buf.reserve(reserve); }

		uint32_t Read(void* buf, uint32_t count) override;
		uint32_t Write(const void* buf, uint32_t count) override;
		uint32_t GetPosition() override { return m_pos; }
		bool SeekAbsolute(uint32_t pos) override;
		bool SeekRelative(int32_t count) override;

		const std::vector<uint8_t>& GetBuffer() const { return m_buf; }

	private:
		std::vector<uint8_t> m_buf;
		uint32_t m_pos = 0;
	};

	StateWrapper(IStream* stream, Mode mode, uint32_t version);

	bool IsReading() const { return m_mode == Mode::Read; }
	bool IsWriting() const { return m_mode == Mode::Write; }
	Mode GetMode() const { return m_mode; }
	uint32_t GetVersion() const { return m_version; }
	bool HasError() const { return m_error; }
	IStream* GetStream() const { return m_stream; }

	void DoBytes(void* data, uint32_t length);

	template <typename T>
		requires std::is_trivially_copyable_v<T> && (!std::is_same_v<T, bool>)
	void Do(T* value)
	{
		DoBytes(value, sizeof(T));
	}

	void Do(bool* value) { DoBool(value); }
	void DoBool(bool* value);
	// Each byte as a one-byte value in turn.
	void Do(uint8_t (*pair)[2]);
	void Do(std::string* value) { DoString(value); }
	void DoString(std::string* value);

	// Writes the marker, or reads one and compares it; a mismatch is logged and returns false
	// without failing the wrapper.
	[[nodiscard]] bool DoMarker(const char* marker);

private:
	IStream* m_stream;
	Mode m_mode;
	uint32_t m_version;
	bool m_error = false;
};
