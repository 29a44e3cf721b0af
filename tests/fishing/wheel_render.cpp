#include "wheel_render.h"

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <numbers>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "fishing/shapes.h"

namespace fishtest {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;

const cv::Scalar RED{30, 30, 200};
const cv::Scalar DARK{40, 38, 36};
const cv::Scalar YELLOW{0, 200, 230};
const cv::Scalar LETTER{120, 220, 255};
const cv::Scalar WHITE{255, 255, 255};
const cv::Scalar FISH{235, 240, 245};
const cv::Scalar GREEN{60, 220, 60};

int px(double v) { return static_cast<int>(std::lround(v)); }

void text_centred(cv::Mat& img, const std::string& s, cv::Point2d at, double scale, int thick,
                  const cv::Scalar& colour, int font = cv::FONT_HERSHEY_DUPLEX) {
    int base = 0;
    cv::Size sz = cv::getTextSize(s, font, scale, thick, &base);
    cv::putText(img, s, cv::Point(px(at.x - sz.width / 2.0), px(at.y + sz.height / 2.0)), font, scale, colour,
                thick, cv::LINE_8);
}

void mark(cv::Mat& img, cv::Point c, double size, double angle) {
    const double r = 66.5 * size;
    cv::Point p(px(c.x + r * std::cos(angle * DEG)), px(c.y + r * std::sin(angle * DEG)));
    cv::circle(img, p, std::max(2, px(5 * size)), FISH, cv::FILLED, cv::LINE_8);
}

// The coverage of one glyph centred in a side x side square; drawn once per
// font, size and letter, since a game window draws the same letter 60 times a second.
cv::Mat glyph(const std::string& font, int letter_px, char letter, int side) {
    static std::mutex m;
    static std::map<std::tuple<std::string, int, char, int>, cv::Mat> cache;
    std::lock_guard lock(m);
    auto key = std::make_tuple(font, letter_px, letter, side);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, fishing::draw_text(font, letter_px, std::string(1, letter), cv::Size(side, side),
                                                   cv::Point(side / 2, side / 2)))
                 .first;
    return it->second;
}

}  // namespace

cv::Point scene_centre(const WheelScene& s) {
    if (s.centre.x >= 0 && s.centre.y >= 0) return s.centre;
    return {static_cast<int>(s.screen.width * 0.49973958333333335),
            static_cast<int>(s.screen.height * 0.7948148148148148)};
}

void draw_wheel(cv::Mat& img, const WheelScene& s) {
    if (!s.wheel) return;
    const cv::Point c = scene_centre(s);
    const double k = s.size;
    cv::circle(img, c, px(82 * k), DARK, cv::FILLED, cv::LINE_8);
    if (s.zone) {
        // A thick arc: the ring between radius 58 and 76 over the zone's angles.
        // Drawn in a square around the wheel only: the rest of the screen is untouched.
        const int r = px(80 * k);
        const cv::Rect sq = cv::Rect(c.x - r, c.y - r, 2 * r, 2 * r) & cv::Rect(0, 0, img.cols, img.rows);
        if (!sq.empty()) {
            const cv::Point lc = c - sq.tl();
            cv::Mat arc = cv::Mat::zeros(sq.size(), CV_8U);
            cv::ellipse(arc, lc, cv::Size(px(76 * k), px(76 * k)), 0, s.zone_centre - s.zone_half,
                        s.zone_centre + s.zone_half, 255, cv::FILLED, cv::LINE_8);
            cv::circle(arc, lc, px(58 * k), 0, cv::FILLED, cv::LINE_8);
            cv::Mat roi = img(sq);
            roi.setTo(YELLOW, arc);
        }
    }
    for (double a : s.still_marks) mark(img, c, k, a);
    if (s.fish) mark(img, c, k, *s.fish);
    cv::circle(img, c, px(24 * k), RED, cv::FILLED, cv::LINE_8);
    if (s.letter != '\0' && !s.font.empty()) {
        // The glyph's coverage blends the letter colour over the disc.
        const int side = px(80 * k);
        const cv::Rect sq = cv::Rect(c.x - side / 2, c.y - side / 2, side, side) & cv::Rect(0, 0, img.cols, img.rows);
        if (!sq.empty()) {
            const cv::Mat alpha =
                glyph(s.font, std::max(4, px(s.letter_px * k)), s.letter, side)(sq - cv::Point(c.x - side / 2, c.y - side / 2));
            cv::Mat roi = img(sq);
            for (int y = 0; y < roi.rows; ++y) {
                auto* p = roi.ptr<cv::Vec3b>(y);
                const auto* a = alpha.ptr<unsigned char>(y);
                for (int x = 0; x < roi.cols; ++x) {
                    if (!a[x]) continue;
                    const double w = a[x] / 255.0;
                    for (int ch = 0; ch < 3; ++ch)
                        p[x][ch] = cv::saturate_cast<unsigned char>(LETTER[ch] * w + p[x][ch] * (1.0 - w));
                }
            }
        }
    } else if (s.letter != '\0') {
        text_centred(img, std::string(1, s.letter), c, 0.9 * k, std::max(2, px(3 * k)), LETTER);
    }
    if (s.round >= 0) {
        const std::string t = std::to_string(s.round) + "/" + std::to_string(s.rounds);
        int base = 0;
        cv::Size sz = cv::getTextSize(t, cv::FONT_HERSHEY_SIMPLEX, 0.6 * k, 2, &base);
        cv::putText(img, t, cv::Point(c.x - sz.width, c.y + px(118 * k)), cv::FONT_HERSHEY_SIMPLEX, 0.6 * k, WHITE,
                    2, cv::LINE_8);
    }
    if (s.caught) text_centred(img, "CAUGHT", cv::Point2d(c.x, c.y - 106 * k), 0.7 * k, 2, GREEN,
                               cv::FONT_HERSHEY_SIMPLEX);
}

