#include "recognition/template_store.h"

#include "core/files.h"

namespace recognition {

TemplateStore::TemplateStore(std::filesystem::path folder)
    : template_path_(folder / "glyph_templates.npz"), snapshot_path_(folder / "glyph_templates.bak.npz") {}

void TemplateStore::load() {}
void TemplateStore::save() {}
void TemplateStore::clear() {}
bool TemplateStore::snapshot() { return false; }
bool TemplateStore::undo_last_teach() { return false; }
std::vector<std::pair<Letter, int>> TemplateStore::learned_summary() const { return {}; }
std::optional<cv::Mat> TemplateStore::render_glyph(const Letter&, int, int) const { return std::nullopt; }
TemplateMatch TemplateStore::match(const GlyphTemplate&) const { return {}; }
bool TemplateStore::confusable_partner_missing(const Letter&) const { return false; }
void TemplateStore::learn(const std::optional<GlyphTemplate>&, const std::optional<Letter>&) {}
int TemplateStore::purge_conflicts() { return 0; }
int TemplateStore::purge_outliers() { return 0; }
TemplateMap TemplateStore::templates() const {
    std::lock_guard lk(mu_);
    return _templates;
}
bool TemplateStore::empty() const { return true; }
std::size_t TemplateStore::letter_count() const { return 0; }
std::size_t TemplateStore::template_count() const { return 0; }
bool TemplateStore::dirty() const { return false; }
void TemplateStore::assign(TemplateMap, bool) {}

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
