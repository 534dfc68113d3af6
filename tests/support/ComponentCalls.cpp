/*
 * Puts a recorder in front of the product's VM components. Each call of the table passes through
 * Enter, which notes it and decides whether it fails, before the component runs. Log switches the
 * recorder on for its own thread and reads the list back; all logs share the one recorder, so a
 * second log would wipe the first one's entries.
 */
#include "tests/support/ComponentCalls.h"

#include "core/VM/VMDirectComponents.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace
{
	struct Recorder
	{
		std::mutex mutex;
		std::atomic<bool> active{false};
		// Guarded by mutex, as are both lists; only active is read without it.
		std::thread::id thread;
		std::vector<std::string> calls;
		std::vector<std::string> failing;
	};

	Recorder& TheRecorder()
	{
		static Recorder recorder;
		return recorder;
	}

	// Notes the call; true when the test asked it to fail.
	bool Enter(const char* name)
	{
		Recorder& r = TheRecorder();
		// Without a log, calls pass here without taking the mutex.
		if (!r.active.load(std::memory_order_acquire))
			return false;
		std::unique_lock lock(r.mutex);
		// Checked again under the mutex, as the log may have gone since the first look.
		if (!r.active.load(std::memory_order_relaxed) || r.thread != std::this_thread::get_id())
			return false;
		r.calls.emplace_back(name);
		const auto it = std::find(r.failing.begin(), r.failing.end(), name);
		if (it == r.failing.end())
			return false;
		// Spends one request: a name queued twice fails its next two calls. The lock ends with
		// this function, so a component may call others of the table, which are then listed after
		// it.
		r.failing.erase(it);
		return true;
	}

	bool IsIn(const std::string& name, std::initializer_list<std::string_view> names)
	{
		return std::find(names.begin(), names.end(), name) != names.end();
	}
} // namespace

namespace
{
	// The components the test programs' VMs drive: the product's own, each call noted first.
	class RecordingComponents final : public VMDirectComponents
	{
	public:
#define GSR_CALL_RESULT(method, result, params, args, name, failure) \
	result method params override \
	{ \
		if (Enter(name)) \
			return failure; \
		return VMDirectComponents::method args; \
	}
// Enter's answer is dropped: a call without a result still reaches its component, though a failure
// queued for it is spent.
#define GSR_CALL_VOID(method, params, args, name) \
	void method params override \
	{ \
		Enter(name); \
		VMDirectComponents::method args; \
	}
#include "tests/support/ComponentCallTable.h"
#undef GSR_CALL_RESULT
#undef GSR_CALL_VOID
	};
} // namespace

VMComponents& Host::GetVMComponents()
{
	static RecordingComponents s_components;
	return s_components;
}

TestComponentCalls::Log::Log()
{
	Recorder& r = TheRecorder();
	std::unique_lock lock(r.mutex);
	r.calls.clear();
	r.failing.clear();
	r.thread = std::this_thread::get_id();
	r.active.store(true, std::memory_order_release);
}

TestComponentCalls::Log::~Log()
{
	Recorder& r = TheRecorder();
	std::unique_lock lock(r.mutex);
	r.active.store(false, std::memory_order_release);
	r.calls.clear();
	r.failing.clear();
}

std::vector<std::string> TestComponentCalls::Log::Calls() const
{
	Recorder& r = TheRecorder();
	std::unique_lock lock(r.mutex);
	return r.calls;
}

bool TestComponentCalls::Log::Called(std::string_view name) const
{
	return Count(name) != 0;
}

size_t TestComponentCalls::Log::Count(std::string_view name) const
{
	// Works on a copy, as the other queries do, so the mutex is not held while searching.
	const std::vector<std::string> calls = Calls();
	return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

std::vector<std::string> TestComponentCalls::Log::After(
	std::string_view after, std::initializer_list<std::string_view> names) const
{
	const std::vector<std::string> calls = Calls();
	std::vector<std::string> out;
	auto it = std::find(calls.begin(), calls.end(), after);
	if (it == calls.end())
		return out;
	// Starts past the first match; later calls of the same name are kept if `names` holds it.
	for (++it; it != calls.end(); ++it)
	{
		if (IsIn(*it, names))
			out.push_back(*it);
	}
	return out;
}

std::vector<std::string> TestComponentCalls::Log::FirstAfter(
	std::string_view after, std::initializer_list<std::string_view> names) const
{
	std::vector<std::string> out;
	for (std::string& call : After(after, names))
	{
		// With A, B, A from After, this keeps A, B.
		if (std::find(out.begin(), out.end(), call) == out.end())
			out.push_back(std::move(call));
	}
	return out;
}

std::vector<std::string> TestComponentCalls::Log::Only(std::initializer_list<std::string_view> names) const
{
	std::vector<std::string> out;
	for (const std::string& call : Calls())
	{
		if (IsIn(call, names))
			out.push_back(call);
	}
	return out;
}

void TestComponentCalls::Log::Clear()
{
	Recorder& r = TheRecorder();
	std::unique_lock lock(r.mutex);
	// Recording goes on, and failures not yet spent stay queued.
	r.calls.clear();
}

void TestComponentCalls::Log::FailNext(std::string_view name)
{
	Recorder& r = TheRecorder();
	std::unique_lock lock(r.mutex);
	r.failing.emplace_back(name);
}

void TestComponentCalls::Log::Note(std::string name)
{
	Recorder& r = TheRecorder();
	std::unique_lock lock(r.mutex);
	// Added whichever thread calls, unlike component calls.
	r.calls.push_back(std::move(name));
}