cv::Mat render_wheel(const WheelScene& s) {
    cv::Mat img(s.screen, CV_8UC3, s.background);
    draw_wheel(img, s);
    return img;
}

cv::Mat letter_mask(char letter, double size, const std::string& font, double letter_px) {
    WheelScene s;
    s.size = size;
    s.letter = letter;
    s.font = font;
    s.letter_px = letter_px;
    s.zone = false;
    s.round = -1;
    s.screen = cv::Size(400, 400);
    s.centre = cv::Point(200, 200);
    const int lr = static_cast<int>(35 * size);
    cv::Mat img = render_wheel(s);
    cv::Mat hsv, mask;
    cv::cvtColor(img(cv::Rect(200 - lr, 200 - lr, 2 * lr, 2 * lr)), hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(15, 40, 120), cv::Scalar(42, 255, 255), mask);
    return mask / 255;
}

WheelAnimation::WheelAnimation(std::vector<WheelRound> rounds, WheelScene base, double gap, double caught_show)
    : rounds_(std::move(rounds)), caught_at_(rounds_.size()), base_(std::move(base)), gap_(gap),
      caught_show_(caught_show) {}

double WheelAnimation::round_begin(int i) const {
    if (i == 0) return gap_;
    const auto& prev = caught_at_[static_cast<std::size_t>(i - 1)];
    return (prev ? *prev + caught_show_ : round_end(i - 1)) + gap_;
}

double WheelAnimation::round_end(int i) const {
    const auto& c = caught_at_[static_cast<std::size_t>(i)];
    return c ? *c : round_begin(i) + rounds_[static_cast<std::size_t>(i)].length;
}

double WheelAnimation::round_start(int i) const { return round_begin(i); }

double WheelAnimation::end_time() const {
    if (rounds_.empty()) return 0.0;
    const int last = rounds() - 1;
    const auto& c = caught_at_.back();
    return (c ? *c + caught_show_ : round_end(last)) + gap_;
}

WheelAnimation::Truth WheelAnimation::at(double t) const {
    Truth out;
    for (int i = 0; i < rounds(); ++i) {
        const double b = round_begin(i);
        if (t < b) return out;
        const auto& c = caught_at_[static_cast<std::size_t>(i)];
        const double e = round_end(i);
        const double shown_to = c ? *c + caught_show_ : e;
        if (t < shown_to) {
            const WheelRound& r = rounds_[static_cast<std::size_t>(i)];
            out.visible = true;
            out.round = i;
            const double run = std::min(t, e) - b;
            double a = std::fmod(r.start + r.speed * run, 360.0);
            if (a < 0) a += 360.0;
            out.fish = a;
            double d = std::fmod(a - r.zone_centre + 180.0, 360.0);
            if (d < 0) d += 360.0;
            out.in_zone = std::abs(d - 180.0) <= r.zone_half;
            out.caught = c && t >= *c;
            return out;
        }
    }
    out.finished = true;
    return out;
}

WheelScene WheelAnimation::scene_at(double t) const {
    WheelScene s = base_;
    Truth tr = at(t);
    s.wheel = tr.visible;
    if (!tr.visible) return s;
    const WheelRound& r = rounds_[static_cast<std::size_t>(tr.round)];
    s.letter = r.letter;
    s.font = r.font;
    s.zone_centre = r.zone_centre;
    s.zone_half = r.zone_half;
    s.fish = tr.fish;
    s.round = tr.round % 6;
    s.caught = tr.caught;
    return s;
}

bool WheelAnimation::press(char key, double t) {
    Truth tr = at(t);
    if (!tr.visible || tr.caught) return false;
    const WheelRound& r = rounds_[static_cast<std::size_t>(tr.round)];
    if (r.scripted_fail) return false;
    if (std::tolower(static_cast<unsigned char>(key)) != std::tolower(static_cast<unsigned char>(r.letter)))
        return false;
    if (!tr.in_zone) return false;
    caught_at_[static_cast<std::size_t>(tr.round)] = t;
    return true;
}

bool write_video(const std::string& path, const std::vector<cv::Mat>& frames, double fps) {
    if (frames.empty()) return false;
    cv::VideoWriter w(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps, frames[0].size());
    if (!w.isOpened()) return false;
    for (const auto& f : frames) w.write(f);
    w.release();
    return true;
}

std::vector<cv::Mat> replay_frames() {
    WheelScene base;
    base.screen = cv::Size(640, 720);
    base.size = REPLAY_SIZE;
    WheelAnimation anim({{'K', 100.0, 23.0, 0.0, 220.0, 2.5, {}, false}, {'M', 250.0, 23.0, 40.0, -180.0, 2.5, {}, false}},
                        base, 0.4);
    std::vector<cv::Mat> frames;
    for (int i = 0; i / REPLAY_FPS < anim.end_time(); ++i) frames.push_back(anim.frame(i / REPLAY_FPS));
    return frames;
}

}  // namespace fishtest
