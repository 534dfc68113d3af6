// A small SVG rasteriser for the full-screen UI's icons: the root's size and view box, groups with
// transforms, paths (every command but arcs), rectangles, circles, ellipses, polygons, polylines;
// solid fills with fill, fill-opacity and opacity, both fill rules. Strokes, gradients, text, arcs,
// styles and references are not drawn (each skipped element kind is logged once per image).
// Coverage is exact along x and sampled on 16 lines per pixel row.

#include "core/ImGui/ImGuiFullscreen.h"

#include "common/Console.h"
#include "common/RGBA8Image.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
	struct Matrix
	{
		// x' = a x + c y + e, y' = b x + d y + f
		double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

		Matrix operator*(const Matrix& m) const // this after m
		{
			return Matrix{a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d,
				a * m.e + c * m.f + e, b * m.e + d * m.f + f};
		}
		void Apply(double x, double y, double* ox, double* oy) const
		{
			*ox = a * x + c * y + e;
			*oy = b * x + d * y + f;
		}
	};

	struct Element
	{
		std::string name;
		std::map<std::string, std::string> attributes;
		std::vector<Element> children;
	};

	// --- XML, as much as the icons need --------------------------------------------------------------

	class Parser
	{
	public:
		explicit Parser(std::string_view text) : m_text(text) {}

		bool ParseDocument(Element* root)
		{
			for (;;)
			{
				SkipMisc();
				if (m_pos >= m_text.size())
					return false;
				if (m_text[m_pos] == '<' && m_pos + 1 < m_text.size() && (std::isalpha(static_cast<unsigned char>(m_text[m_pos + 1])) || m_text[m_pos + 1] == '_'))
					return ParseElement(root, 0);
				return false;
			}
		}

	private:
		void SkipMisc()
		{
			for (;;)
			{
				while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
					m_pos++;
				if (StartsWith("<?"))
					SkipPast("?>");
				else if (StartsWith("<!--"))
					SkipPast("-->");
				else if (StartsWith("<!"))
					SkipPast(">");
				else
					return;
			}
		}

		bool StartsWith(std::string_view s) const { return m_text.substr(m_pos, s.size()) == s; }

		void SkipPast(std::string_view s)
		{
			const size_t p = m_text.find(s, m_pos);
			m_pos = (p == std::string_view::npos) ? m_text.size() : p + s.size();
		}

		std::string ParseName()
		{
			const size_t start = m_pos;
			while (m_pos < m_text.size() &&
				   (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || std::strchr("_-:.", m_text[m_pos])))
				m_pos++;
			return std::string(m_text.substr(start, m_pos - start));
		}

		bool ParseElement(Element* element, int depth)
		{
			if (depth > 64)
				return false;
			m_pos++; // '<'
			element->name = ParseName();
			for (;;)
			{
				while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
					m_pos++;
				if (m_pos >= m_text.size())
					return false;
				if (StartsWith("/>"))
				{
					m_pos += 2;
					return true;
				}
				if (m_text[m_pos] == '>')
				{
					m_pos++;
					break;
				}
				std::string name = ParseName();
				if (name.empty())
					return false;
				while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
					m_pos++;
				if (m_pos >= m_text.size() || m_text[m_pos] != '=')
					return false;
				m_pos++;
				while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
					m_pos++;
				if (m_pos >= m_text.size() || (m_text[m_pos] != '"' && m_text[m_pos] != '\''))
					return false;
				const char quote = m_text[m_pos++];
				const size_t end = m_text.find(quote, m_pos);
				if (end == std::string_view::npos)
					return false;
				element->attributes[name] = std::string(m_text.substr(m_pos, end - m_pos));
				m_pos = end + 1;
			}
			// Content: child elements; text, comments and CDATA are skipped.
			for (;;)
			{
				const size_t lt = m_text.find('<', m_pos);
				if (lt == std::string_view::npos)
					return false;
				m_pos = lt;
				if (StartsWith("</"))
				{
					SkipPast(">");
					return true;
				}
				if (StartsWith("<!--"))
				{
					SkipPast("-->");
					continue;
				}
				if (StartsWith("<![CDATA["))
				{
					SkipPast("]]>");
					continue;
				}
				if (StartsWith("<?") || StartsWith("<!"))
				{
					SkipPast(">");
					continue;
				}
				element->children.emplace_back();
				if (!ParseElement(&element->children.back(), depth + 1))
					return false;
			}
		}

		std::string_view m_text;
		size_t m_pos = 0;
	};

	// --- Attribute values -----------------------------------------------------------------------------

	class NumberReader
	{
	public:
		explicit NumberReader(std::string_view s) : m_s(s) {}

		void SkipSeparators()
		{
			while (m_pos < m_s.size() && (std::isspace(static_cast<unsigned char>(m_s[m_pos])) || m_s[m_pos] == ','))
				m_pos++;
		}

		bool Number(double* out)
		{
			SkipSeparators();
			if (m_pos >= m_s.size())
				return false;
			const std::string rest(m_s.substr(m_pos, std::min<size_t>(64, m_s.size() - m_pos)));
			char* end = nullptr;
			const double v = std::strtod(rest.c_str(), &end);
			if (end == rest.c_str())
				return false;
			m_pos += static_cast<size_t>(end - rest.c_str());
			*out = v;
			return std::isfinite(v);
		}

		// A path flag: one digit 0 or 1, with or without separators.
		bool Flag(double* out)
		{
			SkipSeparators();
			if (m_pos >= m_s.size() || (m_s[m_pos] != '0' && m_s[m_pos] != '1'))
				return false;
			*out = m_s[m_pos++] == '1' ? 1.0 : 0.0;
			return true;
		}

		bool AtCommand()
		{
			SkipSeparators();
			return m_pos < m_s.size() && std::isalpha(static_cast<unsigned char>(m_s[m_pos])) && m_s[m_pos] != 'e' &&
				   m_s[m_pos] != 'E';
		}

		char Command() { return m_s[m_pos++]; }
		bool AtEnd()
		{
			SkipSeparators();
			return m_pos >= m_s.size();
		}

	private:
		std::string_view m_s;
		size_t m_pos = 0;
	};

	double Length(const std::map<std::string, std::string>& attributes, const char* name, double fallback)
	{
		const auto it = attributes.find(name);
		if (it == attributes.end())
			return fallback;
		char* end = nullptr;
		const double v = std::strtod(it->second.c_str(), &end);
		return (end == it->second.c_str() || !std::isfinite(v)) ? fallback : v;
	}

	bool ParseTransform(std::string_view s, Matrix* out)
	{
		Matrix m;
		size_t pos = 0;
		while (pos < s.size())
		{
			while (pos < s.size() && (std::isspace(static_cast<unsigned char>(s[pos])) || s[pos] == ','))
				pos++;
			if (pos >= s.size())
				break;
			const size_t open = s.find('(', pos);
			const size_t close = s.find(')', pos);
			if (open == std::string_view::npos || close == std::string_view::npos || close < open)
				return false;
			std::string name(s.substr(pos, open - pos));
			while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
				name.pop_back();
			NumberReader reader(s.substr(open + 1, close - open - 1));
			std::vector<double> args;
			double v;
			while (reader.Number(&v))
				args.push_back(v);
			Matrix t;
			if (name == "matrix" && args.size() == 6)
				t = Matrix{args[0], args[1], args[2], args[3], args[4], args[5]};
			else if (name == "translate" && !args.empty())
				t = Matrix{1, 0, 0, 1, args[0], args.size() > 1 ? args[1] : 0.0};
			else if (name == "scale" && !args.empty())
				t = Matrix{args[0], 0, 0, args.size() > 1 ? args[1] : args[0], 0, 0};
			else if (name == "rotate" && !args.empty())
			{
				const double r = args[0] * M_PI / 180.0;
				const Matrix rot{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
				if (args.size() >= 3)
					t = Matrix{1, 0, 0, 1, args[1], args[2]} * rot * Matrix{1, 0, 0, 1, -args[1], -args[2]};
				else
					t = rot;
			}
			else if (name == "skewX" && !args.empty())
				t = Matrix{1, 0, std::tan(args[0] * M_PI / 180.0), 1, 0, 0};
			else if (name == "skewY" && !args.empty())
				t = Matrix{1, std::tan(args[0] * M_PI / 180.0), 0, 1, 0, 0};
			else
				return false;
			m = m * t;
			pos = close + 1;
		}
		*out = m;
		return true;
	}

	// RGB of a colour value (alpha separately); false for "none" and what is not understood.
	bool ParseColour(std::string_view s, std::array<double, 3>* rgb)
	{
		while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
			s.remove_prefix(1);
		while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
			s.remove_suffix(1);
		if (s.empty() || s == "none" || s == "transparent")
			return false;
		auto hex = [](char ch) -> int {
			if (ch >= '0' && ch <= '9')
				return ch - '0';
			if (ch >= 'a' && ch <= 'f')
				return ch - 'a' + 10;
			if (ch >= 'A' && ch <= 'F')
				return ch - 'A' + 10;
			return -1;
		};
		if (s[0] == '#')
		{
			if (s.size() == 4)
			{
				for (int i = 0; i < 3; i++)
				{
					const int v = hex(s[static_cast<size_t>(1 + i)]);
					if (v < 0)
						return false;
					(*rgb)[static_cast<size_t>(i)] = (v * 17) / 255.0;
				}
				return true;
			}
			if (s.size() == 7)
			{
				for (int i = 0; i < 3; i++)
				{
					const int hi = hex(s[static_cast<size_t>(1 + 2 * i)]), lo = hex(s[static_cast<size_t>(2 + 2 * i)]);
					if (hi < 0 || lo < 0)
						return false;
					(*rgb)[static_cast<size_t>(i)] = (hi * 16 + lo) / 255.0;
				}
				return true;
			}
			return false;
		}
		if (s.substr(0, 4) == "rgb(" && s.back() == ')')
		{
			NumberReader reader(s.substr(4, s.size() - 5));
			for (int i = 0; i < 3; i++)
			{
				double v;
				if (!reader.Number(&v))
					return false;
				(*rgb)[static_cast<size_t>(i)] = std::clamp(v, 0.0, 255.0) / 255.0;
			}
			return true;
		}
		static const std::map<std::string_view, uint32_t> names = {{"black", 0x000000}, {"white", 0xFFFFFF},
			{"red", 0xFF0000}, {"lime", 0x00FF00}, {"green", 0x008000}, {"blue", 0x0000FF}, {"yellow", 0xFFFF00},
			{"cyan", 0x00FFFF}, {"magenta", 0xFF00FF}, {"gray", 0x808080}, {"grey", 0x808080}, {"orange", 0xFFA500},
			{"silver", 0xC0C0C0}};
		const auto it = names.find(s);
		if (it == names.end())
			return false;
		*rgb = {((it->second >> 16) & 0xFF) / 255.0, ((it->second >> 8) & 0xFF) / 255.0, (it->second & 0xFF) / 255.0};
		return true;
	}

	// --- Drawing ---------------------------------------------------------------------------------------

	struct Style
	{
		bool fill_none = false;
		std::array<double, 3> fill{0.0, 0.0, 0.0};
		double fill_opacity = 1.0;
		double opacity = 1.0; // product of the ancestors' and the element's
		bool even_odd = false;
	};

	struct Edge
	{
		double x0, y0, x1, y1;
		int dir;
	};

	class Canvas
	{
	public:
		Canvas(uint32_t w, uint32_t h) : m_w(w), m_h(h), m_pixels(static_cast<size_t>(w) * h * 4, 0.0f) {}

		// Fills the closed polygons with a colour (straight RGB) at alpha.
		void Fill(const std::vector<std::vector<std::pair<double, double>>>& polygons, const std::array<double, 3>& rgb,
			double alpha, bool even_odd)
		{
			std::vector<Edge> edges;
			for (const auto& poly : polygons)
			{
				for (size_t i = 0; i < poly.size(); i++)
				{
					const auto& p0 = poly[i];
					const auto& p1 = poly[(i + 1) % poly.size()];
					if (p0.second == p1.second)
						continue;
					if (p0.second < p1.second)
						edges.push_back(Edge{p0.first, p0.second, p1.first, p1.second, 1});
					else
						edges.push_back(Edge{p1.first, p1.second, p0.first, p0.second, -1});
				}
			}
			if (edges.empty() || alpha <= 0.0)
				return;

			constexpr int SUB = 16;
			std::vector<float> coverage(m_w + 2);
			std::vector<std::pair<double, int>> crossings;
			for (uint32_t y = 0; y < m_h; y++)
			{
				std::fill(coverage.begin(), coverage.end(), 0.0f);
				bool any = false;
				for (int s = 0; s < SUB; s++)
				{
					const double sy = y + (s + 0.5) / SUB;
					crossings.clear();
					for (const Edge& e : edges)
					{
						if (sy < e.y0 || sy >= e.y1)
							continue;
						const double t = (sy - e.y0) / (e.y1 - e.y0);
						crossings.emplace_back(e.x0 + t * (e.x1 - e.x0), e.dir);
					}
					if (crossings.empty())
						continue;
					std::sort(crossings.begin(), crossings.end());
					int winding = 0;
					for (size_t i = 0; i + 1 < crossings.size(); i++)
					{
						winding += crossings[i].second;
						const bool inside = even_odd ? (winding & 1) != 0 : winding != 0;
						if (!inside)
							continue;
						AddSpan(coverage, crossings[i].first, crossings[i + 1].first, 1.0f / SUB);
						any = true;
					}
				}
				if (!any)
					continue;
				for (uint32_t x = 0; x < m_w; x++)
				{
					const float c = std::min(coverage[x], 1.0f);
					if (c <= 0.0f)
						continue;
					const float a = static_cast<float>(alpha) * c;
					float* const px = &m_pixels[(static_cast<size_t>(y) * m_w + x) * 4];
					for (int k = 0; k < 3; k++)
						px[k] = static_cast<float>(rgb[static_cast<size_t>(k)]) * a + px[k] * (1.0f - a);
					px[3] = a + px[3] * (1.0f - a);
				}
			}
		}

		RGBA8Image ToImage() const
		{
			std::vector<uint32_t> out(static_cast<size_t>(m_w) * m_h);
			for (size_t i = 0; i < out.size(); i++)
			{
				const float* px = &m_pixels[i * 4];
				const float a = std::clamp(px[3], 0.0f, 1.0f);
				uint32_t v = 0;
				if (a > 0.0f)
				{
					for (int k = 0; k < 3; k++)
					{
						const float c = std::clamp(px[k] / a, 0.0f, 1.0f);
						v |= static_cast<uint32_t>(std::lround(c * 255.0f)) << (8 * k);
					}
					v |= static_cast<uint32_t>(std::lround(a * 255.0f)) << 24;
				}
				out[i] = v;
			}
			return RGBA8Image(m_w, m_h, std::move(out));
		}

	private:
		void AddSpan(std::vector<float>& coverage, double x0, double x1, float weight)
		{
			x0 = std::clamp(x0, 0.0, static_cast<double>(m_w));
			x1 = std::clamp(x1, 0.0, static_cast<double>(m_w));
			if (x1 <= x0)
				return;
			const size_t first = static_cast<size_t>(x0);
			const size_t last = static_cast<size_t>(x1);
			if (first == last)
			{
				coverage[first] += static_cast<float>(x1 - x0) * weight;
				return;
			}
			coverage[first] += static_cast<float>(first + 1 - x0) * weight;
			for (size_t x = first + 1; x < last; x++)
				coverage[x] += weight;
			if (last < m_w)
				coverage[last] += static_cast<float>(x1 - last) * weight;
		}

		uint32_t m_w, m_h;
		std::vector<float> m_pixels; // premultiplied RGBA
	};

	using Polygon = std::vector<std::pair<double, double>>;

	class Renderer
	{
	public:
		Renderer(Canvas* canvas, std::string_view name) : m_canvas(canvas), m_name(name) {}

		void Draw(const Element& element, const Matrix& parent, const Style& parent_style)
		{
			Matrix m = parent;
			if (const auto it = element.attributes.find("transform"); it != element.attributes.end())
			{
				Matrix t;
				if (!ParseTransform(it->second, &t))
				{
					Skip("transform");
					return;
				}
				m = parent * t;
			}
			Style style = parent_style;
			ApplyStyle(element.attributes, &style);

			const std::string& n = element.name;
			if (n == "g" || n == "svg")
			{
				for (const Element& child : element.children)
					Draw(child, m, style);
			}
			else if (n == "path")
				FillShape(PathPolygons(element), m, style);
			else if (n == "rect")
				FillShape(RectPolygons(element.attributes), m, style);
			else if (n == "circle")
			{
				const double r = Length(element.attributes, "r", 0.0);
				FillShape(EllipsePolygons(Length(element.attributes, "cx", 0.0), Length(element.attributes, "cy", 0.0), r, r), m, style);
			}
			else if (n == "ellipse")
			{
				FillShape(EllipsePolygons(Length(element.attributes, "cx", 0.0), Length(element.attributes, "cy", 0.0),
							  Length(element.attributes, "rx", 0.0), Length(element.attributes, "ry", 0.0)),
					m, style);
			}
			else if (n == "polygon" || n == "polyline")
				FillShape(PointsPolygons(element.attributes), m, style);
			else if (n == "title" || n == "desc" || n == "metadata")
				return;
			else
				Skip(n);
		}

	private:
		void Skip(const std::string& what)
		{
			if (m_skipped.insert(what).second)
				Console::Warning("SVG '%.*s': '%s' is not drawn", static_cast<int>(m_name.size()), m_name.data(), what.c_str());
		}

		void ApplyStyle(const std::map<std::string, std::string>& attributes, Style* style)
		{
			if (const auto it = attributes.find("fill"); it != attributes.end())
			{
				std::array<double, 3> rgb;
				if (ParseColour(it->second, &rgb))
				{
					style->fill = rgb;
					style->fill_none = false;
				}
				else
				{
					if (it->second != "none")
						Skip("fill " + it->second);
					style->fill_none = true;
				}
			}
			if (attributes.count("fill-opacity"))
				style->fill_opacity = std::clamp(Length(attributes, "fill-opacity", 1.0), 0.0, 1.0);
			if (attributes.count("opacity"))
				style->opacity *= std::clamp(Length(attributes, "opacity", 1.0), 0.0, 1.0);
			if (const auto it = attributes.find("fill-rule"); it != attributes.end())
				style->even_odd = (it->second == "evenodd");
			if (attributes.count("stroke") && attributes.at("stroke") != "none")
				Skip("stroke");
			if (attributes.count("style"))
				Skip("style");
		}

		void FillShape(std::vector<Polygon> polygons, const Matrix& m, const Style& style)
		{
			if (style.fill_none || polygons.empty())
				return;
			for (Polygon& poly : polygons)
			{
				for (auto& p : poly)
					m.Apply(p.first, p.second, &p.first, &p.second);
			}
			m_canvas->Fill(polygons, style.fill, style.fill_opacity * style.opacity, style.even_odd);
		}

		static std::vector<Polygon> RectPolygons(const std::map<std::string, std::string>& a)
		{
			const double x = Length(a, "x", 0.0), y = Length(a, "y", 0.0);
			const double w = Length(a, "width", 0.0), h = Length(a, "height", 0.0);
			if (w <= 0.0 || h <= 0.0)
				return {};
			double rx = Length(a, "rx", -1.0), ry = Length(a, "ry", -1.0);
			if (rx < 0.0)
				rx = ry;
			if (ry < 0.0)
				ry = rx;
			rx = std::clamp(rx, 0.0, w * 0.5);
			ry = std::clamp(ry, 0.0, h * 0.5);
			if (rx <= 0.0 || ry <= 0.0)
				return {Polygon{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}};
			Polygon p;
			constexpr int STEPS = 16;
			const double centres[4][2] = {{x + w - rx, y + ry}, {x + w - rx, y + h - ry}, {x + rx, y + h - ry}, {x + rx, y + ry}};
			for (int corner = 0; corner < 4; corner++)
			{
				for (int i = 0; i <= STEPS; i++)
				{
					const double t = (corner - 1 + static_cast<double>(i) / STEPS) * M_PI * 0.5;
					p.emplace_back(centres[corner][0] + rx * std::cos(t), centres[corner][1] + ry * std::sin(t));
				}
			}
			return {p};
		}

		static std::vector<Polygon> EllipsePolygons(double cx, double cy, double rx, double ry)
		{
			if (rx <= 0.0 || ry <= 0.0)
				return {};
			Polygon p;
			constexpr int STEPS = 128;
			for (int i = 0; i < STEPS; i++)
			{
				const double t = 2.0 * M_PI * i / STEPS;
				p.emplace_back(cx + rx * std::cos(t), cy + ry * std::sin(t));
			}
			return {p};
		}

		static std::vector<Polygon> PointsPolygons(const std::map<std::string, std::string>& a)
		{
			const auto it = a.find("points");
			if (it == a.end())
				return {};
			NumberReader reader(it->second);
			Polygon p;
			double x, y;
			while (reader.Number(&x) && reader.Number(&y))
				p.emplace_back(x, y);
			if (p.size() < 3)
				return {};
			return {p};
		}

		std::vector<Polygon> PathPolygons(const Element& element)
		{
			const auto it = element.attributes.find("d");
			if (it == element.attributes.end())
				return {};
			std::vector<Polygon> out;
			Polygon current;
			NumberReader r(it->second);
			double cx = 0, cy = 0, sx = 0, sy = 0; // current point, subpath start
			double lcx = 0, lcy = 0; // last control point
			char last = 0;
			char cmd = 0;
			auto flush = [&] {
				if (current.size() >= 2)
					out.push_back(std::move(current));
				current.clear();
			};
			auto cubic = [&](double x1, double y1, double x2, double y2, double x, double y) {
				constexpr int STEPS = 24;
				for (int i = 1; i <= STEPS; i++)
				{
					const double t = static_cast<double>(i) / STEPS, u = 1.0 - t;
					current.emplace_back(u * u * u * cx + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x,
						u * u * u * cy + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y);
				}
			};
			while (!r.AtEnd())
			{
				if (r.AtCommand())
					cmd = r.Command();
				else if (cmd == 0)
					return out;
				const bool rel = std::islower(static_cast<unsigned char>(cmd)) != 0;
				const double ox = rel ? cx : 0.0, oy = rel ? cy : 0.0;
				double v[7];
				auto read = [&](int n) {
					for (int i = 0; i < n; i++)
					{
						if (!r.Number(&v[i]))
							return false;
					}
					return true;
				};
				switch (std::toupper(static_cast<unsigned char>(cmd)))
				{
					case 'M':
						if (!read(2))
							return out;
						flush();
						cx = sx = v[0] + ox;
						cy = sy = v[1] + oy;
						current.emplace_back(cx, cy);
						cmd = rel ? 'l' : 'L'; // further pairs are lines
						last = 'M';
						continue;
					case 'L':
						if (!read(2))
							return out;
						cx = v[0] + ox;
						cy = v[1] + oy;
						break;
					case 'H':
						if (!read(1))
							return out;
						cx = v[0] + ox;
						break;
					case 'V':
						if (!read(1))
							return out;
						cy = v[0] + oy;
						break;
					case 'C':
						if (!read(6))
							return out;
						cubic(v[0] + ox, v[1] + oy, v[2] + ox, v[3] + oy, v[4] + ox, v[5] + oy);
						lcx = v[2] + ox;
						lcy = v[3] + oy;
						cx = v[4] + ox;
						cy = v[5] + oy;
						last = 'C';
						continue;
					case 'S':
					{
						if (!read(4))
							return out;
						const double x1 = (last == 'C') ? 2 * cx - lcx : cx, y1 = (last == 'C') ? 2 * cy - lcy : cy;
						cubic(x1, y1, v[0] + ox, v[1] + oy, v[2] + ox, v[3] + oy);
						lcx = v[0] + ox;
						lcy = v[1] + oy;
						cx = v[2] + ox;
						cy = v[3] + oy;
						last = 'C';
						continue;
					}
					case 'Q':
					case 'T':
					{
						double qx, qy;
						if (std::toupper(static_cast<unsigned char>(cmd)) == 'Q')
						{
							if (!read(4))
								return out;
							qx = v[0] + ox;
							qy = v[1] + oy;
							v[0] = v[2];
							v[1] = v[3];
						}
						else
						{
							if (!read(2))
								return out;
							qx = (last == 'Q') ? 2 * cx - lcx : cx;
							qy = (last == 'Q') ? 2 * cy - lcy : cy;
						}
						const double x = v[0] + ox, y = v[1] + oy;
						cubic(cx + 2.0 / 3.0 * (qx - cx), cy + 2.0 / 3.0 * (qy - cy), x + 2.0 / 3.0 * (qx - x),
							y + 2.0 / 3.0 * (qy - y), x, y);
						lcx = qx;
						lcy = qy;
						cx = x;
						cy = y;
						last = 'Q';
						continue;
					}
					case 'Z':
						flush();
						cx = sx;
						cy = sy;
						last = 'Z';
						// A drawing command after Z starts at the subpath's start.
						current.emplace_back(cx, cy);
						cmd = 0;
						continue;
					case 'A':
						Skip("path arc");
						return {};
					default:
						Skip(std::string("path command ") + cmd);
						return {};
				}
				current.emplace_back(cx, cy);
				last = 'L';
			}
			flush();
			return out;
		}

		Canvas* m_canvas;
		std::string_view m_name;
		std::set<std::string> m_skipped;
	};
} // namespace

