#include "tests/wave_game/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "fishing/shapes.h"
#include "platform/fonts.h"

namespace wavegame {

namespace {

// A small random source of our own, so that a seed gives the same row and
// background with every standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed ^ 0x9e3779b97f4a7c15ULL) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform(double a, double b) { return a + (b - a) * static_cast<double>(next() >> 11) * 0x1.0p-53; }
    int randint(int a, int b) { return a + static_cast<int>(next() % static_cast<std::uint64_t>(b - a + 1)); }

private:
    std::uint64_t s_;
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Smooth noise of about cell pixels per feature, values roughly in [-1, 1].
cv::Mat smooth_noise(cv::Size size, int cell, Rng& rng) {
    cv::Mat grid(size.height / cell + 3, size.width / cell + 3, CV_32F);
    for (int y = 0; y < grid.rows; ++y)
        for (int x = 0; x < grid.cols; ++x) grid.at<float>(y, x) = static_cast<float>(rng.uniform(-1, 1));
    cv::Mat big;
    cv::resize(grid, big, cv::Size(grid.cols * cell, grid.rows * cell), 0, 0, cv::INTER_CUBIC);
    return big(cv::Rect(cell, cell, size.width, size.height)).clone();
}

// Per-pixel noise in [-1, 1].
cv::Mat pixel_noise(cv::Size size, Rng& rng) {
    cv::Mat n(size, CV_32F);
    for (int y = 0; y < n.rows; ++y) {
        auto* r = n.ptr<float>(y);
        for (int x = 0; x < n.cols; ++x) r[x] = static_cast<float>(rng.uniform(-1, 1));
    }
    return n;
}

// base colour times (1 + gain·field) per pixel, into an 8-bit image.
cv::Mat shade(cv::Size size, cv::Vec3f base, const cv::Mat& field, float gain) {
    cv::Mat out(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        const auto* f = field.ptr<float>(y);
        auto* o = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x) {
            float k = 1.0f + gain * f[x];
            for (int c = 0; c < 3; ++c) o[x][c] = cv::saturate_cast<uchar>(base[c] * k);
        }
    }
    return out;
}

cv::Mat draw_background(Background kind, cv::Size size, Rng& rng) {
    switch (kind) {
        case Background::PlainDark: {
            cv::Vec3f base(static_cast<float>(rng.uniform(16, 30)), static_cast<float>(rng.uniform(16, 28)),
                           static_cast<float>(rng.uniform(14, 26)));
            return shade(size, base, pixel_noise(size, rng), 0.08f);
        }
        case Background::Gradient: {
            // Two dark colours, top-left to bottom-right.
            static const std::array<cv::Vec3f, 5> ends = {cv::Vec3f(70, 30, 20), cv::Vec3f(40, 20, 60),
                                                          cv::Vec3f(60, 55, 20), cv::Vec3f(25, 25, 30),
                                                          cv::Vec3f(90, 50, 40)};
            cv::Vec3f a = ends[static_cast<std::size_t>(rng.randint(0, 4))];
            cv::Vec3f b = ends[static_cast<std::size_t>(rng.randint(0, 4))] * 1.4f;
            double dir = rng.uniform(0.2, 1.0);
            cv::Mat out(size, CV_8UC3);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    float k = static_cast<float>(
                        clamp01((dir * x / size.width + (1 - dir) * y / size.height)));
                    cv::Vec3f c = a * (1 - k) + b * k;
                    out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                                        cv::saturate_cast<uchar>(c[2]));
                }
            return out;
        }
        case Background::Grass: {
            // Bright, textured: patches, then many short blades lighter and
            // darker than the ground, a few of them sunlit.
            cv::Mat field = smooth_noise(size, 40, rng) * 0.6 + smooth_noise(size, 9, rng) * 0.4;
            cv::Vec3f base(static_cast<float>(rng.uniform(35, 55)), static_cast<float>(rng.uniform(125, 150)),
                           static_cast<float>(rng.uniform(60, 90)));
            cv::Mat out = shade(size, base, field, 0.22f);
            const int blades = size.area() / 60;
            for (int i = 0; i < blades; ++i) {
                cv::Point p(rng.randint(0, size.width - 1), rng.randint(0, size.height - 1));
                double ang = rng.uniform(-0.5, 0.5) - CV_PI / 2;
                double len = rng.uniform(5, 14);
                cv::Point q(p.x + static_cast<int>(len * std::cos(ang)), p.y + static_cast<int>(len * std::sin(ang)));
                double k = rng.uniform(0.6, 1.3);
                cv::Scalar c(base[0] * k, base[1] * k, base[2] * k);
                if (rng.uniform(0, 1) < 0.04) c = cv::Scalar(110, 215, 190);  // sunlit
                cv::line(out, p, q, c, 1, cv::LINE_AA);
            }
            return out;
        }
        case Background::Rock: {
            // Grey stone: large and small lumps, speckles and a few dark cracks.
            cv::Mat field = smooth_noise(size, 60, rng) * 0.5 + smooth_noise(size, 14, rng) * 0.35 +
                            pixel_noise(size, rng) * 0.15;
            float g = static_cast<float>(rng.uniform(120, 135));
            cv::Mat out = shade(size, cv::Vec3f(g, g * 1.01f, g * 1.03f), field, 0.35f);
            for (int i = 0; i < 14; ++i) {
                cv::Point p(rng.randint(0, size.width - 1), rng.randint(0, size.height - 1));
                for (int s = 0; s < 6; ++s) {
                    cv::Point q(p.x + rng.randint(-40, 40), p.y + rng.randint(-25, 25));
                    cv::line(out, p, q, cv::Scalar(55, 55, 58), 2, cv::LINE_AA);
                    p = q;
                }
            }
            return out;
        }
        case Background::Wood: {
            // Dark, smooth and wholly orange: planks with grain along x.
            cv::Mat warp = smooth_noise(size, 50, rng);
            cv::Mat field(size, CV_32F);
            const double freq = rng.uniform(0.25, 0.45), plank = rng.uniform(70, 110);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    double w = warp.at<float>(y, x);
                    double grain = std::sin(freq * y + 4.0 * w) * 0.5 + std::sin(0.07 * x + 9.0 * w) * 0.2;
                    double seam = std::fmod(static_cast<double>(y), plank) < 2.0 ? -1.6 : 0.0;
                    field.at<float>(y, x) = static_cast<float>(grain + seam);
                }
            cv::Vec3f base(static_cast<float>(rng.uniform(18, 30)), static_cast<float>(rng.uniform(55, 72)),
                           static_cast<float>(rng.uniform(100, 125)));
            return shade(size, base, field, 0.18f);
        }
        case Background::LightSpots: {
            // A dark ground with soft, nearly white spots of light.
            cv::Mat out = shade(size, cv::Vec3f(24, 24, 28), pixel_noise(size, rng), 0.08f);
            cv::Mat light = cv::Mat::zeros(size, CV_32F);
            const int spots = rng.randint(8, 14);
            for (int i = 0; i < spots; ++i) {
                cv::Point2d c(rng.uniform(0, size.width), rng.uniform(0, size.height));
                double r = rng.uniform(14, 60), peak = rng.uniform(0.45, 0.85);
                for (int y = std::max(0, static_cast<int>(c.y - 3 * r));
                     y < std::min(size.height, static_cast<int>(c.y + 3 * r)); ++y)
                    for (int x = std::max(0, static_cast<int>(c.x - 3 * r));
                         x < std::min(size.width, static_cast<int>(c.x + 3 * r)); ++x) {
                        double d2 = ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y)) / (r * r);
                        light.at<float>(y, x) += static_cast<float>(peak * std::exp(-d2));
                    }
            }
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) {
                    float k = std::min(1.0f, light.at<float>(y, x));
                    auto& o = out.at<cv::Vec3b>(y, x);
                    const cv::Vec3f warm(200, 220, 235);
                    for (int c = 0; c < 3; ++c)
                        o[c] = cv::saturate_cast<uchar>(o[c] * (1 - k) + warm[c] * k);
                }
            return out;
        }
    }
    throw std::invalid_argument("unknown background");
}

