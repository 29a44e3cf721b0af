// Reading one row by voting over several fast captures.

#include <algorithm>

#include "recognition/colour.h"
#include "wave_engine/run.h"
#include "wave_engine/settings_read.h"

namespace wave_engine {

void Tally::add(const std::string& letter) {
    for (auto& [l, n] : votes)
        if (l == letter) {
            ++n;
            return;
        }
    votes.emplace_back(letter, 1);
}

int Tally::total() const {
    int t = 0;
    for (const auto& v : votes) t += v.second;
    return t;
}

const std::string& Tally::top() const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < votes.size(); ++i)
        if (votes[i].second > votes[best].second) best = i;
    return votes[best].first;
}

int Tally::top_count() const {
    int m = 0;
    for (const auto& v : votes) m = std::max(m, v.second);
    return m;
}

int Tally::second() const {
    if (votes.size() < 2) return 0;
    std::vector<int> counts;
    for (const auto& v : votes) counts.push_back(v.second);
    std::sort(counts.begin(), counts.end(), std::greater<>());
    return counts[1];
}

bool Tally::leads_clearly() const { return !votes.empty() && top_count() - second() >= 2; }

WaveRead Run::_read_wave(const platform::Region& region, int tries) {
    pending_.reset();
    std::optional<std::vector<Tally>> votes;
    cv::Mat row_frame;  // the last capture that showed the row: its boxes are last_boxes
    detection::Row last_boxes;
    int reads = 0;

    std::optional<double> last_grab;
    for (int t = 0; t < tries; ++t) {
        if (stopped()) return {};
        // Captures closer together than one frame of the game's display
        // would show the same frame and add no vote.
        if (last_grab) {
            double wait = *last_grab + VOTE_SPACING - now();
            if (wait > 0) sleep(wait);
            if (stopped()) return {};
        }
        last_grab = now();
        cv::Mat frame = grab(region);
        auto got = deps_.detector->detect_letters_scoped(frame, req_int(s_, "val_min"), req_int(s_, "sat_max"),
                                                         true, true);
        if (got.letters.empty()) continue;
        if (!votes || votes->size() != got.letters.size()) votes.emplace(got.letters.size());
        for (std::size_t k = 0; k < got.letters.size(); ++k)
            if (got.letters[k] && !got.letters[k]->empty()) (*votes)[k].add(*got.letters[k]);
        last_boxes = got.boxes;
        row_frame = frame;
        ++reads;
        if (reads >= 2 && std::all_of(votes->begin(), votes->end(), [](const Tally& x) {
                return x.leads_clearly();
            }))
            break;
    }
    if (!votes || reads == 0) return {};

    bool pairs = !last_boxes.empty() && last_boxes.size() == votes->size();
    bool gaps = std::any_of(votes->begin(), votes->end(), [](const Tally& x) { return x.empty(); });
    if (pairs && gaps) {
        auto full = deps_.detector->detect_letters_scoped(row_frame, req_int(s_, "val_min"),
                                                          req_int(s_, "sat_max"), true, false);
        if (!full.letters.empty() && full.letters.size() == votes->size())
            for (std::size_t k = 0; k < votes->size(); ++k)
                if ((*votes)[k].empty() && full.letters[k] && !full.letters[k]->empty())
                    (*votes)[k].add(*full.letters[k]);
    }
    WaveRead out = finish_read(*votes, pairs ? last_boxes : detection::Row{}, row_frame);
    // A slot nobody could read leaves the row incomplete: typing the rest would
    // send a shorter row into the game, so this counts as nothing read. The
    // slots that were read are kept for a retry of the unread ones.
    if (out.letters.empty() && pairs) pending_ = PendingRead{std::move(*votes), last_boxes, row_frame};
    return out;
}

WaveRead Run::_reread_empty(const platform::Region& region) {
    if (!pending_ || stopped()) return {};
    cv::Mat frame = grab(region);
    detection::Row boxes = count_tiles(frame);
    PendingRead& p = *pending_;
    if (boxes.size() != p.votes.size()) return {};
    detection::Row unread;
    std::vector<std::size_t> where;
    for (std::size_t k = 0; k < boxes.size(); ++k)
        if (p.votes[k].empty() && !boxes[k].empty()) {
            unread.push_back(boxes[k]);
            where.push_back(k);
        }
    if (!unread.empty()) {
        auto got = deps_.detector->ocr_boxes(frame, unread);
        for (std::size_t i = 0; i < where.size() && i < got.size(); ++i)
            if (got[i] && !got[i]->empty()) p.votes[where[i]].add(*got[i]);
    }
    p.boxes = std::move(boxes);
    p.frame = frame;
    WaveRead out = finish_read(p.votes, p.boxes, p.frame);
    if (!out.letters.empty()) pending_.reset();
    return out;
}

WaveRead Run::finish_read(const std::vector<Tally>& votes, const detection::Row& boxes, const cv::Mat& frame) {
    if (votes.empty() || std::any_of(votes.begin(), votes.end(), [](const Tally& x) { return x.empty(); }))
        return {};
    WaveRead out;
    std::set<std::string> teach = host_.TEACH_LETTERS();
    for (const Tally& tally : votes) {
        const std::string& top = tally.top();
        out.letters.push_back(top);
        if (teach.count(top) && !host_._hl_confirmed(top) &&
            static_cast<double>(tally.second()) >= tally.total() / 3.0)
            out.uncertain = true;
    }
    if (boxes.size() == out.letters.size()) {
        for (std::size_t k = 0; k < out.letters.size(); ++k) {
            const std::string& l = out.letters[k];
            if (teach.count(l) && !host_._hl_confirmed(l) && recognition::tile_highlighted(frame, boxes[k])) {
                out.uncertain = true;
                break;
            }
        }
    }
    out.frame = frame;
    return out;
}

}  // namespace wave_engine
