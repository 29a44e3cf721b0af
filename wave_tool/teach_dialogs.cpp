#include "wave_tool/teach_dialogs.h"

#include "recognition/template_store.h"

namespace wave_tool {

void LetterSet::add(const std::string& ch) {
    std::lock_guard lock(m_);
    letters_.insert(ch);
}

bool LetterSet::contains(const std::string& ch) const {
    std::lock_guard lock(m_);
    return letters_.count(ch) > 0;
}

std::set<std::string> LetterSet::snapshot() const {
    std::lock_guard lock(m_);
    return letters_;
}

void ask_teach(const TeachHost&, const cv::Mat&, std::vector<std::string>&, const core::Json&) {}
void ask_teach_full(const TeachHost&, const cv::Mat&, std::vector<std::string>&, const core::Json&) {}

void undo_teach(const std::function<void(const std::string&)>& log) {
    if (recognition::undo_last_teach())
        log("↶ ยกเลิกการสอนล่าสุดแล้ว — คืน template กลับสภาพก่อนสอน");
    else
        log("ไม่มีการสอนให้ยกเลิก (ยังไม่เคยสอนด้วยมือในรอบนี้)");
}

Choices ask_fast_on_tk(const std::string&, const FastAsk&, const std::function<void(const std::string&)>&) {
    return {};
}
std::optional<std::string> ask_full_on_tk(const std::string&, const FullAsk&,
                                          const std::function<void(const std::string&)>&) {
    return std::nullopt;
}

}  // namespace wave_tool