// Coverage (0 to 1) of a rounded rectangle of half sides (hw, hh) and corner
// radius r centred on c, per pixel of a size-sized image: the signed distance
// of each pixel centre to the shape, turned into a one-pixel soft edge.
cv::Mat rounded_cover(cv::Size size, cv::Point2d c, double hw, double hh, double r) {
    r = std::clamp(r, 0.0, std::min(hw, hh));
    cv::Mat m(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        auto* row = m.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            double qx = std::abs(x + 0.5 - c.x) - (hw - r), qy = std::abs(y + 0.5 - c.y) - (hh - r);
            double out = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
            double d = out + std::min(std::max(qx, qy), 0.0) - r;
            row[x] = static_cast<float>(clamp01(0.5 - d));
        }
    }
    return m;
}

// Distance (pixels, 0 inside) of each pixel centre to a rounded rectangle.
cv::Mat rounded_distance(cv::Size size, cv::Point2d c, double hw, double hh, double r) {
    cv::Mat m(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
        auto* row = m.ptr<float>(y);
        for (int x = 0; x < size.width; ++x) {
            double qx = std::abs(x + 0.5 - c.x) - (hw - r), qy = std::abs(y + 0.5 - c.y) - (hh - r);
            double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
            row[x] = static_cast<float>(std::max(0.0, d));
        }
    }
    return m;
}

