// One frame of the fishing wheel turned into one reading: the analysed square,
// the green catch-text count, the presence test on the red centre disc, the
// round counter, the yellow zone, the fish and the centre letter.

#include <cmath>
#include <numbers>

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "fishing/detector.h"

namespace fishing {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;

// The values of plane (CV_8U) at the pixels of mask, as doubles.
std::vector<double> values_at(const cv::Mat& plane, const cv::Mat& mask) {
    std::vector<double> out;
    for (int r = 0; r < plane.rows; ++r) {
        const uchar* p = plane.ptr<uchar>(r);
        const uchar* m = mask.ptr<uchar>(r);
        for (int c = 0; c < plane.cols; ++c)
            if (m[c]) out.push_back(p[c]);
    }
    return out;
}

cv::Scalar hsv_scalar(const Hsv& c) { return cv::Scalar(c.h, c.s, c.v); }

double circular_mean(double ss, double cs, double n) { return core::floor_mod(std::atan2(ss / n, cs / n) / DEG, 360.0); }

}  // namespace

std::optional<WheelReading> Detector::analyze(const cv::Mat& frame, double now, bool _retry) {
    cv::Mat c = crop(frame);
    if (c.rows != 2 * box || c.cols != 2 * box) return std::nullopt;

    const int b = box;
    const cv::Rect mid_rect(b - letter_r, b - letter_r, 2 * letter_r, 2 * letter_r);

    // The disc test first, on the letter square alone: when the wheel has
    // moved, the search and a second pass follow, and the rest of this
    // square would be converted for nothing.
    {
        cv::Mat mid_hsv, red, red2;
        cv::cvtColor(c(mid_rect), mid_hsv, cv::COLOR_BGR2HSV);
        cv::inRange(mid_hsv, hsv_scalar(RED1_LO), hsv_scalar(RED1_HI), red);
        cv::inRange(mid_hsv, hsv_scalar(RED2_LO), hsv_scalar(RED2_HI), red2);
        red |= red2;
        if (cv::mean(red)[0] < RED_MEAN_MIN) {
            if (!_retry && locate(frame)) return analyze(frame, now, true);
            // The catch check still counts the green text of this frame.
            cv::Mat hsv, green_mask;
            cv::cvtColor(c, hsv, cv::COLOR_BGR2HSV);
            cv::inRange(hsv, hsv_scalar(GREEN_LO), hsv_scalar(GREEN_HI), green_mask);
            last_green = cv::countNonZero(green_mask);
            if (pending_verify) verify_green_max = std::max(verify_green_max, last_green);
            _wheel_absent_reset();
            return std::nullopt;
        }
    }

    cv::Mat hsv;
    cv::cvtColor(c, hsv, cv::COLOR_BGR2HSV);
    cv::Mat green_mask;
    cv::inRange(hsv, hsv_scalar(GREEN_LO), hsv_scalar(GREEN_HI), green_mask);
    last_green = cv::countNonZero(green_mask);
    if (pending_verify) verify_green_max = std::max(verify_green_max, last_green);
    cv::Mat mid = hsv(mid_rect);

    _read_round(frame);

    cv::Mat planes[3];
    cv::split(hsv, planes);
    const cv::Mat& s = planes[1];
    const cv::Mat& v = planes[2];

    WheelReading out;
    out.zone_angles = _zone_step(hsv, s, green_mask, now);
    out.fish_angle = _fish_step(s, v, now);
    LetterRead lr = read_letter(mid);
    if (letter_is_guess) guess_color = c(mid_rect).clone();
    out.letter = std::move(lr.letter);
    out.unknown_mask = std::move(lr.unknown_mask);
    out.crop = c;
    out.guessed = letter_is_guess;
    return out;
}

void Detector::_wheel_absent_reset() {
    votes.clear();
    current_letter.reset();
    letter_is_guess = false;
    round_rotation = 0.0;
    rot_time = 0.0;
    omega_streak = 0;
    round_votes.clear();
    round_no = 0;
    letter_streak = 0;
    last_letter_read.reset();
    blob_hist.clear();
}

Angles Detector::_zone_step(const cv::Mat& hsv, const cv::Mat& s, const cv::Mat& green_mask, double now) {
    cv::Mat zone;
    cv::inRange(hsv, hsv_scalar(YELLOW_LO), hsv_scalar(YELLOW_HI), zone);
    const cv::Mat zone_ring = zone_annulus != 0;
    zone &= zone_ring;
    const int zn = cv::countNonZero(zone_ring);
    if (cv::countNonZero(zone) > 0.35 * zn) {
        const double p90 = core::percentile(values_at(s, zone), 90.0);
        const auto s_thr = static_cast<double>(core::trunc_int(std::max(70.0, p90)));
        zone &= (s > s_thr);
    }

    Angles zone_angles;
    for (int r = 0; r < zone.rows; ++r) {
        const uchar* m = zone.ptr<uchar>(r);
        const double* a = ang.ptr<double>(r);
        for (int col = 0; col < zone.cols; ++col)
            if (m[col]) zone_angles.push_back(a[col]);
    }

    dbg_masks.clear();
    dbg_masks["green"] = green_mask.clone();
    dbg_masks["zone"] = zone;

    const bool fresh = _zone_cache && now - _zone_cache->time < 1.2;
    auto centre = [](const Angles& a) -> std::optional<double> {
        auto z = zone_info(a);
        return z ? std::optional<double>(z->centre) : std::nullopt;
    };
    auto half = [](const Angles& a) -> std::optional<double> {
        auto z = zone_info(a);
        return z ? std::optional<double>(z->half) : std::nullopt;
    };

    bool zone_ok = false;
    if (zone_angles.size() >= 10) {
        auto zhalf = half(zone_angles);
        if (zhalf && *zhalf > 45.0) {
            const int min_den = std::max(3, static_cast<int>(core::trunc_int(0.15 * (r_out - r_in))));
            Angles cl = zone_cluster(zone_angles, min_den);
            if (fresh && cl.size() >= 10) {
                auto cc = centre(_zone_cache->angles);
                auto cn = centre(cl);
                if (cc && cn && ang_diff(*cc, *cn) > 30.0) {
                    ++_zone_rej;
                    if (_zone_rej < 4) cl.clear();
                } else {
                    _zone_rej = 0;
                }
            }
            zone_angles = std::move(cl);
            zhalf = half(zone_angles);
        }
        zone_ok = zhalf && 8.0 <= *zhalf && *zhalf <= 45.0;
    }
    if (zone_ok && fresh) {
        auto cc = centre(_zone_cache->angles);
        auto zc = centre(zone_angles);
        if (cc && zc && ang_diff(*cc, *zc) > 30.0) {
            ++_zone_rej;
            if (_zone_rej < 4) zone_ok = false;
        }
    }
    if (zone_ok) {
        _zone_cache = ZoneCache{now, zone_angles};
        _zone_rej = 0;
    } else if (fresh) {
        zone_angles = _zone_cache->angles;
    } else if (zone_angles.size() >= 10) {
        zone_angles.clear();
    }
    return zone_angles;
}

