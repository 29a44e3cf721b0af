#include "recognition/batch.h"

#include "core/thread_pool.h"
#include "recognition/constants.h"
#include "recognition/glyph.h"
#include "recognition/matching.h"

namespace recognition::detail {

namespace {

// Per box of the voting round: best confidence and votes per letter, letters
// in the order of their first read.
struct Votes {
    std::vector<Letter> order;
    std::vector<double> best;
    std::vector<int> votes;
    std::vector<bool> by_word;  // named by a single-word (mode 8) read

    void add(const OcrRead& r, int psm = 10) {
        if (!r.letter) return;
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k] == *r.letter) {
                if (r.conf > best[k]) best[k] = r.conf;
                ++votes[k];
                if (psm == 8) by_word[k] = true;
                return;
            }
        order.push_back(*r.letter);
        best.push_back(r.conf);
        votes.push_back(1);
        by_word.push_back(psm == 8);
    }
    // No read named a letter with any confidence.
    bool unsure() const {
        for (double b : best)
            if (b > 0.0) return false;
        return true;
    }
    // The index of the winner: the greatest best confidence, then the most
    // votes, then the letter met first; a single-character mistake of the
    // engine gives way to the letter the word reads named instead.
    std::size_t winner() const {
        std::size_t w = 0;
        for (std::size_t j = 1; j < order.size(); ++j)
            if (best[j] > best[w] || (best[j] == best[w] && votes[j] > votes[w])) w = j;
        if (by_word[w]) return w;
        for (const auto& [mistake, meant] : SINGLE_CHAR_MISTAKES)
            if (order[w] == Letter(1, mistake))
                for (std::size_t j = 0; j < order.size(); ++j)
                    if (order[j] == Letter(1, meant) && by_word[j]) return j;
        return w;
    }
};

// A first read of a letter the single-character mode takes for another is
// not final on its own.
bool single_char_mistake(const Letter& l) {
    for (const auto& [mistake, meant] : SINGLE_CHAR_MISTAKES)
        if (l == Letter(1, mistake)) return true;
    return false;
}

struct Task {
    std::size_t box;
    cv::Mat image;
    int psm;
};

}  // namespace