using Sprite = RowPainter::Sprite;

Sprite empty_sprite(cv::Size size, cv::Point2d anchor) {
    return Sprite{cv::Mat::zeros(size, CV_32FC3), cv::Mat::zeros(size, CV_32F), anchor};
}

// Lays a layer of one colour with per-pixel coverage a over the sprite.
void over(Sprite& s, const cv::Mat& a, cv::Vec3f colour) {
    for (int y = 0; y < s.alpha.rows; ++y) {
        const auto* ar = a.ptr<float>(y);
        auto* sa = s.alpha.ptr<float>(y);
        auto* sc = s.colour.ptr<cv::Vec3f>(y);
        for (int x = 0; x < s.alpha.cols; ++x) {
            float k = ar[x];
            if (k <= 0) continue;
            sc[x] = colour * k + sc[x] * (1 - k);
            sa[x] = k + sa[x] * (1 - k);
        }
    }
}

// Lays the sprite over frame with its anchor on p, its alpha times fade.
void blend(cv::Mat& frame, const Sprite& s, cv::Point2d p, double fade) {
    if (fade <= 0) return;
    const float f = static_cast<float>(std::min(1.0, fade));
    const int x0 = static_cast<int>(std::lround(p.x - s.anchor.x));
    const int y0 = static_cast<int>(std::lround(p.y - s.anchor.y));
    for (int y = std::max(0, -y0); y < s.alpha.rows && y0 + y < frame.rows; ++y) {
        const auto* sa = s.alpha.ptr<float>(y);
        const auto* sc = s.colour.ptr<cv::Vec3f>(y);
        auto* o = frame.ptr<cv::Vec3b>(y0 + y);
        for (int x = std::max(0, -x0); x < s.alpha.cols && x0 + x < frame.cols; ++x) {
            float a = sa[x] * f;
            if (a <= 0) continue;
            auto& px = o[x0 + x];
            for (int c = 0; c < 3; ++c) px[c] = cv::saturate_cast<uchar>(sc[x][c] * f + px[c] * (1 - a));
        }
    }
}

// A capital drawn with the font at a size whose cap height is cap pixels,
// as a 0-to-1 coverage mask of size, centred on c by its ink's bounding box.
cv::Mat letter_cover(const std::string& file, const std::string& text, double cap, cv::Size size, cv::Point2d c) {
    // The pixel size for the cap height, from the height of an H at 100 px.
    cv::Mat h = fishing::draw_text(file, 100, "H", cv::Size(200, 200), cv::Point(100, 100));
    cv::Rect hb = cv::boundingRect(h > 60);
    if (hb.height <= 0) throw std::runtime_error("the font " + file + " draws no H");
    const int px = std::max(6, static_cast<int>(std::lround(100.0 * cap / hb.height)));
    cv::Size canvas(size.width * 2, size.height * 2);
    cv::Mat drawn = fishing::draw_text(file, px, text, canvas, cv::Point(canvas.width / 2, canvas.height / 2));
    cv::Rect bb = cv::boundingRect(drawn > 0);
    cv::Mat out = cv::Mat::zeros(size, CV_32F);
    if (bb.area() == 0) return out;
    const int dx = static_cast<int>(std::lround(c.x - (bb.x + bb.width / 2.0)));
    const int dy = static_cast<int>(std::lround(c.y - (bb.y + bb.height / 2.0)));
    for (int y = bb.y; y < bb.y + bb.height; ++y)
        for (int x = bb.x; x < bb.x + bb.width; ++x) {
            int ty = y + dy, tx = x + dx;
            if (ty < 0 || tx < 0 || ty >= size.height || tx >= size.width) continue;
            out.at<float>(ty, tx) = drawn.at<uchar>(y, x) / 255.0f;
        }
    return out;
}