std::optional<double> Detector::_fish_step(const cv::Mat& s, const cv::Mat& v, double now) {
    const cv::Mat ring = annulus != 0;
    cv::Mat fish = (v > BRIGHT_V) & (s < BRIGHT_S) & ring;
    const int ann_n = cv::countNonZero(ring);
    if (cv::countNonZero(fish) > 0.08 * ann_n) {
        const double p97 = core::percentile(values_at(v, ring), 97.0);
        const auto v_thr = static_cast<double>(core::trunc_int(std::max<double>(BRIGHT_V, p97)));
        fish = (v > v_thr) & (s < BRIGHT_S) & ring;
    }
    dbg_masks["fish"] = fish;
    if (cv::countNonZero(fish) < 4) return std::nullopt;

    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(fish, labels, stats, centroids, 8, CV_32S);
    struct Cand {
        int cnt;
        double ang;
    };
    std::vector<Cand> cands;
    for (int i = 1; i < n; ++i) {
        const int cnt = stats.at<int>(i, cv::CC_STAT_AREA);
        if (cnt < 3 || cnt > 0.1 * ann_n) continue;
        const cv::Rect bb(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                          stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        std::vector<cv::Point2f> pts;
        double ss = 0.0, cs = 0.0;
        for (int r = bb.y; r < bb.y + bb.height; ++r) {
            const int* l = labels.ptr<int>(r);
            const double* a = ang.ptr<double>(r);
            for (int col = bb.x; col < bb.x + bb.width; ++col)
                if (l[col] == i) {
                    pts.emplace_back(static_cast<float>(col), static_cast<float>(r));
                    ss += std::sin(a[col] * DEG);
                    cs += std::cos(a[col] * DEG);
                }
        }
        if (cnt >= 12) {
            const cv::RotatedRect rr = cv::minAreaRect(pts);
            if (std::min(rr.size.width, rr.size.height) < 3.5f) continue;
        }
        cands.push_back({cnt, circular_mean(ss, cs, static_cast<double>(pts.size()))});
    }

    std::erase_if(blob_hist, [now](const auto& e) { return now - e.second.last_seen > 0.3; });

    std::vector<double> static_angs;
    for (const Cand& cd : cands) {
        std::vector<std::size_t> near_k;
        for (std::size_t k = 0; k < blob_hist.size(); ++k)
            if (ang_diff(blob_hist[k].first, cd.ang) <= 5.0) near_k.push_back(k);
        if (near_k.empty()) {
            blob_hist.emplace_back(cd.ang, BlobTrack{now, cd.ang, now});
            continue;
        }
        std::size_t oldest = near_k.front();
        for (std::size_t k : near_k)
            if (blob_hist[k].second.ref_time < blob_hist[oldest].second.ref_time) oldest = k;
        double ang_ref = blob_hist[oldest].second.ref_angle;
        double t_ref = blob_hist[oldest].second.ref_time;
        for (auto it = near_k.rbegin(); it != near_k.rend(); ++it)
            blob_hist.erase(blob_hist.begin() + static_cast<std::ptrdiff_t>(*it));
        if (ang_diff(cd.ang, ang_ref) >= 12.0) {
            ang_ref = cd.ang;
            t_ref = now;
        }
        blob_hist.emplace_back(cd.ang, BlobTrack{now, ang_ref, t_ref});
        if (now - t_ref > 0.4) static_angs.push_back(cd.ang);
    }

    std::vector<Cand> moving;
    for (const Cand& cd : cands)
        if (std::find(static_angs.begin(), static_angs.end(), cd.ang) == static_angs.end()) moving.push_back(cd);
    cands = std::move(moving);
    if (cands.empty()) return std::nullopt;

    auto largest = [&]() {
        const Cand* best = &cands.front();
        for (const Cand& cd : cands)
            if (cd.cnt > best->cnt || (cd.cnt == best->cnt && cd.ang > best->ang)) best = &cd;
        return best->ang;
    };
    if (!fish_hist.empty()) {
        const double last = fish_hist.back().second;
        const Cand* best = nullptr;
        double best_d = 0.0;
        for (const Cand& cd : cands) {
            const double d = ang_diff(cd.ang, last);
            if (d <= 45.0 && (!best || d < best_d)) {
                best = &cd;
                best_d = d;
            }
        }
        if (best) return best->ang;
    }
    return largest();
}

}  // namespace fishing
