/* Functions of several shapes for the function scanner: straight code, loops, if and else chains,
   a switch, recursion, calls across files and a loop that never returns. */
int total;
int values[16];

int sum_range(int from, int to);
int classify(int value);
void fill(int *out, int count, int seed);

static int square(int x)
{
	return x * x;
}

static int factorial(int n)
{
	if (n <= 1)
		return 1;
	return n * factorial(n - 1);
}

static int pick(int selector)
{
	switch (selector) {
	case 0:
		return 10;
	case 1:
		return 22;
	case 2:
		return 35;
	case 3:
		return 47;
	case 4:
		return 51;
	case 5:
		return 68;
	default:
		return -1;
	}
}

static int nested(int a, int b)
{
	int result = 0;
	for (int i = 0; i < a; i++) {
		for (int j = 0; j < b; j++) {
			if ((i + j) & 1)
				result += i;
			else if (j > 3)
				result -= j;
			else
				result ^= i * j;
		}
	}
	return result;
}

void idle_forever(void)
{
	for (;;)
		total++;
}

int main(void)
{
	fill(values, 16, 7);
	total = sum_range(1, 10) + square(total) + factorial(5) + pick(total & 7) + nested(3, 6);
	for (int i = 0; i < 16; i++)
		total += classify(values[i]);
	if (total == 12345)
		idle_forever();
	return total;
}
