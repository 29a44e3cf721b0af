// The test game's rules on made-up key polls: how a row starts, how keys
// count when they are polled once a frame, and how a row ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wave_game/game.h"

namespace {

using namespace wavegame;

std::bitset<26> keys(const std::string& held) {
    std::bitset<26> b;
    for (char c : held) b.set(static_cast<std::size_t>(c - 'a'));
    return b;
}

struct Played {
    std::vector<core::Json> log;
    double now = 1000.0;
    std::unique_ptr<WaveGame> game;

    explicit Played(std::vector<Look> looks, double limit = DEFAULT_LIMIT) {
        GameOptions o;
        o.looks = std::move(looks);
        o.seed = 3;
        o.limit = limit;
        o.notice = cv::Rect(900, 340, 200, 50);
        game = std::make_unique<WaveGame>(o, [this](const core::Json& j) { log.push_back(j); });
    }
    // Polls held for n frames.
    cv::Mat frames(const std::string& held, int n = 1) {
        cv::Mat f;
        for (int i = 0; i < n; ++i) {
            f = game->poll(keys(held), now);
            now += FRAME_SECS;
        }
        return f;
    }
    // Holds E long enough to start a row, then lets it go.
    void start() {
        frames("e", 20);
        frames("", 1);
    }
    // Types a word, each key held for 3 frames with one frame up between keys.
    void type(const std::string& w) {
        for (char c : w) {
            frames(std::string(1, static_cast<char>(c - 'A' + 'a')), 3);
            frames("", 1);
        }
    }
    std::vector<core::Json> events(const std::string& kind) const {
        std::vector<core::Json> out;
        for (const auto& j : log)
            if (j["event"] == kind)
                out.push_back(j);
        return out;
    }
    // Key presses judged against a row (the others are logged with no row).
    std::vector<core::Json> row_keys() const {
        std::vector<core::Json> out;
        for (const auto& j : events("key"))
            if (!j["row"].is_null())
                out.push_back(j);
        return out;
    }
    std::string letters() const { return events("row").back()["letters"].get<std::string>(); }
};

Look plain(const char* name) {
    Look l;
    l.name = name;
    l.fade_secs = 0.5;
    return l;
}

TEST(Game, HoldingTheStartKeyStartsARowAndTypingItPassesIt) {
    Played p({plain("a"), plain("b")});
    ASSERT_EQ(p.events("start").size(), 1u);
    p.frames("e", static_cast<int>(START_HOLD / FRAME_SECS) - 2);
    EXPECT_EQ(p.game->state(), WaveGame::State::Idle) << "a short hold starts nothing";
    p.frames("", 1);
    p.frames("e", 5);
    EXPECT_EQ(p.game->state(), WaveGame::State::Idle) << "the hold counts from its own start";
    p.frames("e", 20);
    ASSERT_EQ(p.game->state(), WaveGame::State::Row);
    // E still held into the row is no letter, even when the row begins with E.
    p.frames("e", 10);
    EXPECT_TRUE(p.row_keys().empty());
    EXPECT_EQ(p.events("key").size(), 2u) << "the two starts of the hold, outside a row";
    p.frames("", 1);

    const auto row = p.events("row").back();
    EXPECT_EQ(row["look"]["name"], "a");
    EXPECT_EQ(row["row"], 0);
    p.type(p.letters());
    const auto res = p.events("result");
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0]["passed"], true);
    EXPECT_EQ(res[0]["reason"], "typed");
    EXPECT_EQ(p.row_keys().size(), p.letters().size());
    EXPECT_EQ(p.game->state(), WaveGame::State::Notice);

    // The notice, then the next row takes the next look.
    p.frames("", static_cast<int>(NOTICE_SECS / FRAME_SECS) + 2);
    EXPECT_EQ(p.game->state(), WaveGame::State::Idle);
    p.start();
    EXPECT_EQ(p.events("row").back()["look"]["name"], "b");
    EXPECT_EQ(p.events("row").back()["row"], 1);
}

