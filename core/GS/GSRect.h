// GSRect: an axis-aligned rectangle, left and top inclusive, right and bottom exclusive.
#pragma once

#include <cstdint>

template <typename T>
struct GSRectT
{
	T left = 0;
	T top = 0;
	T right = 0;
	T bottom = 0;

	constexpr T Width() const { return right - left; }
	constexpr T Height() const { return bottom - top; }
	constexpr bool IsEmpty() const { return !(left < right) || !(top < bottom); }
	constexpr bool operator==(const GSRectT& other) const = default;
};

using GSRect = GSRectT<int32_t>;
using GSRectF = GSRectT<float>;

// The common part of two rectangles (empty, possibly inverted, when they do not meet).
template <typename T>
constexpr GSRectT<T> Intersect(const GSRectT<T>& a, const GSRectT<T>& b)
{
	return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top, a.right < b.right ? a.right : b.right,
		a.bottom < b.bottom ? a.bottom : b.bottom};
}

// The smallest rectangle holding both.
template <typename T>
constexpr GSRectT<T> Union(const GSRectT<T>& a, const GSRectT<T>& b)
{
	return {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top, a.right > b.right ? a.right : b.right,
		a.bottom > b.bottom ? a.bottom : b.bottom};
}

// Whether the two share at least one pixel.
template <typename T>
constexpr bool Intersects(const GSRectT<T>& a, const GSRectT<T>& b)
{
	return !Intersect(a, b).IsEmpty();
}

// Whether `inner` lies wholly inside `outer`.
template <typename T>
constexpr bool Contains(const GSRectT<T>& outer, const GSRectT<T>& inner)
{
	return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
		   inner.bottom <= outer.bottom;
}

// All four edges zero: the "no rectangle" value.
template <typename T>
constexpr bool IsZero(const GSRectT<T>& r)
{
	return r == GSRectT<T>{};
}