std::optional<RGBA8Image> ImGuiFullscreen::RasteriseSvgData(std::string_view svg, std::string_view name, float width,
	float height, uint8_t fit)
{
	Element root;
	Parser parser(svg);
	if (!parser.ParseDocument(&root) || root.name != "svg")
	{
		Console::Error("Failed to load svg '%.*s'", static_cast<int>(name.size()), name.data());
		return std::nullopt;
	}

	// The document's own size: width and height, else those of the view box.
	double vb[4] = {0.0, 0.0, 0.0, 0.0};
	bool has_view_box = false;
	if (const auto it = root.attributes.find("viewBox"); it != root.attributes.end())
	{
		NumberReader reader(it->second);
		has_view_box = reader.Number(&vb[0]) && reader.Number(&vb[1]) && reader.Number(&vb[2]) && reader.Number(&vb[3]) &&
					   vb[2] > 0.0 && vb[3] > 0.0;
	}
	const double dw = Length(root.attributes, "width", has_view_box ? vb[2] : 0.0);
	const double dh = Length(root.attributes, "height", has_view_box ? vb[3] : 0.0);
	const uint32_t W = static_cast<uint32_t>(std::ceil(width));
	const uint32_t H = static_cast<uint32_t>(std::ceil(height));
	if (dw <= 0.0 || dh <= 0.0 || W == 0 || H == 0 || W > 16384 || H > 16384)
	{
		Console::Error("Failed to load svg '%.*s'", static_cast<int>(name.size()), name.data());
		return std::nullopt;
	}

	Matrix m;
	switch (fit)
	{
		case SvgFitFit:
		case SvgFitFill:
		{
			const bool wider = (width / height) > (dw / dh);
			// Fit scales to the tighter side, fill to the looser one (the overflow is cut off).
			const bool by_height = (fit == SvgFitFit) ? wider : !wider;
			const double k = by_height ? height / dh : width / dw;
			const double shift_x = by_height ? (width - dw * k) * 0.5 : 0.0;
			const double shift_y = by_height ? 0.0 : (height - dh * k) * 0.5;
			m = Matrix{k, 0, 0, k, 0, 0} * Matrix{1, 0, 0, 1, shift_x / k, shift_y / k};
			break;
		}
		default:
			m = Matrix{width / dw, 0, 0, height / dh, 0, 0};
			break;
	}
	if (has_view_box)
		m = m * Matrix{dw / vb[2], 0, 0, dh / vb[3], -vb[0] * dw / vb[2], -vb[1] * dh / vb[3]};

	Canvas canvas(W, H);
	Renderer renderer(&canvas, name);
	Style style;
	root.attributes.erase("transform"); // not part of the root's own drawing
	renderer.Draw(root, m, style);
	return canvas.ToImage();
}
