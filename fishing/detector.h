#pragma once
// The wheel detector: everything the bot knows about the wheel on the screen.
//
// A detector works on frames of the whole screen (w x h). The analysed square is
// the 2*box square centred on (cx, cy); the letter square is the 2*letter_r
// square at its middle. A detector belongs to the one thread that drives it and
// has no lock.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "fishing/constants.h"
#include "fishing/letters.h"
#include "fishing/reading.h"
#include "fishing/shapes.h"

namespace fishing {

// A press waiting for its catch check.
struct PressRecord {
    std::string letter;
    std::optional<cv::Mat> mask;   // copy of guess_mask for a guessed letter
    std::optional<cv::Mat> color;  // copy of guess_color for a guessed letter
    double time = 0.0;
    int green = 0;  // last_green at the press
    bool guessed = false;
    int round_index = 0;
};

// A bright blob tracked on the ring, keyed by the angle it was last seen at.
struct BlobTrack {
    double last_seen = 0.0;
    double ref_angle = 0.0;
    double ref_time = 0.0;
};

// The last accepted zone of the frame analysis.
struct ZoneCache {
    double time = 0.0;
    std::vector<double> angles;
};

class Detector {
public:
    // Builds a detector for frames of screen_w x screen_h pixels, reading the
    // learnt masks, the fonts and latency.txt from paths. Errors of the letter
    // folder and of the fonts propagate; latency.txt problems keep the defaults
    // (a file there that cannot be read is copied aside as latency.txt.broken,
    // or kept from being replaced when it cannot be copied).
    Detector(int screen_w, int screen_h, const DataPaths& paths = default_paths());

    // Rebuilds rad, ang, annulus and zone_annulus from box, r_in and r_out.
    void _build_grids();
    // Moves the wheel centre; the grids are relative to it and stay valid.
    void set_center(int cx, int cy);
    // Press delay that applies now: fixed_latency, else lat[round index].
    double latency() const;
    // Reads the round counter under the wheel into round_votes and round_no.
    void _read_round(const cv::Mat& frame);
    // Finds the red centre disc in the search band; on success re-centres and
    // refits the geometry and returns true, else changes nothing.
    bool locate(const cv::Mat& frame);
    // Refits box, r_in, r_out, letter_r and the grids to a measured disc radius.
    void _fit_geometry(double crad);
    // The half side of the analysed square that _fit_geometry would give.
    static int fitted_box(double crad);
    // The analysed square of frame around the centre, sharing its pixels; cut
    // by the frame's edges (then smaller than 2*box).
    cv::Mat crop(const cv::Mat& frame) const;

    // Round index of the current round: min(round_no, N_ROUNDS - 1).
    int round_index() const { return round_no < N_ROUNDS - 1 ? round_no : N_ROUNDS - 1; }

    DataPaths paths;

    // Geometry.
    int w = 0;
    int h = 0;
    int box = 0;
    double r_in = 0.0;
    double r_out = 0.0;
    int letter_r = 0;
    int cx = 0;
    int cy = 0;

    // Letter shapes.
    LetterTemplates templates;
    std::vector<ShapeTemplate> font_tpls;

    // Letter reader, press and catch-check state.
    std::vector<std::string> votes;
    std::optional<std::string> current_letter;
    bool letter_is_guess = false;
    std::optional<cv::Mat> guess_mask;
    std::optional<cv::Mat> guess_color;
    std::optional<PressRecord> pending_verify;
    double last_press_time = 0.0;
    int last_green = 0;
    int verify_green_max = 0;
    std::map<int, std::vector<double>> lat_samples;
    // Delays measured from catches, by round index: the time from a press to
    // the first frame that showed its catch text.
    std::map<int, std::vector<double>> seen_delays;
    // Misses of sure letters in a row since the last catch, by round index.
    std::map<int, int> miss_run;
    // Time of the previous catch check, for the spacing of the frames.
    std::optional<double> last_verify_time;
    std::optional<double> fixed_latency;
    std::map<int, double> round_omega;
    std::map<std::string, cv::Mat> dbg_masks;
    int gap_frames = 0;
    int letter_streak = 0;
    std::optional<std::string> last_letter_read;
    int unknown_count = 0;
    std::vector<std::pair<double, double>> fish_hist;      // (time, angle), oldest first
    std::vector<std::pair<double, BlobTrack>> blob_hist;  // insertion order, keyed by angle
    double last_omega = 0.0;
    int omega_streak = 0;
    double round_rotation = 0.0;
    double rot_time = 0.0;

    // Press delay per round index.
    std::array<double, N_ROUNDS> lat{};

    // Round counter.
    std::vector<ShapeTemplate> round_full_tpls;
    std::vector<ShapeTemplate> round_digit_tpls;
    std::vector<int> round_votes;
    int round_no = 0;

    // Tables of the analysed square, 2*box on a side: distance from the centre
    // and angle in degrees (CV_64F); ring and zone ring (CV_8U, 255 inside).
    cv::Mat rad;
    cv::Mat ang;
    cv::Mat annulus;
    cv::Mat zone_annulus;

    // Zone state of the frame analysis, not set by the constructor.
    std::optional<ZoneCache> _zone_cache;
    int _zone_rej = 0;

    // ---- Frame analysis, letter reading, prediction and catch check ----
    // (analysis.cpp, letter_read.cpp, predict.cpp, catch_check.cpp)

    // One reading of the wheel in frame (screen coordinates), or none when the
    // minigame is not shown. now stamps the zone cache and the blob history:
    // the caller's clock (monotonic time live, video time in the test loop).
    std::optional<WheelReading> analyze(const cv::Mat& frame, double now, bool _retry = false);
    // The centre letter of the letter square (HSV) and its read streak.
    LetterRead read_letter(const cv::Mat& mid_hsv);
    LetterRead _read_letter_raw(const cv::Mat& mid_hsv);
    // The fish angle at the moment a press sent at t takes effect, or none.
    std::optional<double> press_angle(std::optional<double> fish_angle, double t);
    // Whether enough of the round has been watched to trust the prediction.
    bool ready_to_press() const;
    // Records a press at t for the catch check.
    void note_press(double t);
    // Decides a pending press at t: caught, learned, wrong or missed; none
    // while undecided or nothing is pending.
    std::optional<VerifyEvent> check_verify(double t);
    // Writes lat to latency.txt through a temporary file; never fails outward.
    void _save_latency();
    // Sets a round's delay to the median of the delays observed for it.
    double add_lat_sample(int st, double val);
    // Forgets a pending catch check without judging it (the bot was switched off).
    void drop_pending_verify() { pending_verify.reset(); }
    // Learns a delay measured from a catch in round index st.
    void _learn_seen_delay(int st, double val);

private:
    friend struct DetectorProbe;  // tests drive the zone and fish steps directly
    void _wheel_absent_reset();
    std::vector<double> _zone_step(const cv::Mat& hsv, const cv::Mat& s, const cv::Mat& green_mask, double now);
    std::optional<double> _fish_step(const cv::Mat& s, const cv::Mat& v, double now);
};

// The text of latency.txt for the delays lat: three decimals, one space between.
std::string latency_text(const std::array<double, N_ROUNDS>& lat);

// The delays read from text in latency.txt form over lat, or none when the text
// holds a token that is no number (lat then stays as it is).
std::optional<std::array<double, N_ROUNDS>> parse_latency(std::string_view text,
                                                          std::array<double, N_ROUNDS> lat);

}  // namespace fishing