cv::Vec3f border_colour(BorderColour b) {
    switch (b) {
        case BorderColour::Gold: return {70, 205, 250};
        case BorderColour::Orange: return {30, 140, 252};
        case BorderColour::Green: return {100, 242, 120};
    }
    return {70, 205, 250};
}

const cv::Vec3f PLATE(14, 12, 12);
const cv::Vec3f LETTER(244, 246, 248);
const cv::Vec3f DARK_LETTER(28, 60, 110);
const cv::Vec3f GLOW(30, 140, 255);
const cv::Vec3f TITLE(215, 238, 250);

}  // namespace

std::string background_name(Background b) {
    switch (b) {
        case Background::PlainDark: return "plain_dark";
        case Background::Gradient: return "gradient";
        case Background::Grass: return "grass";
        case Background::Rock: return "rock";
        case Background::Wood: return "wood";
        case Background::LightSpots: return "light_spots";
    }
    return "?";
}
std::string border_name(BorderColour c) {
    switch (c) {
        case BorderColour::Gold: return "gold";
        case BorderColour::Orange: return "orange";
        case BorderColour::Green: return "green";
    }
    return "?";
}
std::string highlight_name(Highlight h) {
    switch (h) {
        case Highlight::MovingFromFirst: return "moving";
        case Highlight::StayFirst: return "stay_first";
        case Highlight::StayLast: return "stay_last";
    }
    return "?";
}
std::string font_name(Font f) {
    switch (f) {
        case Font::DejaVu: return "dejavu";
        case Font::Liberation: return "liberation";
        case Font::FreeSans: return "freesans";
        case Font::Carlito: return "carlito";
        case Font::OpenSans: return "open_sans";
    }
    return "?";
}

std::optional<std::string> font_file(Font f) {
    const char* rel = "";
    switch (f) {
        case Font::DejaVu: rel = "fonts/truetype/dejavu/DejaVuSans-Bold.ttf"; break;
        case Font::Liberation: rel = "fonts/truetype/liberation2/LiberationSans-Bold.ttf"; break;
        case Font::FreeSans: rel = "fonts/truetype/freefont/FreeSansBold.ttf"; break;
        case Font::Carlito: rel = "fonts/truetype/crosextra/Carlito-Bold.ttf"; break;
        case Font::OpenSans: rel = "fonts/truetype/open-sans/OpenSans-Bold.ttf"; break;
    }
    std::filesystem::path p = platform::font_folder() / rel;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    return p.string();
}

namespace {

template <class E>
core::Result<E> enum_from(const core::Json& j, const char* field, std::string (*name)(E), std::initializer_list<E> all) {
    if (!j.is_string()) return core::fail(std::string(field) + ": not a text");
    for (E e : all)
        if (name(e) == j.get<std::string>()) return e;
    return core::fail(std::string(field) + ": unknown value \"" + j.get<std::string>() + "\"");
}

}  // namespace

core::Json look_to_json(const Look& l) {
    core::Json j = core::Json::object();
    j["name"] = l.name;
    j["side"] = l.side;
    j["pitch"] = l.pitch;
    j["plate_alpha"] = l.plate_alpha;
    j["border"] = border_name(l.border);
    j["border_width"] = l.border_width;
    j["corner"] = l.corner;
    j["highlight"] = highlight_name(l.highlight);
    j["highlight_level"] = l.highlight_level;
    j["glow"] = l.glow;
    j["wave"] = l.wave;
    j["wave_speed"] = l.wave_speed;
    j["wave_spacing"] = l.wave_spacing;
    j["background"] = background_name(l.background);
    j["empty_slots"] = l.empty_slots;
    j["title"] = l.title;
    j["font"] = font_name(l.font);
    j["letter_size"] = l.letter_size;
    j["letters_min"] = l.letters_min;
    j["letters_max"] = l.letters_max;
    j["fade_secs"] = l.fade_secs;
    return j;
}