std::vector<std::optional<Letter>> ocr_all(TemplateStore& store, OcrEngine& engine, const cv::Mat& gray,
                                           const std::vector<Box>& boxes, int workers) {
    std::vector<std::optional<Letter>> results(boxes.size());
    if (boxes.empty()) return results;

    // Stage 0: templates. Every box gets its template first, so OCR results
    // are learnt even into an empty store.
    // A glyph that reaches the side of its box's crop may be cut (a box at the
    // wrong height): it is read, but never learnt.
    std::vector<std::optional<GlyphTemplate>> norms;
    std::vector<bool> whole(boxes.size(), false);
    norms.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        auto cut = cut_glyph(gray, boxes[i]);
        whole[i] = cut && cut->whole;
        norms.push_back(_norm_template(cut ? std::optional<GlyphBitmap>(std::move(cut->bitmap)) : std::nullopt));
    }
    auto learn = [&](std::size_t i, const Letter& ch) {
        if (whole[i]) store.learn(norms[i], ch);
    };
    std::vector<std::size_t> pending;
    const bool have_store = !store.empty();
    // Every glyph in one pass over the store.
    std::vector<GlyphTemplate> glyphs;
    for (const auto& n : norms)
        if (n && have_store) glyphs.push_back(*n);
    const std::vector<TemplateMatch> matches = store.match_many(glyphs);
    std::size_t next = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (norms[i] && have_store) {
            const TemplateMatch& m = matches[next++];
            const double margin = (m.best_ch && m.second_ch && confusable_pair(*m.best_ch, *m.second_ch))
                                      ? NCC_MARGIN_CONFUSED
                                      : NCC_MARGIN;
            // A letter whose look-alike partner is not learnt yet would win
            // without competition: the engine decides instead.
            if (m.best_ch && m.best >= NCC_ACCEPT && m.best - m.second >= margin &&
                !store.confusable_partner_missing(*m.best_ch)) {
                results[i] = m.best_ch;
                continue;
            }
        }
        pending.push_back(i);
    }
    if (pending.empty()) return results;

    // Stage 1: one read of every pending box, all at once.
    std::vector<std::vector<cv::Mat>> variants(boxes.size());
    for (std::size_t i : pending) variants[i] = _prep_variants(gray, boxes[i]);
    workers = std::max(1, workers);
    std::vector<std::size_t> readable;
    for (std::size_t i : pending)
        if (!variants[i].empty()) readable.push_back(i);
    std::vector<OcrRead> first;
    if (!readable.empty()) {
        core::ThreadPool pool(workers);
        first = pool.map(readable, [&](std::size_t i) { return _ocr_char_conf(engine, variants[i][0], 10); });
    }
    std::vector<std::size_t> still;
    std::vector<OcrRead> still_first;
    for (std::size_t k = 0; k < readable.size(); ++k) {
        const std::size_t i = readable[k];
        const OcrRead& r = first[k];
        if (r.letter && r.conf >= HIGH_CONF && !single_char_mistake(*r.letter)) {
            results[i] = r.letter;
            if (r.conf >= LEARN_CONF) learn(i, *r.letter);
        } else {
            still.push_back(i);
            still_first.push_back(r);
        }
    }

    // Stage 2: three more reads of every box still in doubt, and a vote.
    if (!still.empty()) {
        std::vector<Task> tasks;
        for (std::size_t i : still)
            for (std::size_t v = 0; v < variants[i].size(); ++v)
                for (int psm : OCR_PSMS) {
                    if (v == 0 && psm == 10) continue;
                    tasks.push_back({i, variants[i][v], psm});
                }
        std::vector<OcrRead> reads;
        {
            core::ThreadPool pool(workers);
            reads = pool.map(tasks, [&](const Task& t) { return _ocr_char_conf(engine, t.image, t.psm); });
        }
        std::vector<Votes> tally(still.size());
        for (std::size_t k = 0; k < still.size(); ++k) tally[k].add(still_first[k]);
        std::size_t k = 0;
        for (std::size_t t = 0; t < tasks.size(); ++t) {
            while (still[k] != tasks[t].box) ++k;
            tally[k].add(reads[t], tasks[t].psm);
        }
        // A glyph that no read named, or named only with no confidence at all,
        // is read again at a half and a third of the size: the engine's answer
        // for a lone glyph turns on its size (a clean O of some fonts gives
        // nothing at one size and an O at another; a tall I, nothing in mode 10
        // and a T at confidence 0 in mode 8, and an I at a third).
        std::vector<Task> again;
        for (std::size_t k2 = 0; k2 < still.size(); ++k2)
            if (tally[k2].unsure())
                for (int part : {2, 3}) again.push_back({k2, _smaller(variants[still[k2]][0], part), 10});
        if (!again.empty()) {
            core::ThreadPool pool(workers);
            const auto reads2 =
                pool.map(again, [&](const Task& t) { return _ocr_char_conf(engine, t.image, t.psm); });
            for (std::size_t t = 0; t < again.size(); ++t) tally[again[t].box].add(reads2[t]);
        }
        for (std::size_t k2 = 0; k2 < still.size(); ++k2) {
            const std::size_t i = still[k2];
            const Votes& v = tally[k2];
            if (!v.order.empty()) {
                const std::size_t w = v.winner();
                results[i] = v.order[w];
                if (v.best[w] >= LEARN_CONF) learn(i, v.order[w]);
            } else {
                // A thin upright stroke that no read named is an I.
                const auto ratio = _dark_letter_aspect(variants[i][0]);
                if (ratio && *ratio < 0.38) results[i] = Letter("I");
            }
        }
    }

    // Stage 3: one save for the whole call; free when nothing changed.
    store.save();
    return results;
}

std::vector<std::optional<Letter>> _ocr_all(const cv::Mat& gray, const std::vector<Box>& boxes) {
    return ocr_all(template_store(), *ocr_engine(), gray, boxes, core::default_worker_count());
}

}  // namespace recognition::detail
