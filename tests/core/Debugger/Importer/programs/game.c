/* A small game for the symbol importer's tests: global functions and variables, a static helper and
   an assembler label, so that both the .mdebug and the .symtab section have something to give. */
int game_score = 7;
float game_speed;

static int game_helper(int value)
{
	return value * 3 + game_score;
}

int game_update(int frames)
{
	int total = 0;
	int index;
	for (index = 0; index < frames; index++)
		total += game_helper(index);
	return total;
}

int main(void)
{
	__asm__ volatile(".globl game_marker\ngame_marker:\n nop\n");
	game_speed = 1.5f;
	return game_update(4);
}
