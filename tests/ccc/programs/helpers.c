/* A second translation unit: another file symbol, a local static of a function and bss data. */
static short history[8];
unsigned int calls;

int helper_add(int a, int b)
{
	static int last;
	history[calls & 7] = (short)a;
	calls++;
	last = a + b;
	return last;
}
