#pragma once
// The template store: the learnt letter templates, on disk in
// glyph_templates.npz with a one-level backup glyph_templates.bak.npz.
//
// One process-wide store is shared by the Tk thread, the run worker and the
// benchmark thread, so every operation takes the store's mutex; the OCR pool
// threads never touch it. Disk writes go through a temporary file and a rename.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recognition/constants.h"
#include "recognition/score_bound.h"
#include "recognition/template_map.h"
#include "recognition/types.h"

namespace recognition {

// Result of a match: best letter and score, runner-up score and letter; -1.0
// marks an empty place.
struct TemplateMatch {
    std::optional<Letter> best_ch;
    double best = -1.0;
    double second = -1.0;
    std::optional<Letter> second_ch;
};

class TemplateStore {
public:
    // folder holds glyph_templates.npz and glyph_templates.bak.npz. Starts empty
    // and clean; nothing is read until load().
    explicit TemplateStore(std::filesystem::path folder);
    TemplateStore(const TemplateStore&) = delete;
    TemplateStore& operator=(const TemplateStore&) = delete;

    const std::filesystem::path& template_path() const { return template_path_; }
    const std::filesystem::path& snapshot_path() const { return snapshot_path_; }

    // Reads glyph_templates.npz when it exists. A file that cannot be read
    // leaves an empty store and is first copied to glyph_templates.npz.broken,
    // so the next save does not destroy the only copy of what was learnt; when
    // it cannot be copied aside it is never replaced (told once in the log).
    void load();
    // Writes the store when it changed since the last successful save; a
    // failed write is silent and keeps the store marked as changed. Other
    // processes share the file (a second copy of the program, the labeller,
    // the simulator's benchmark): under a lock beside the file the save reads
    // it again, keeps the templates another process added since this one read
    // or wrote it, leaves out those another process removed, and the store
    // then holds what was written.
    void save();
    // Forgets every template and deletes glyph_templates.npz; the backup stays.
    void clear();
    // Writes the whole store to the backup; true on success.
    bool snapshot();
    // Replaces the store by the backup and saves; false when there is no
    // readable backup (the store is then unchanged).
    bool undo_last_teach();
    // (letter, count) for every letter with templates, sorted by letter.
    std::vector<std::pair<Letter, int>> learned_summary() const;
    // Template idx of ch as a size x size 8-bit image, bright on the strokes.
    std::optional<cv::Mat> render_glyph(const Letter& ch, int idx = 0, int size = 64) const;

    // Best and runner-up letter for norm (a 48 x 48 template).
    TemplateMatch match(const GlyphTemplate& norm) const;
    // match() of every template of norms, in one pass over the store: each
    // stored template is read once for all of them. The scores are the same
    // bit for bit, so are the results. A stored template whose score is
    // bounded (detail/score_bound.h) below what could still change a glyph's
    // match is left out for that glyph; so is one bounded below floor: a best
    // or runner-up scoring floor or more is still exactly match()'s (letter
    // and score), one scoring less comes out as a lower score, another letter
    // below floor, or none. scored, when given, gets the number of (glyph,
    // template) products computed in full.
    std::vector<TemplateMatch> match_many(const std::vector<GlyphTemplate>& norms,
                                          double floor = -std::numeric_limits<double>::infinity(),
                                          std::size_t* scored = nullptr) const;
    // True when a look-alike partner of ch has no entry.
    bool confusable_partner_missing(const Letter& ch) const;

    // Admits norm under ch unless it looks like another letter (not a
    // look-alike partner) or repeats one of ch's own templates; at most 15 per
    // letter. Never saves.
    void learn(const std::optional<GlyphTemplate>& norm, const std::optional<Letter>& ch);
    // Start-up cleaning; each saves when it removed something and returns the
    // number of templates removed.
    int purge_conflicts();
    int purge_outliers();

    // Readers for other modules (copies share the template pixels: a stored
    // template is never changed in place, here or by a holder of a copy).
    TemplateMap templates() const;
    bool empty() const;
    std::size_t letter_count() const;
    std::size_t template_count() const;
    bool dirty() const;
    // Replaces the whole map (tools and tests); dirty as given. The map's
    // templates are shared, not copied: the caller changes none in place.
    void assign(TemplateMap map, bool dirty);

private:
    bool learn_locked(const GlyphTemplate& norm, const Letter& ch);
    void save_with_file_lock();

    std::filesystem::path template_path_;
    std::filesystem::path snapshot_path_;

    // Held for every disk operation, before mu_, so that saves, the clear and
    // the undo reach the disk in the order they were made.
    std::mutex file_mu_;
    mutable std::mutex mu_;
    TemplateMap _templates;
    bool _templates_dirty = false;
    // What the file held when this process last read or wrote it.
    TemplateMap on_disk_;
    // Templates that saves took from the file since the last snapshot, written
    // there by other processes; an undo keeps them.
    TemplateMap theirs_;
    // The file could be neither read nor copied aside: it is never replaced.
    bool keep_file_ = false;
    // Grows with every change, so a save that raced with a change keeps the
    // store marked as changed.
    std::uint64_t generation_ = 0;
    // The score summaries of the stored templates in store order, made for
    // generation summary_gen_; each keeps its template (which shares the
    // store's pixels), so a template still held is known by its pixels'
    // address when the store changes. Empty when a template is not 48 x 48.
    struct Summarised {
        GlyphTemplate pixels;
        detail::ScoreSummary summary;
    };
    mutable std::vector<Summarised> summaries_;
    mutable std::uint64_t summary_gen_ = ~std::uint64_t{0};
    mutable bool summaries_ok_ = false;
    bool refresh_summaries_locked() const;
};

// The process-wide store in the program folder (core::base_dir()).
TemplateStore& template_store();

// Operations on the process-wide store.
void save_templates();
void clear_templates();
bool snapshot_templates();
std::vector<std::pair<Letter, int>> learned_summary();
std::optional<cv::Mat> render_glyph(const Letter& ch, int idx = 0, int size = 64);
bool undo_last_teach();

namespace detail {
void _load_templates();
}  // namespace detail

}  // namespace recognition
