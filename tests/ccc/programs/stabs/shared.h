/* A type both translation units see. */
struct shared_point {
	int x;
	int y;
	unsigned char tag;
};

typedef struct shared_point point_t;

int other_sum(point_t *points, int count);