// Polled once a frame, a key let go and pressed again between two polls is
// down at both: one press. A doubled letter typed that way loses its second
// press, and the row runs out of time.
TEST(Game, AReleaseAndPressInsideOneFrameIsOnePress) {
    Look l = plain("a");
    Played p({l}, 2.0);
    // Find a seed's row with a doubled letter by playing rows until one comes.
    for (int guard = 0; guard < 60; ++guard) {
        p.start();
        const std::string w = p.letters();
        std::size_t dbl = std::string::npos;
        for (std::size_t i = 0; i + 1 < w.size(); ++i)
            if (w[i] == w[i + 1])
                dbl = i;
        if (dbl == std::string::npos) {
            p.frames("", static_cast<int>(2.0 / FRAME_SECS) + 40);  // let it time out and close
            continue;
        }
        p.type(w.substr(0, dbl));
        // Down for three polls, up and down again between two of them, down
        // for three more: every poll sees it down.
        const std::string k(1, static_cast<char>(w[dbl] - 'A' + 'a'));
        p.frames(k, 6);
        p.frames("", 1);
        p.type(w.substr(dbl + 2));
        p.frames("", static_cast<int>(2.0 / FRAME_SECS));
        const auto res = p.events("result").back();
        EXPECT_EQ(res["passed"], false);
        // Every key after the lost one was judged against the doubled letter's
        // second place: the next letter differs from it, so it failed there.
        EXPECT_TRUE(res["reason"] == "wrong" || res["reason"] == "timeout") << res.dump();
        return;
    }
    FAIL() << "no row with a doubled letter";
}

TEST(Game, AWrongLetterOrTheTimeLimitFailsTheRow) {
    Played p({plain("a")}, 1.5);
    p.start();
    const std::string w = p.letters();
    const char wrong = w[0] == 'Q' ? 'Z' : 'Q';
    p.type(std::string(1, wrong));
    auto res = p.events("result").back();
    EXPECT_EQ(res["passed"], false);
    EXPECT_EQ(res["reason"], "wrong");
    EXPECT_EQ(p.events("key").back()["ok"], false);
    EXPECT_EQ(p.events("key").back()["expected"], std::string(1, w[0]));

    // Keys during the notice change nothing and are logged as outside a row.
    p.frames("a", 2);
    EXPECT_TRUE(p.events("key").back()["row"].is_null());
    p.frames("", static_cast<int>(NOTICE_SECS / FRAME_SECS) + 2);

    p.start();
    const double started = p.events("row").back()["t"].get<double>();
    p.frames("", static_cast<int>(1.5 / FRAME_SECS) + 2);
    res = p.events("result").back();
    EXPECT_EQ(res["reason"], "timeout");
    EXPECT_NEAR(res["t"].get<double>() - started, 1.5, 2 * FRAME_SECS);
}

TEST(Game, TheRowFadesInAndTheNoticeShowsInItsRectangle) {
    Played p({plain("a")});
    cv::Mat idle = p.frames("");
    p.frames("e", 20);
    ASSERT_EQ(p.game->state(), WaveGame::State::Row);
    cv::Mat early = p.frames("e");
    cv::Mat later = p.frames("", 40);
    const cv::Rect tile = p.game->painter().tile_rect(1, 0.0);
    cv::Rect band(0, tile.y - 40, idle.cols, tile.height + 80);
    EXPECT_LT(cv::norm(early(band), idle(band), cv::NORM_L1),
              cv::norm(later(band), idle(band), cv::NORM_L1) / 4);

    p.type(std::string(1, p.letters()[0] == 'Q' ? 'Z' : 'Q'));
    cv::Mat notice = p.frames("");
    cv::Vec3b mid = notice.at<cv::Vec3b>(340 + 5, 900 + 100);
    EXPECT_GT(mid[2], 150);  // red
    EXPECT_LT(mid[1], 100);
}

}  // namespace