core::Result<Look> look_from_json(const core::Json& j) {
    if (!j.is_object()) return core::fail("a look is a JSON object");
    Look l;
    try {
        auto num = [&](const char* f, double& v, double lo, double hi) -> std::optional<std::string> {
            if (!j.contains(f)) return std::nullopt;
            if (!j.at(f).is_number()) return std::string(f) + ": not a number";
            v = j.at(f).get<double>();
            if (!(v >= lo && v <= hi))
                return std::string(f) + ": " + core::dump_json(j.at(f)) + " lies outside " + core::dump_json(lo) +
                       " to " + core::dump_json(hi);
            return std::nullopt;
        };
        auto whole = [&](const char* f, int& v, int lo, int hi) -> std::optional<std::string> {
            if (!j.contains(f)) return std::nullopt;
            if (!j.at(f).is_number_integer()) return std::string(f) + ": not a whole number";
            auto n = j.at(f).get<long long>();
            if (n < lo || n > hi)
                return std::string(f) + ": " + std::to_string(n) + " lies outside " + std::to_string(lo) + " to " +
                       std::to_string(hi);
            v = static_cast<int>(n);
            return std::nullopt;
        };
        std::vector<std::optional<std::string>> errs = {
            whole("side", l.side, 44, 64),
            num("pitch", l.pitch, 1.1, 1.4),
            num("plate_alpha", l.plate_alpha, 0.6, 0.9),
            num("border_width", l.border_width, 0.03, 0.07),
            num("corner", l.corner, 0.0, 0.5),
            num("highlight_level", l.highlight_level, 0.8, 0.9),
            num("glow", l.glow, 0.3, 1.0),
            num("wave", l.wave, 0.0, 0.3),
            num("wave_speed", l.wave_speed, 0.0, 20.0),
            num("wave_spacing", l.wave_spacing, -6.3, 6.3),
            whole("empty_slots", l.empty_slots, 0, 2),
            num("letter_size", l.letter_size, 0.32, 0.5),
            whole("letters_min", l.letters_min, 1, 12),
            whole("letters_max", l.letters_max, 1, 12),
            num("fade_secs", l.fade_secs, 0.0, 3.0),
        };
        for (const auto& e : errs)
            if (e) return core::fail(*e);
        if (l.letters_min > l.letters_max) return core::fail("letters_min is above letters_max");
        if (j.contains("name")) {
            if (!j["name"].is_string()) return core::fail("name: not a text");
            l.name = j["name"].get<std::string>();
        }
        if (j.contains("title")) {
            if (!j["title"].is_string()) return core::fail("title: not a text");
            l.title = j["title"].get<std::string>();
        }
        if (j.contains("border")) {
            auto e = enum_from<BorderColour>(j["border"], "border", border_name,
                                             {BorderColour::Gold, BorderColour::Orange, BorderColour::Green});
            if (!e) return core::fail(e.error());
            l.border = e.value();
        }
        if (j.contains("highlight")) {
            auto e = enum_from<Highlight>(j["highlight"], "highlight", highlight_name,
                                          {Highlight::MovingFromFirst, Highlight::StayFirst, Highlight::StayLast});
            if (!e) return core::fail(e.error());
            l.highlight = e.value();
        }
        if (j.contains("background")) {
            auto e = enum_from<Background>(j["background"], "background", background_name,
                                           {Background::PlainDark, Background::Gradient, Background::Grass,
                                            Background::Rock, Background::Wood, Background::LightSpots});
            if (!e) return core::fail(e.error());
            l.background = e.value();
        }
        if (j.contains("font")) {
            auto e = enum_from<Font>(j["font"], "font", font_name,
                                     {Font::DejaVu, Font::Liberation, Font::FreeSans, Font::Carlito, Font::OpenSans});
            if (!e) return core::fail(e.error());
            l.font = e.value();
        }
    } catch (const std::exception& e) {
        return core::fail(std::string("look: ") + e.what());
    }
    return l;
}

std::string row_letters(const Look& look, std::uint64_t seed) {
    Rng rng(seed * 7919 + 17);
    const int n = rng.randint(look.letters_min, look.letters_max);
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('A' + rng.randint(0, 25));
    return s;
}

