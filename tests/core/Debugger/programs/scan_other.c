/* A second file: a while loop, an early return and a do-while. */
int sum_range(int from, int to)
{
	int sum = 0;
	while (from <= to) {
		sum += from;
		from++;
	}
	return sum;
}

int classify(int value)
{
	if (value < 0)
		return -1;
	if (value == 0)
		return 0;
	if (value < 100)
		return 1;
	return 2;
}

void fill(int *out, int count, int seed)
{
	int i = 0;
	if (count <= 0)
		return;
	do {
		seed = seed * 1103515245 + 12345;
		out[i] = (seed >> 16) & 0x7FFF;
	} while (++i < count);
}
