/* Functions, globals of several sizes, a static table, a hidden and a protected symbol, a data
   object of size 0 and a compiler marker label. */
int counter = 3;
static int table[4] = {1, 2, 3, 4};
char buffer[64];
__attribute__((visibility("hidden"))) int hidden_value = 5;
__attribute__((visibility("protected"))) int protected_value = 6;

int helper_add(int a, int b);

__asm__(".data\n"
	".globl zero_sized\n"
	".type zero_sized, @object\n"
	".size zero_sized, 0\n"
	"zero_sized:\n"
	".text\n"
	"gcc2_compiled.:\n");

static int scale(int x)
{
	return x * 2 + table[x & 3];
}

int main(void)
{
	counter = helper_add(scale(counter), hidden_value + protected_value);
	buffer[0] = (char)counter;
	return 0;
}
