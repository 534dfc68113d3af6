// gsrunner entry point.
#include <cstdio>

int main(int argc, char* argv[])
{
	std::fprintf(stderr, "KORVU GS Runner Version %s\n", GSR_VERSION);
	std::fprintf(stderr, "https://gsrunner.invalid/\n\n");
	return 1;
}
