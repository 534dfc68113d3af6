/* Types and scopes of many kinds, for the .mdebug importer's tests. */
#include "shared.h"

struct list_node {
	int value;
	struct list_node *next;
	unsigned int flags : 3;
	int mode : 5;
	unsigned int wide : 17;
	char name[12];
};

typedef struct list_node node_t;

union number {
	int i;
	float f;
	unsigned char bytes[4];
};

enum colour { RED, GREEN = 5, BLUE };

typedef enum colour colour_t;

struct config {
	int width;
	int height;
};

typedef int (*operation_t)(int, int);

struct matrix {
	float cells[3][4];
	double scale;
	short rows;
	signed char sign;
	unsigned short columns;
	long long total;
	unsigned long long mask;
};

int global_counter = 3;
static double static_scale = 1.5;
float global_ratio;
operation_t global_operation;
node_t global_nodes[4];
union number global_number;
colour_t global_colour = BLUE;
struct config global_config;
struct matrix global_matrix;
point_t main_points[2];

static int add(int a, int b)
{
	return a + b;
}

/* Adds up the low three bits of the values; a step above limit counts as 1. With main's list the
   steps are 0, 1, 2 and 0 and limit is 3, so the first call returns 3 + 1 = 4. */
static int accumulate(node_t *head, int limit)
{
	int total = 0;
	static int calls;
	calls++;
	while (head) {
		int value = head->value;
		{
			short step = (short)(value & 7);
			if (step > limit) {
				char clamp = 1;
				step = clamp;
			}
			total += step;
		}
		head = head->next;
	}
	return total + calls;
}

/* The loop body comes from step.inc, so the function's code spans two source files. Nothing else
   here changes step or total once the loop runs. */
int stepped(int step)
{
	int total = 0;
	while (step > 0) {
#include "step.inc"
	}
	return total;
}

int main(void)
{
	int i;
	global_operation = add;
	for (i = 0; i < 3; i++) {
		global_nodes[i].value = i;
		/* The last round links node 2 to node 3, whose next is null because globals start zeroed;
		   that ends the list. */
		global_nodes[i].next = &global_nodes[i + 1];
		global_nodes[i].flags = (unsigned int)i;
	}
	global_number.f = global_ratio;
	global_matrix.scale = static_scale;
	global_matrix.cells[1][2] = global_ratio;
	main_points[0].x = global_config.width;
	return accumulate(global_nodes, global_operation(1, 2)) + stepped(3) + other_sum(main_points, 2) + (int)global_colour;
}