RowPainter::RowPainter(Look look, std::string letters, std::uint64_t seed, cv::Size size)
    : look_(std::move(look)), letters_(std::move(letters)) {
    if (letters_.empty()) throw std::invalid_argument("a row needs letters");
    for (char c : letters_)
        if (c < 'A' || c > 'Z') throw std::runtime_error("a row holds capitals A to Z only");
    auto file = font_file(look_.font);
    if (!file) throw std::runtime_error("the font file for " + font_name(look_.font) + " is missing");

    const int n = static_cast<int>(letters_.size());
    const double side = look_.side;
    step_ = look_.pitch * side;
    const int slots = look_.empty_slots;
    const double span = (n - 1 + 2 * slots) * step_ + side;
    if (span + 8 > size.width) throw std::invalid_argument("the row does not fit the frame");
    x0_ = size.width / 2.0 - (n - 1) * step_ / 2.0;
    rest_y_ = std::floor(size.height * 0.58);

    Rng rng(seed);
    bg_ = draw_background(look_.background, size, rng);

    // Tile sprites: a margin around the tile for the glow.
    const int margin = static_cast<int>(std::ceil(0.45 * side));
    const cv::Size ss(look_.side + 2 * margin, look_.side + 2 * margin);
    const cv::Point2d c(ss.width / 2.0, ss.height / 2.0);
    const double half = side / 2.0, r = look_.corner * side;
    const double bw = std::max(1.0, look_.border_width * side);
    const cv::Mat outer = rounded_cover(ss, c, half, half, r);
    const cv::Mat inner = rounded_cover(ss, c, half - bw, half - bw, std::max(0.0, r - bw));
    const cv::Mat ring = cv::max(outer - inner, 0.0);
    const cv::Vec3f border = border_colour(look_.border);
    const float border_v = std::max({border[0], border[1], border[2]});
    const cv::Vec3f lit_plate = cv::Vec3f(0.05f, 0.5f, 1.0f) * border_v * static_cast<float>(look_.highlight_level);

    // The glow: orange light falling off outside the plate.
    cv::Mat glow = rounded_distance(ss, c, half, half, r);
    for (int y = 0; y < glow.rows; ++y)
        for (int x = 0; x < glow.cols; ++x) {
            float d = glow.at<float>(y, x);
            glow.at<float>(y, x) =
                d <= 0 ? 0.0f : static_cast<float>(0.6 * look_.glow * std::exp(-d / (0.12 * side)));
        }

    // The lit plate shines: brighter towards its middle.
    cv::Mat shine(ss, CV_32F);
    for (int y = 0; y < ss.height; ++y)
        for (int x = 0; x < ss.width; ++x) {
            double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y) / half;
            shine.at<float>(y, x) = static_cast<float>(0.5 * look_.glow * clamp01(1.0 - d / 0.6));
        }

    for (int i = 0; i < n; ++i) {
        const cv::Mat glyph = letter_cover(*file, std::string(1, letters_[static_cast<std::size_t>(i)]),
                                           look_.letter_size * side, ss, c);
        Sprite plain = empty_sprite(ss, c);
        over(plain, outer * look_.plate_alpha, PLATE);
        over(plain, ring, border);
        over(plain, glyph, LETTER);
        plain_.push_back(std::move(plain));

        Sprite lit = empty_sprite(ss, c);
        over(lit, glow, GLOW);
        over(lit, outer * 0.96, lit_plate);
        over(lit, shine, cv::Vec3f(60, 190, 255));
        over(lit, ring, border);
        over(lit, glyph, DARK_LETTER);
        lit_.push_back(std::move(lit));
    }
    slot_ = empty_sprite(ss, c);
    over(slot_, ring, border);

    if (!look_.title.empty()) {
        const double cap = 0.42 * side;
        const cv::Size ts(size.width, static_cast<int>(side * 1.6));
        const cv::Point2d tc(ts.width / 2.0, ts.height / 2.0);
        cv::Mat text = letter_cover(*file, look_.title, cap, ts, tc);
        // A soft dark shadow under the bright letters, as game titles have.
        cv::Mat shadow;
        cv::GaussianBlur(text, shadow, cv::Size(0, 0), 2.0);
        cv::Mat shifted = cv::Mat::zeros(ts, CV_32F);
        shadow(cv::Rect(0, 0, ts.width - 2, ts.height - 2)).copyTo(shifted(cv::Rect(2, 2, ts.width - 2, ts.height - 2)));
        title_ = empty_sprite(ts, tc);
        over(title_, shifted * 0.6, cv::Vec3f(8, 8, 8));
        over(title_, text, TITLE);
        const double title_y = rest_y_ - half - look_.wave * side - 0.75 * side;
        cv::Rect tb = cv::boundingRect(text > 0.02);
        const int ox = static_cast<int>(std::lround(size.width / 2.0 - tc.x));
        const int oy = static_cast<int>(std::lround(title_y - tc.y));
        title_rect_ = cv::Rect(tb.x + ox, tb.y + oy, tb.width, tb.height);
        title_at_ = cv::Point2d(size.width / 2.0, title_y);
    }
}

