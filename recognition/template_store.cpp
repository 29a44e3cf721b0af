#include "recognition/template_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_map>

#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "recognition/glyph.h"
#include "recognition/matching.h"
#include "recognition/npz.h"

namespace recognition {

namespace fs = std::filesystem;
using detail::template_score;

namespace {

bool file_exists(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    // An unknown status (no right to look) counts as present, so the read
    // itself decides.
    return st.type() != fs::file_type::not_found;
}

core::Result<TemplateMap> read_store_file(const fs::path& p, int* refused = nullptr) {
    auto bytes = core::read_file(p);
    if (!bytes) return core::fail(bytes.error());
    return detail::read_npz(bytes.value(), refused);
}

bool valid_template(const GlyphTemplate& t) {
    return t.type() == CV_32FC1 && t.rows == detail::TEMPLATE_SIZE && t.cols == detail::TEMPLATE_SIZE &&
           cv::checkRange(t);
}

}  // namespace

TemplateStore::TemplateStore(fs::path folder)
    : template_path_(folder / "glyph_templates.npz"), snapshot_path_(folder / "glyph_templates.bak.npz") {}

void TemplateStore::load() {
    std::lock_guard fl(file_mu_);
    core::FileLock lock(template_path_);
    if (!file_exists(template_path_)) return;
    int refused = 0;
    auto map = read_store_file(template_path_, &refused);
    if (!map || refused > 0) {
        // Keep the damaged file: the next save would otherwise replace the only
        // copy of what was learnt (or of the members that were left out).
        // Without a copy aside it is never replaced.
        const std::string why = map ? std::to_string(refused) + " members left out" : map.error();
        if (!core::set_aside_unreadable(template_path_, why)) keep_file_ = true;
    }
    std::lock_guard lk(mu_);
    _templates = map ? std::move(map).value() : TemplateMap{};
    on_disk_ = _templates;
    ++generation_;
}

void TemplateStore::save() {
    std::lock_guard fl(file_mu_);
    save_with_file_lock();
}

namespace {

bool holds(const std::vector<GlyphTemplate>* seq, const GlyphTemplate& t) {
    if (!seq) return false;
    for (const auto& u : *seq)
        if (u.size() == t.size() && u.type() == t.type() && u.isContinuous() && t.isContinuous() &&
            std::memcmp(u.data, t.data, t.total() * t.elemSize()) == 0)
            return true;
    return false;
}

// The store to write when this process holds ours, last read or wrote base and
// the file now holds disk: what another process added since (in disk, not in
// base) is kept, and what another process removed (in base, gone from disk)
// stays removed; our own changes since base stand.
// Each template taken from another process is also added to theirs_out.
TemplateMap merged_store(const TemplateMap& ours, const TemplateMap& base, const TemplateMap& disk,
                         TemplateMap& theirs_out) {
    TemplateMap out;
    auto theirs = [&](const Letter& ch, const std::vector<GlyphTemplate>* mine) {
        std::vector<GlyphTemplate> added;
        if (const auto* d = disk.find(ch))
            for (const auto& t : *d)
                if (!holds(base.find(ch), t) && !holds(mine, t)) {
                    added.push_back(t);
                    theirs_out.get_or_add(ch).push_back(t);
                }
        return added;
    };
    for (const auto& [ch, seq] : ours) {
        std::vector<GlyphTemplate> kept;
        for (const auto& t : seq)
            if (holds(disk.find(ch), t) || !holds(base.find(ch), t)) kept.push_back(t);
        for (auto& t : theirs(ch, &seq)) kept.push_back(std::move(t));
        const auto cap = static_cast<std::size_t>(detail::MAX_PER_LETTER);
        if (kept.size() > cap && kept.size() > seq.size())
            kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - std::max(cap, seq.size())));
        if (!kept.empty()) out.set(ch, std::move(kept));
    }
    for (const auto& [ch, seq] : disk) {
        if (ours.find(ch)) continue;
        auto added = theirs(ch, nullptr);
        if (!added.empty()) out.set(ch, std::move(added));
    }
    return out;
}

}  // namespace

