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
