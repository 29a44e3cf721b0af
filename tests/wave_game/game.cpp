#include "tests/wave_game/game.h"

#include <stdexcept>

namespace wavegame {

namespace {
constexpr int KEY_E = 'e' - 'a';

std::string key_name(int letter) {
    return std::string(1, static_cast<char>('a' + letter));
}
}  // namespace

WaveGame::WaveGame(GameOptions opts, Sink sink) : opts_(std::move(opts)), sink_(std::move(sink)) {
    if (opts_.looks.empty())
        throw std::invalid_argument("the game needs at least one look");
    prepare(0);
    core::Json j = core::Json::object();
    j["event"] = "start";
    j["fixture"] = "wave row game: a test fixture, not a game";
    j["seed"] = opts_.seed;
    j["limit"] = opts_.limit;
    j["looks"] = opts_.looks.size();
    j["size"] = {opts_.size.width, opts_.size.height};
    j["notice"] = {opts_.notice.x, opts_.notice.y, opts_.notice.width, opts_.notice.height};
    sink_(j);
}

void WaveGame::prepare(int row) {
    const Look& look = opts_.looks[static_cast<std::size_t>(row) % opts_.looks.size()];
    const std::uint64_t seed = row_seed(opts_.seed, row);
    painter_ = std::make_unique<RowPainter>(look, row_letters(look, seed), seed, opts_.size);
    prepared_ = true;
}

void WaveGame::start_row(double now) {
    state_ = State::Row;
    typed_ = 0;
    row_t_ = now;
    hold_since_ = -1;
    const Look& look = painter_->look();
    core::Json j = core::Json::object();
    j["event"] = "row";
    j["row"] = row_;
    j["t"] = now;
    j["letters"] = painter_->letters();
    j["look_index"] = static_cast<std::size_t>(row_) % opts_.looks.size();
    j["look"] = look_to_json(look);
    sink_(j);
    ++row_;
}

void WaveGame::end_row(double now, bool passed, const char* reason) {
    core::Json j = core::Json::object();
    j["event"] = "result";
    j["row"] = row_ - 1;
    j["t"] = now;
    j["passed"] = passed;
    j["reason"] = reason;
    j["typed"] = typed_;
    j["secs"] = now - row_t_;
    sink_(j);
    state_ = State::Notice;
    passed_ = passed;
    notice_until_ = now + NOTICE_SECS;
    prepared_ = false;
}

void WaveGame::press(int letter, double now) {
    core::Json j = core::Json::object();
    j["event"] = "key";
    j["t"] = now;
    j["key"] = key_name(letter);
    if (state_ != State::Row) {
        j["row"] = nullptr;
        j["state"] = state_ == State::Idle ? "idle" : "notice";
        sink_(j);
        return;
    }
    const char expected = painter_->letters()[static_cast<std::size_t>(typed_)];
    const bool ok = static_cast<char>('A' + letter) == expected;
    j["row"] = row_ - 1;
    j["index"] = typed_;
    j["expected"] = std::string(1, expected);
    j["ok"] = ok;
    sink_(j);
    if (!ok) {
        end_row(now, false, "wrong");
        return;
    }
    if (++typed_ == static_cast<int>(painter_->letters().size()))
        end_row(now, true, "typed");
}

cv::Mat WaveGame::poll(const std::bitset<26>& down, double now) {
    if (t0_ < 0)
        t0_ = now;
    const std::bitset<26> pressed = down & ~prev_;
    prev_ = down;

    if (state_ == State::Notice && now >= notice_until_) {
        state_ = State::Idle;
        hold_since_ = -1;
    }
    // Keys outside a row are logged too (the start key, a stray letter).
    for (int k = 0; k < 26; ++k)
        if (pressed[static_cast<std::size_t>(k)])
            press(k, now);

    if (state_ == State::Row && now - row_t_ >= opts_.limit)
        end_row(now, false, "timeout");

    if (state_ == State::Idle) {
        if (!prepared_)
            prepare(row_);
        if (down[KEY_E]) {
            if (hold_since_ < 0)
                hold_since_ = now;
            if (now - hold_since_ >= START_HOLD - 1e-9)
                start_row(now);
        } else {
            hold_since_ = -1;
        }
    }

    cv::Mat f;
    if (state_ == State::Row) {
        const double fs = painter_->look().fade_secs;
        const double fade = fs <= 0 ? 1.0 : (now - row_t_ + FRAME_SECS) / fs;
        f = painter_->frame(typed_, fade, now - t0_);
    } else {
        if (!prepared_)
            prepare(row_);
        f = painter_->background().clone();
    }
    // The notice has a dark holder of its own in the game's interface, so the
    // scene behind (green grass, say) never reads as a notice.
    f(opts_.notice & cv::Rect(0, 0, f.cols, f.rows)).setTo(cv::Scalar(28, 26, 24));
    if (state_ == State::Notice)
        draw_notice(f, opts_.notice, passed_);
    return f;
}

}  // namespace wavegame
