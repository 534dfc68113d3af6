/* A second translation unit: the shared header again and a struct of the same name as one in the
   first file but another body. */
#include "shared.h"

struct config {
	char mode;
	int flags;
	int depth;
};

struct config other_config;
static point_t other_origin;

int other_sum(point_t *points, int count)
{
	int sum = other_origin.x;
	int index;
	for (index = 0; index < count; index++)
		sum += points[index].x + points[index].y + other_config.depth;
	return sum;
}