void TemplateStore::save_with_file_lock() {
    {
        std::lock_guard lk(mu_);
        if (!_templates_dirty || keep_file_) return;
    }
    // Another process may have saved since this one last read the file: read
    // it again under the lock, so that what it learnt is not written away.
    core::FileLock lock(template_path_);
    std::optional<TemplateMap> disk;
    if (!file_exists(template_path_)) {
        disk = TemplateMap{};
    } else if (auto m = read_store_file(template_path_)) {
        disk = std::move(m).value();
    } else if (!core::set_aside_unreadable(template_path_, m.error())) {
        std::lock_guard lk(mu_);
        keep_file_ = true;
        return;
    }
    std::string data;
    std::uint64_t gen = 0;
    TemplateMap written;
    try {
        std::lock_guard lk(mu_);
        if (!_templates_dirty) return;
        // A damaged file copied aside has nothing to merge.
        written = disk ? merged_store(_templates, on_disk_, *disk, theirs_) : _templates;
        auto bytes = detail::write_npz(written);
        if (!bytes) return;
        data = std::move(bytes).value();
        _templates = written;
        gen = ++generation_;
    } catch (const std::exception&) {
        return;  // out of memory: the store stays marked as changed
    }
    if (!core::atomic_write(template_path_, data)) return;
    std::lock_guard lk(mu_);
    on_disk_ = std::move(written);
    // A change made while the file was being written is not in it.
    if (generation_ == gen) _templates_dirty = false;
}

void TemplateStore::clear() {
    std::lock_guard fl(file_mu_);
    core::FileLock lock(template_path_);
    {
        std::lock_guard lk(mu_);
        _templates = TemplateMap{};
        on_disk_ = TemplateMap{};
        _templates_dirty = false;
        ++generation_;
    }
    std::error_code ec;
    fs::remove(template_path_, ec);
}

bool TemplateStore::snapshot() {
    std::lock_guard fl(file_mu_);
    std::string data;
    try {
        std::lock_guard lk(mu_);
        theirs_ = TemplateMap{};
        auto bytes = detail::write_npz(_templates);
        if (!bytes) return false;
        data = std::move(bytes).value();
    } catch (const std::exception&) {
        return false;
    }
    return core::atomic_write(snapshot_path_, data).ok();
}

bool TemplateStore::undo_last_teach() {
    std::lock_guard fl(file_mu_);
    if (!file_exists(snapshot_path_)) return false;
    auto map = read_store_file(snapshot_path_);
    if (!map) return false;
    {
        std::lock_guard lk(mu_);
        // What other processes learnt since the backup was taken is no part of
        // the teaching being undone.
        TemplateMap restored = std::move(map).value();
        for (const auto& [ch, seq] : theirs_)
            for (const auto& t : seq)
                if (holds(_templates.find(ch), t) && !holds(restored.find(ch), t))
                    restored.get_or_add(ch).push_back(t);
        _templates = std::move(restored);
        _templates_dirty = true;
        ++generation_;
    }
    save_with_file_lock();
    return true;
}