int RowPainter::highlighted(int typed) const {
    const int n = static_cast<int>(letters_.size());
    switch (look_.highlight) {
        case Highlight::MovingFromFirst: return typed < n ? std::max(0, typed) : -1;
        case Highlight::StayFirst: return 0;
        case Highlight::StayLast: return n - 1;
    }
    return -1;
}

cv::Point2d RowPainter::tile_centre(int i, double t) const {
    const double dy = look_.wave * look_.side * std::sin(look_.wave_speed * t - look_.wave_spacing * i);
    return {x0_ + i * step_, rest_y_ + dy};
}

cv::Rect RowPainter::tile_rect(int i, double t) const {
    const Sprite& s = plain_[static_cast<std::size_t>(i)];
    cv::Point2d p = tile_centre(i, t);
    const int x0 = static_cast<int>(std::lround(p.x - s.anchor.x));
    const int y0 = static_cast<int>(std::lround(p.y - s.anchor.y));
    const int margin = (s.alpha.cols - look_.side) / 2;
    return {x0 + margin, y0 + margin, look_.side, look_.side};
}

std::vector<cv::Point2d> RowPainter::empty_slot_centres() const {
    std::vector<cv::Point2d> out;
    const int n = static_cast<int>(letters_.size());
    for (int k = look_.empty_slots; k >= 1; --k) out.emplace_back(x0_ - k * step_, rest_y_);
    for (int k = 1; k <= look_.empty_slots; ++k) out.emplace_back(x0_ + (n - 1 + k) * step_, rest_y_);
    return out;
}

cv::Mat RowPainter::frame(int typed, double fade, double t) const {
    cv::Mat out = bg_.clone();
    fade = clamp01(fade);
    if (fade <= 0) return out;
    // The title leads the tiles: fully shown at 60 % of the tiles' fade.
    if (!title_.alpha.empty()) {
        blend(out, title_, title_at_, fade / 0.6);
    }
    for (const auto& p : empty_slot_centres()) blend(out, slot_, p, fade);
    const int lit = highlighted(typed);
    for (int i = 0; i < static_cast<int>(letters_.size()); ++i) {
        const auto& s = i == lit ? lit_[static_cast<std::size_t>(i)] : plain_[static_cast<std::size_t>(i)];
        blend(out, s, tile_centre(i, t), fade);
    }
    return out;
}

cv::Mat render_row(const Look& look, const std::string& letters, std::uint64_t seed, int typed, double fade,
                   double t, cv::Size size) {
    return RowPainter(look, letters, seed, size).frame(typed, fade, t);
}

void draw_notice(cv::Mat& frame, const cv::Rect& rect, bool passed) {
    cv::Rect r = rect & cv::Rect(0, 0, frame.cols, frame.rows);
    if (r.area() == 0) return;
    const cv::Point2d c(r.width / 2.0, r.height / 2.0);
    Sprite s = empty_sprite(r.size(), c);
    over(s, rounded_cover(r.size(), c, r.width / 2.0, r.height / 2.0, std::min(r.width, r.height) * 0.25),
         passed ? cv::Vec3f(60, 200, 60) : cv::Vec3f(50, 50, 220));
    if (auto file = font_file(Font::DejaVu))
        over(s, letter_cover(*file, passed ? "PASS" : "FAIL", r.height * 0.4, r.size(), c), cv::Vec3f(250, 250, 250));
    blend(frame, s, cv::Point2d(r.x + c.x, r.y + c.y), 1.0);
}

}  // namespace wavegame
