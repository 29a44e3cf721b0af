#pragma once
// Draws the fishing wheel the way the game shows it, with known truth, for the
// tests, the benchmarks and the end-to-end window: a red centre disc with a
// light letter, a dark ring, a yellow zone arc, a bright fish mark, the white
// round counter "d/6" under the wheel and the green catch text above it.
// Angles are degrees round the wheel centre, 0 pointing right and growing
// clockwise on screen (rows grow downward).

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace fishtest {

// The letter size of the game's wheel on a 1080-line screen, in pixels a em.
inline constexpr double GAME_LETTER_PX = 34.0;

struct WheelScene {
    cv::Size screen{1920, 1080};
    // Wheel centre in screen pixels; (-1, -1) takes the game's default place
    // (959.5/1920 of the width, 858.4/1080 of the height, truncated).
    cv::Point centre{-1, -1};
    // Wheel size relative to its size on a 1080-line screen (disc radius 24).
    double size = 1.0;
    bool wheel = true;     // false: the scene alone
    char letter = 'A';     // '\0': the disc without a letter
    // The TrueType file the letter is drawn with, anti-aliased, at letter_px
    // pixels (times size); empty: a stroked Hershey letter.
    std::string font;
    double letter_px = GAME_LETTER_PX;
    double zone_centre = 90.0;
    double zone_half = 23.0;
    bool zone = true;
    std::optional<double> fish;        // fish angle, none: no fish mark
    std::vector<double> still_marks;   // further bright marks on the ring
    int round = 0;                     // counter "round/rounds"; -1: none
    int rounds = 6;
    bool caught = false;               // the green catch text
    cv::Scalar background{150, 110, 40};  // BGR, a blue-green water
};

// The whole screen image, 8-bit BGR.
cv::Mat render_wheel(const WheelScene& scene);
// Draws the wheel of scene into an existing screen image.
void draw_wheel(cv::Mat& screen, const WheelScene& scene);

// The centre the scene uses (its own, or the default place).
cv::Point scene_centre(const WheelScene& scene);

// The 0/1 mask of the letter as render_wheel draws it, cut to the letter
// square of a 1080-line wheel of the given size: what the bot's letter
// reader sees, for writing learnt letters into a test's letters folder.
cv::Mat letter_mask(char letter, double size = 1.0, const std::string& font = {},
                    double letter_px = GAME_LETTER_PX);

// One round of an animation: the letter, the zone, the fish's start angle and
// speed (degrees a second, signed), and how long the round lasts at most.
struct WheelRound {
    char letter = 'A';
    double zone_centre = 90.0;
    double zone_half = 23.0;
    double start = 0.0;
    double speed = 200.0;
    double length = 4.0;
    std::string font;            // empty: the stroked letter
    bool scripted_fail = false;  // the game lets this fish go whatever is pressed
};

// A minigame played in time: rounds with gaps in which the wheel is hidden.
// A round ends early when it is caught (catch()), after which the green text
// shows for caught_show seconds and the wheel disappears for gap seconds.
class WheelAnimation {
public:
    WheelAnimation(std::vector<WheelRound> rounds, WheelScene base, double gap = 0.6, double caught_show = 0.5);

    struct Truth {
        bool visible = false;  // wheel shown
        int round = -1;        // index of the round in play, -1 before, between or after
        double fish = 0.0;
        bool in_zone = false;  // fish inside the zone arc
        bool caught = false;   // green text shown
        bool finished = false;
    };
    Truth at(double t) const;
    WheelScene scene_at(double t) const;
    cv::Mat frame(double t) const { return render_wheel(scene_at(t)); }

    // A press of key taking effect at time t: catches when the round is in
    // play and not scripted to fail, the key is its letter and the fish is in
    // the zone. Returns whether it caught.
    bool press(char key, double t);
    // When round i began (after a first gap), or a negative value before it
    // has begun in the timeline so far.
    double round_start(int i) const;
    int rounds() const { return static_cast<int>(rounds_.size()); }
    const WheelRound& round(int i) const { return rounds_[static_cast<std::size_t>(i)]; }
    // Time at which every round has been played (catches as made so far).
    double end_time() const;

private:
    double round_begin(int i) const;
    double round_end(int i) const;  // when the fish stops (caught or length)
    std::vector<WheelRound> rounds_;
    std::vector<std::optional<double>> caught_at_;
    WheelScene base_;
    double gap_, caught_show_;
};

// Writes frames as a lossless FFV1 video that reads back bit-exact. path is
// UTF-8 on every system.
bool write_video(const std::string& path, const std::vector<cv::Mat>& frames, double fps);

// The replay fixture: two rounds ('K' then 'M'), turning either way, on a
// 640 x 720 screen at REPLAY_FPS frames a second, the wheel at REPLAY_SIZE.
inline constexpr double REPLAY_SIZE = 720.0 / 1080.0;
inline constexpr double REPLAY_FPS = 60.0;
std::vector<cv::Mat> replay_frames();

}  // namespace fishtest
