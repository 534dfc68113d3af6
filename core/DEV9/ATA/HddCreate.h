// Creation of an empty hard-disk image of a given size: all zero, sparse where the file system can
// punch holes, with progress reports, cancellation and an error flag. Runs on the caller's thread
// (a user interface starts it on a worker thread and overrides the reports).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class HddCreate
{
public:
	virtual ~HddCreate() = default;

	// Writes the image at m_filePath of m_neededSize bytes; m_errored tells how it ended.
	void Start();
	// Safe from any thread.
	void SetCanceled();

	std::string m_filePath;
	uint64_t m_neededSize = 0;
	// Set when the creation failed or was cancelled.
	std::atomic<bool> m_errored{false};

protected:
	// Hooks around a creation for a caller that shows progress; nothing to set up or tear down here.
	virtual void Init() { /* no progress display of its own */ }
	virtual void Cleanup() { /* no progress display of its own */ }
	virtual void SetFileProgress(uint64_t currentSize);
	virtual void SetError();

	// Off: the image is filled with zeros even where holes would do.
	bool m_allowSparse = true;

private:
	void WriteImage(const std::string& hddPath, uint64_t fileBytes, uint64_t zeroSizeBytes);
	void Fail();

	std::atomic<bool> m_canceled{false};
	int64_t m_lastUpdate = 0;
};
