// The calls that the VM manager makes into its components, as the test programs' VMComponents sees
// them: test_host_vm gives the VM manager (Host::GetVMComponents) the product's components with a
// recorder in front of each call of ComponentCallTable.h, so a test can check the order of a boot's
// or a shut-down's steps, or make one component step fail.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace TestComponentCalls
{
	// Records the calls made on the thread that made it, in order, until it goes. One at a time.
	class Log
	{
	public:
		Log();
		~Log();
		Log(const Log&) = delete;
		Log& operator=(const Log&) = delete;

		std::vector<std::string> Calls() const;
		bool Called(std::string_view name) const;
		size_t Count(std::string_view name) const;
		// The calls after the first call of `after`, keeping only those in `names` (none when `after`
		// was not called).
		std::vector<std::string> After(std::string_view after, std::initializer_list<std::string_view> names) const;
		// As After, each name at its first call only (a step whose component calls others again later).
		std::vector<std::string> FirstAfter(std::string_view after, std::initializer_list<std::string_view> names) const;
		// The calls, keeping only those in `names`.
		std::vector<std::string> Only(std::initializer_list<std::string_view> names) const;
		void Clear();

		// The next call of `name` on this thread fails with its line's failure value, without reaching
		// the component. A failure not spent when the log goes is dropped.
		void FailNext(std::string_view name);
		// Adds an entry of the test's own (a stand-in's step, say) in its place among the calls.
		void Note(std::string name);
	};
} // namespace TestComponentCalls