std::vector<std::pair<Letter, int>> TemplateStore::learned_summary() const {
    std::vector<std::pair<Letter, int>> out;
    {
        std::lock_guard lk(mu_);
        for (const auto& [ch, seq] : _templates)
            if (!seq.empty()) out.emplace_back(ch, static_cast<int>(seq.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<cv::Mat> TemplateStore::render_glyph(const Letter& ch, int idx, int size) const {
    GlyphTemplate t;
    {
        std::lock_guard lk(mu_);
        const auto* seq = _templates.find(ch);
        if (!seq || idx < 0 || static_cast<std::size_t>(idx) >= seq->size()) return std::nullopt;
        t = (*seq)[static_cast<std::size_t>(idx)];
    }
    if (size < 1) return std::nullopt;
    cv::Mat v;
    t.convertTo(v, CV_32F);
    double lo = 0.0;
    cv::minMaxLoc(v, &lo);
    v -= static_cast<float>(lo);
    double hi = 0.0;
    cv::minMaxLoc(v, nullptr, &hi);
    const float m = static_cast<float>(hi);
    cv::Mat u8(v.rows, v.cols, CV_8UC1);
    for (int r = 0; r < v.rows; ++r) {
        const float* src = v.ptr<float>(r);
        unsigned char* dst = u8.ptr<unsigned char>(r);
        for (int c = 0; c < v.cols; ++c) {
            float x = src[c];
            if (hi > 1e-6) x = x / m * 255.0f;
            else x = 0.0f;
            // Drop the fraction, as an 8-bit cast does.
            dst[c] = static_cast<unsigned char>(std::clamp(x, 0.0f, 255.0f));
        }
    }
    if (size == u8.cols && size == u8.rows) return u8;
    cv::Mat out;
    cv::resize(u8, out, cv::Size(size, size), 0, 0, cv::INTER_NEAREST);
    return out;
}

namespace {

// A letter's best score offered to a match: a strictly greater score takes the
// place, so among equal scores the letter first in store order keeps it.
void offer(TemplateMatch& m, const Letter& ch, double s) {
    if (s > m.best) {
        m.second_ch = m.best_ch;
        m.second = m.best;
        m.best_ch = ch;
        m.best = s;
    } else if (s > m.second) {
        m.second_ch = ch;
        m.second = s;
    }
}

}  // namespace

TemplateMatch TemplateStore::match(const GlyphTemplate& norm) const {
    TemplateMatch m;
    std::lock_guard lk(mu_);
    for (const auto& [ch, seq] : _templates) {
        if (seq.empty()) continue;  // a letter without templates has no score
        double s = -std::numeric_limits<double>::infinity();
        for (const auto& t : seq) s = std::max(s, template_score(norm, t));
        offer(m, ch, s);
    }
    return m;
}

bool TemplateStore::refresh_summaries_locked() const {
    if (summary_gen_ == generation_) return summaries_ok_;
    // Templates still held keep their summaries: their pixels never change
    // in place, and the old summary's own reference keeps the address from
    // being reused by another template.
    std::unordered_map<const void*, std::size_t> known;
    for (std::size_t i = 0; i < summaries_.size(); ++i) known.emplace(summaries_[i].pixels.data, i);
    std::vector<Summarised> fresh;
    fresh.reserve(_templates.template_count());
    bool ok = true;
    for (const auto& [ch, seq] : _templates) {
        for (const auto& t : seq) {
            if (t.type() != CV_32FC1 || !t.isContinuous() || t.rows != detail::SUMMARY_SIDE ||
                t.cols != detail::SUMMARY_SIDE) {
                ok = false;
                break;
            }
            if (const auto it = known.find(t.data); it != known.end()) {
                fresh.push_back(summaries_[it->second]);
                continue;
            }
            Summarised s{t, {}};
            (void)detail::summarise(t.ptr<float>(0), static_cast<int>(t.total()), s.summary);
            fresh.push_back(std::move(s));
        }
        if (!ok) break;
    }
    if (!ok) fresh.clear();
    summaries_ = std::move(fresh);
    summaries_ok_ = ok;
    summary_gen_ = generation_;
    return ok;
}

std::vector<TemplateMatch> TemplateStore::match_many(const std::vector<GlyphTemplate>& norms, double floor,
                                                     std::size_t* scored) const {
    std::vector<TemplateMatch> out(norms.size());
    if (scored) *scored = 0;
    if (norms.empty()) return out;
    std::vector<const float*> ptrs;
    ptrs.reserve(norms.size());
    for (const auto& g : norms) {
        CV_Assert(g.type() == CV_32FC1 && g.isContinuous() && g.total() == norms.front().total());
        ptrs.push_back(g.ptr<float>(0));
    }
    const int n = static_cast<int>(norms.front().total());
    const std::size_t count = norms.size();
    // The glyphs' own summaries; without them (not 48 x 48) every product is
    // computed.
    std::vector<detail::ScoreSummary> glyph_sums(count);
    bool bounded = true;
    for (std::size_t i = 0; i < count && bounded; ++i) bounded = detail::summarise(ptrs[i], n, glyph_sums[i]);
    std::vector<const float*> glyph_coeffs(count), pick_ptrs, fine_ptrs;
    for (std::size_t i = 0; i < count; ++i) glyph_coeffs[i] = glyph_sums[i].coeff.data();
    std::vector<std::size_t> pick, fine;
    pick.reserve(count);
    fine.reserve(count);
    std::vector<double> letter_best(count), scores(count), products(count);
    std::size_t products_done = 0;

    std::lock_guard lk(mu_);
    bounded = bounded && refresh_summaries_locked();
    std::size_t flat = 0;
    for (const auto& [ch, seq] : _templates) {
        if (seq.empty()) continue;
        std::fill(letter_best.begin(), letter_best.end(), -std::numeric_limits<double>::infinity());
        for (const auto& t : seq) {
            CV_Assert(t.type() == CV_32FC1 && t.isContinuous() && static_cast<int>(t.total()) == n);
            pick.clear();
            if (!bounded) {
                for (std::size_t i = 0; i < count; ++i) pick.push_back(i);
            } else {
                // A product below every one of these changes nothing: not the
                // letter's best so far, not the glyph's runner-up so far (the
                // best is never below it), not floor.
                const detail::ScoreSummary& ts = summaries_[flat].summary;
                fine.clear();
                fine_ptrs.clear();
                for (std::size_t i = 0; i < count; ++i) {
                    const double need = std::max({floor, out[i].second, letter_best[i]});
                    if (detail::coarse_bound(glyph_sums[i], ts) < need) continue;
                    if (detail::least_fine_bound(glyph_sums[i], ts) < need) {
                        fine.push_back(i);
                        fine_ptrs.push_back(glyph_coeffs[i]);
                    } else {
                        pick.push_back(i);
                    }
                }
                if (!fine.empty()) {
                    detail::dot_many(fine_ptrs.data(), static_cast<int>(fine.size()), ts.coeff.data(),
                                     detail::SUMMARY_LEN, products.data());
                    for (std::size_t k = 0; k < fine.size(); ++k) {
                        const std::size_t i = fine[k];
                        const double need = std::max({floor, out[i].second, letter_best[i]});
                        if (!(detail::fine_bound(products[k], glyph_sums[i], ts) < need)) pick.push_back(i);
                    }
                }
            }
            ++flat;
            if (pick.empty()) continue;
            pick_ptrs.clear();
            for (std::size_t i : pick) pick_ptrs.push_back(ptrs[i]);
            // Each product has its own fixed order of additions whatever the
            // block it is computed in: the same bits as one at a time.
            detail::dot_many(pick_ptrs.data(), static_cast<int>(pick.size()), t.ptr<float>(0), n,
                             scores.data());
            for (std::size_t k = 0; k < pick.size(); ++k)
                letter_best[pick[k]] = std::max(letter_best[pick[k]], scores[k]);
            products_done += pick.size();
        }
        for (std::size_t i = 0; i < count; ++i) offer(out[i], ch, letter_best[i]);
    }
    if (scored) *scored = products_done;
    return out;
}

bool TemplateStore::confusable_partner_missing(const Letter& ch) const {
    if (ch.size() != 1) return false;
    std::lock_guard lk(mu_);
    for (const auto& [p, q] : detail::CONFUSABLE) {
        char other = 0;
        if (ch[0] == p) other = q;
        else if (ch[0] == q) other = p;
        else continue;
        const auto* seq = _templates.find(Letter(1, other));
        if (!seq || seq->empty()) return true;
    }
    return false;
}

void TemplateStore::learn(const std::optional<GlyphTemplate>& norm, const std::optional<Letter>& ch) {
    if (!norm || !ch || !valid_template(*norm)) return;
    // The store keeps its own copy: the caller's matrix may be reused.
    const GlyphTemplate own = norm->clone();
    std::lock_guard lk(mu_);
    learn_locked(own, *ch);
}

bool TemplateStore::learn_locked(const GlyphTemplate& norm, const Letter& ch) {
    for (const auto& [other, seq] : _templates) {
        if (other == ch || detail::confusable_pair(other, ch)) continue;
        for (const auto& t : seq)
            if (template_score(norm, t) > 0.9) return false;  // looks like another letter
    }
    if (const auto* own = _templates.find(ch)) {
        for (const auto& t : *own)
            if (template_score(norm, t) > 0.97) return false;  // a near duplicate
    }
    auto& seq = _templates.get_or_add(ch);
    seq.push_back(norm);
    if (seq.size() > static_cast<std::size_t>(detail::MAX_PER_LETTER)) seq.erase(seq.begin());
    _templates_dirty = true;
    ++generation_;
    return true;
}

int TemplateStore::purge_conflicts() {
    int count = 0;
    {
        std::lock_guard lk(mu_);
        std::vector<Letter> letters;
        for (const auto& e : _templates) letters.push_back(e.first);
        std::sort(letters.begin(), letters.end());
        std::map<Letter, std::vector<bool>> marks;
        for (const auto& l : letters) marks[l].assign(_templates.find(l)->size(), false);
        for (std::size_t a = 0; a < letters.size(); ++a) {
            const auto& sa = *_templates.find(letters[a]);
            for (std::size_t b = a + 1; b < letters.size(); ++b) {
                if (detail::confusable_pair(letters[a], letters[b])) continue;
                const auto& sb = *_templates.find(letters[b]);
                for (std::size_t ia = 0; ia < sa.size(); ++ia)
                    for (std::size_t ib = 0; ib < sb.size(); ++ib)
                        if (template_score(sa[ia], sb[ib]) > 0.92) {
                            marks[letters[a]][ia] = true;
                            marks[letters[b]][ib] = true;
                        }
            }
        }
        for (const auto& l : letters) {
            const auto& mk = marks[l];
            if (std::find(mk.begin(), mk.end(), true) == mk.end()) continue;
            const auto& old = *_templates.find(l);
            std::vector<GlyphTemplate> kept;
            for (std::size_t i = 0; i < old.size(); ++i) {
                if (mk[i]) ++count;
                else kept.push_back(old[i]);
            }
            if (kept.empty()) _templates.erase(l);
            else _templates.set(l, std::move(kept));
        }
        if (count > 0) {
            _templates_dirty = true;
            ++generation_;
        }
    }
    if (count > 0) save();
    return count;
}

int TemplateStore::purge_outliers() {
    int count = 0;
    {
        std::lock_guard lk(mu_);
        std::vector<Letter> letters;
        for (const auto& e : _templates) letters.push_back(e.first);
        for (const auto& l : letters) {
            const auto& seq = *_templates.find(l);
            const std::size_t n = seq.size();
            if (n < 3) continue;
            std::vector<std::size_t> parent(n);
            for (std::size_t i = 0; i < n; ++i) parent[i] = i;
            auto find = [&](std::size_t i) {
                while (parent[i] != i) {
                    parent[i] = parent[parent[i]];
                    i = parent[i];
                }
                return i;
            };
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i + 1; j < n; ++j)
                    if (template_score(seq[i], seq[j]) >= 0.7) {
                        const std::size_t rj = find(j);
                        const std::size_t ri = find(i);
                        parent[ri] = rj;
                    }
            // Groups in the order of their lowest index.
            std::vector<std::size_t> roots;
            std::vector<std::vector<std::size_t>> groups;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t r = find(i);
                auto it = std::find(roots.begin(), roots.end(), r);
                if (it == roots.end()) {
                    roots.push_back(r);
                    groups.push_back({i});
                } else {
                    groups[static_cast<std::size_t>(it - roots.begin())].push_back(i);
                }
            }
            std::size_t keep = 0;
            for (std::size_t g = 1; g < groups.size(); ++g)
                if (groups[g].size() > groups[keep].size()) keep = g;
            if (groups[keep].size() < n) {
                std::vector<GlyphTemplate> kept;
                for (std::size_t i : groups[keep]) kept.push_back(seq[i]);
                count += static_cast<int>(n - kept.size());
                _templates.set(l, std::move(kept));
            }
        }
        if (count > 0) {
            _templates_dirty = true;
            ++generation_;
        }
    }
    if (count > 0) save();
    return count;
}

TemplateMap TemplateStore::templates() const {
    std::lock_guard lk(mu_);
    return _templates;
}

bool TemplateStore::empty() const {
    std::lock_guard lk(mu_);
    for (const auto& e : _templates)
        if (!e.second.empty()) return false;
    return true;
}

std::size_t TemplateStore::letter_count() const {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (const auto& e : _templates)
        if (!e.second.empty()) ++n;
    return n;
}

std::size_t TemplateStore::template_count() const {
    std::lock_guard lk(mu_);
    return _templates.template_count();
}

bool TemplateStore::dirty() const {
    std::lock_guard lk(mu_);
    return _templates_dirty;
}

void TemplateStore::assign(TemplateMap map, bool dirty) {
    std::lock_guard lk(mu_);
    _templates = std::move(map);
    _templates_dirty = dirty;
    ++generation_;
}

TemplateStore& template_store() {
    static TemplateStore store(core::base_dir());
    return store;
}

void save_templates() { template_store().save(); }
void clear_templates() { template_store().clear(); }
bool snapshot_templates() { return template_store().snapshot(); }
std::vector<std::pair<Letter, int>> learned_summary() { return template_store().learned_summary(); }
std::optional<cv::Mat> render_glyph(const Letter& ch, int idx, int size) {
    return template_store().render_glyph(ch, idx, size);
}
bool undo_last_teach() { return template_store().undo_last_teach(); }

namespace detail {
void _load_templates() { template_store().load(); }
}  // namespace detail

}  // namespace recognition
