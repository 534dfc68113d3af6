// The life of gsrunner's main thread: start-up, command line, window, CPU thread, message loop.
#pragma once

// Returns the process exit code: 0 after a run that booted and shut down, 1 for every start-up,
// command-line ("-help" and "-version" included) or boot failure.
int RunnerMain(int argc, char* argv[]);
