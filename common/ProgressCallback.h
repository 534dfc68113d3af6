// ProgressCallback: the sink a long operation reports its progress and messages to, and asks
// whether it should stop.
#pragma once

#include <cstdint>
#include <memory>

class ProgressCallback
{
public:
	virtual ~ProgressCallback();

	virtual void PushState() = 0;
	virtual void PopState() = 0;

	virtual bool IsCancelled() const = 0;
	virtual bool IsCancellable() const = 0;
	virtual void SetCancellable(bool cancellable) = 0;

	virtual void SetTitle(const char* title) = 0;
	virtual void SetStatusText(const char* text) = 0;
	// A watching implementation also resets its value to 0.
	virtual void SetProgressRange(uint32_t range) = 0;
	virtual void SetProgressValue(uint32_t value) = 0;
	virtual void IncrementProgressValue() = 0;
	// Tells a watcher that the display may be redrawn; nobody here acts on it.
	virtual void SetProgressNotify() = 0;

	virtual void DisplayError(const char* message) = 0;
	virtual void DisplayWarning(const char* message) = 0;
	virtual void DisplayInformation(const char* message) = 0;
	virtual void DisplayDebugMessage(const char* message) = 0;

	virtual void ModalError(const char* message) = 0;
	// True: go on.
	virtual bool ModalConfirmation(const char* message) = 0;
	virtual void ModalInformation(const char* message) = 0;

	// A new callback that ignores progress, never cancels and logs every message.
	static std::unique_ptr<ProgressCallback> CreateNullProgressCallback();
};
