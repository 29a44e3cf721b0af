#pragma once
// INTERIM: stand-in for the first share's Detector header until it lands.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "fishing/cluster.h"
#include "fishing/reading.h"

namespace fishing {

inline constexpr double BASE_H = 1080.0;
inline constexpr double CX_FRAC = 0.49973958333333335;
inline constexpr double CY_FRAC = 0.7948148148148148;
inline constexpr int BOX = 120, R_IN = 57, R_OUT = 76;
inline constexpr double SEARCH_X0 = 0.3, SEARCH_X1 = 0.7, SEARCH_Y0 = 0.55, SEARCH_Y1 = 0.98;
inline constexpr std::array<int, 3> YELLOW_LO{18, 70, 70}, YELLOW_HI{38, 255, 255};
inline constexpr int BRIGHT_V = 165, BRIGHT_S = 70;
inline constexpr double RED_MEAN_MIN = 40;
inline constexpr std::array<int, 3> GREEN_LO{45, 80, 120}, GREEN_HI{85, 255, 255};
inline constexpr int CAUGHT_DELTA = 80;
inline constexpr double LATENCY = 0.12, LAT_STEP = 0.04, LAT_MIN = 0.08, LAT_MAX = 0.4;
inline constexpr int N_ROUNDS = 6;
inline constexpr double KEY_HOLD = 0.05, COOLDOWN = 0.9, OCR_MIN_CONF = 0.3, VERIFY_TIMEOUT = 1.5;

std::filesystem::path letter_dir();
std::filesystem::path review_dir();
std::filesystem::path debug_dir();
std::filesystem::path cal_file();

using Shape = cv::Mat;
std::optional<Shape> _norm(const cv::Mat& mask);
double shape_iou(const Shape& a, const Shape& b);
using FontTemplates = std::vector<std::pair<std::string, Shape>>;
std::pair<std::optional<std::string>, double> ocr_letter(const cv::Mat& mask, const FontTemplates& font_tpls);
std::string safe_name(const std::string& ch);
using LetterTemplates = std::map<std::string, std::vector<cv::Mat>>;
LetterTemplates load_templates();
std::optional<std::filesystem::path> save_letter_template(const std::string& ch, const cv::Mat& mask);

struct BlobTrack {
    double last_seen = 0.0;
    double ang_ref = 0.0;
    double t_ref = 0.0;
};

class Detector {
public:
    Detector(int screen_w, int screen_h);

    int w = 0, h = 0;
    int box = 0;
    double r_in = 0, r_out = 0;
    int letter_r = 0;
    int cx = 0, cy = 0;
    cv::Mat rad, ang, annulus, zone_annulus;

    LetterTemplates templates;
    FontTemplates font_tpls;
    std::vector<std::string> votes;
    std::optional<std::string> current_letter;
    bool letter_is_guess = false;
    std::optional<cv::Mat> guess_mask;
    std::optional<cv::Mat> guess_color;
    std::optional<PendingVerify> pending_verify;
    double last_press_time = 0.0;
    int last_green = 0;
    int verify_green_max = 0;
    std::map<int, std::vector<double>> lat_samples;
    std::optional<double> fixed_latency;
    std::map<int, double> round_omega;
    std::map<std::string, cv::Mat> dbg_masks;
    int gap_frames = 0;
    int letter_streak = 0;
    std::optional<std::string> last_letter_read;
    int unknown_count = 0;
    std::vector<std::pair<double, double>> fish_hist;
    std::vector<std::pair<double, BlobTrack>> blob_hist;
    double last_omega = 0.0;
    int omega_streak = 0;
    double round_rotation = 0.0, rot_time = 0.0;
    std::vector<int> round_votes;
    int round_no = 0;
    std::vector<double> lat;

    void _build_grids();
    void set_center(int x, int y) {
        cx = x;
        cy = y;
    }
    double latency() const { return fixed_latency ? *fixed_latency : lat[static_cast<std::size_t>(round_index())]; }
    void _read_round(const cv::Mat& frame);
    bool locate(const cv::Mat& frame);

    // ---- frame analysis, prediction and catch check ----
    int round_index() const { return round_no < N_ROUNDS - 1 ? round_no : N_ROUNDS - 1; }
    void _fit_geometry(double crad);
    cv::Mat crop(const cv::Mat& frame) const;
    std::optional<WheelReading> analyze(const cv::Mat& frame, double now, bool _retry = false);
    std::pair<std::optional<std::string>, std::optional<cv::Mat>> read_letter(const cv::Mat& mid_hsv);
    std::pair<std::optional<std::string>, std::optional<cv::Mat>> _read_letter_raw(const cv::Mat& mid_hsv);
    std::optional<double> press_angle(std::optional<double> fish_angle, double t);
    bool ready_to_press() const;
    void note_press(double t);
    std::optional<VerifyEvent> check_verify(double t);
    void _save_latency();
    double add_lat_sample(int st, double val);
    void drop_pending_verify();

    std::optional<std::pair<double, Angles>> _zone_cache;
    int _zone_rej = 0;

private:
    friend struct DetectorProbe;  // tests drive the zone and fish steps directly
    void _wheel_absent_reset();
    Angles _zone_step(const cv::Mat& hsv, const cv::Mat& s, const cv::Mat& green_mask, double now);
    std::optional<double> _fish_step(const cv::Mat& s, const cv::Mat& v, double now);
};

std::string latency_text(const std::vector<double>& lat);

}  // namespace fishing
