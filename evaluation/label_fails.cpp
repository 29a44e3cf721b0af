#include "evaluation/label_fails.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <system_error>

#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "core/image_file.h"
#include "core/json.h"
#include "core/utf8.h"

namespace evaluation {

namespace fs = std::filesystem;

namespace {

constexpr int DEFAULT_VAL_MIN = 150;
constexpr int DEFAULT_SAT_MAX = 90;
constexpr int PREVIEW_WIDTH = 500;

// A settings value as a whole number, as the labeller has always read it: a
// number cut toward zero, a text holding a whole decimal number, or a boolean.
std::optional<std::int64_t> whole_number(const core::Json& v) {
    constexpr auto BIG = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        d = std::trunc(d);
        return static_cast<std::int64_t>(std::clamp(d, -BIG, BIG));
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        std::size_t a = s.find_first_not_of(" \t\n\r\f\v");
        std::size_t b = s.find_last_not_of(" \t\n\r\f\v");
        if (a == std::string::npos) return std::nullopt;
        std::string t = s.substr(a, b - a + 1);
        bool neg = false;
        std::size_t i = 0;
        if (t[0] == '+' || t[0] == '-') {
            neg = t[0] == '-';
            i = 1;
        }
        if (i >= t.size()) return std::nullopt;
        std::int64_t n = 0;
        bool last_digit = false;
        for (; i < t.size(); ++i) {
            char c = t[i];
            if (c == '_' && last_digit && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
                last_digit = false;
                continue;
            }
            if (c < '0' || c > '9') return std::nullopt;
            if (n < std::numeric_limits<std::int64_t>::max() / 20) n = n * 10 + (c - '0');
            last_digit = true;
        }
        return neg ? -n : n;
    }
    return std::nullopt;
}

int clamp_channel(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 255)); }

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Capital of one character for the scripts a user may type from another
// keyboard layout: Latin (with Latin-1 accents), Greek and Cyrillic. Scripts
// without letter case, such as Thai, stay as typed.
std::string upper_char(const std::string& ch) {
    if (ch.size() == 1) return ascii_upper(ch);
    const std::uint32_t cp = core::utf8_decode(ch).front();
    std::uint32_t up = cp;
    if ((cp >= 0xE0 && cp <= 0xFE && cp != 0xF7))
        up = cp - 0x20;
    else if (cp == 0xFF)
        up = 0x178;
    else if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2)
        up = cp - 0x20;
    else if (cp >= 0x430 && cp <= 0x44F)
        up = cp - 0x20;
    else if (cp >= 0x450 && cp <= 0x45F)
        up = cp - 0x50;
    return up == cp ? ch : core::utf8_encode(up);
}

// Unicode white space: what an input method may put around an answer (a
// no-break space, an ideographic space) is no letter either.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_space(const std::string& ch) {
    const auto cps = core::utf8_decode(ch);
    return cps.size() == 1 && is_space(cps.front());
}

bool has_a_to_z(const std::vector<std::string>& letters) {
    return std::any_of(letters.begin(), letters.end(),
                       [](const std::string& l) { return l.size() == 1 && l[0] >= 'A' && l[0] <= 'Z'; });
}

// Moves from to a free name in dir: the capture's own name, or one with a
// number before its pressed-letters hint ("..._000001-2_ABCD.png"), so an
// earlier capture of the same name is never replaced.
void move_to_free_name(const fs::path& from, const fs::path& dir, std::error_code& ec) {
    const std::string stem = from.stem().string();
    const std::string ext = from.extension().string();
    const std::size_t u = stem.rfind('_');
    for (int n = 1; n < 10000; ++n) {
        std::string name = from.filename().string();
        if (n > 1)
            name = u == std::string::npos ? stem + "-" + std::to_string(n) + ext
                                          : stem.substr(0, u) + "-" + std::to_string(n) + stem.substr(u) + ext;
        ec = core::rename_no_replace(from, dir / core::path_from_utf8(name));
        if (ec != std::errc::file_exists) return;
    }
    ec = std::make_error_code(std::errc::file_exists);
}

}  // namespace

const fs::path& FAILS_DIR() {
    static const fs::path p = core::base_dir() / "fails";
    return p;
}

const fs::path& DONE_DIR() {
    static const fs::path p = FAILS_DIR() / "labeled";
    return p;
}

const fs::path& SETTINGS_PATH() {
    static const fs::path p = core::base_dir() / "settings.json";
    return p;
}

namespace detail {

std::pair<int, int> _load_settings(const fs::path& settings_path) {
    std::int64_t val_min = DEFAULT_VAL_MIN;
    std::int64_t sat_max = DEFAULT_SAT_MAX;
    auto parsed = core::read_json_file(settings_path);
    if (parsed && parsed.value().is_object()) {
        const core::Json& j = parsed.value();
        // A value that cannot be read ends the reading: what was read stays.
        bool ok = true;
        if (auto it = j.find("val_min"); it != j.end()) {
            auto v = whole_number(*it);
            if (v)
                val_min = *v;
            else
                ok = false;
        }
        if (auto it = j.find("sat_max"); ok && it != j.end()) {
            if (auto v = whole_number(*it)) sat_max = *v;
        }
    }
    // Thresholds outside the HSV range would make every pixel pass or none; the
    // tab only offers 0-255, so a hand-edited file is brought back into it.
    return {clamp_channel(val_min), clamp_channel(sat_max)};
}

std::pair<int, int> _load_settings() { return _load_settings(SETTINGS_PATH()); }

std::string _seq_from_name(const fs::path& path) {
    std::string stem = path.filename().stem().string();
    std::size_t u = stem.rfind('_');
    std::string part = u == std::string::npos ? stem : stem.substr(u + 1);
    if (ascii_lower(part) == "unknown") return "";
    return part;
}

bool _read_matches_press(const fs::path& path, const std::vector<std::optional<std::string>>& letters,
                         const std::vector<cv::Rect>& boxes) {
    std::string read;
    for (const auto& l : letters) read += (!l || l->empty()) ? std::string("?") : *l;
    if (read.empty()) return false;
    if (read.find('?') != std::string::npos) return false;
    std::string seq = ascii_upper(_seq_from_name(path));
    if (seq.empty()) return false;
    if (core::utf8_chars(read).size() != boxes.size()) return false;
    return read == seq;
}

}  // namespace detail

std::vector<fs::path> list_captures(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (name.size() < 4 || ascii_lower(name.substr(name.size() - 4)) != ".png") continue;
        std::error_code ec2;
        if (!it->is_regular_file(ec2)) continue;
        out.push_back(folder / p.filename());
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return out;
}

int preview_scale(int width) { return std::max(1, PREVIEW_WIDTH / std::max(1, width)); }

cv::Mat preview_image(const cv::Mat& frame_bgr, const std::vector<cv::Rect>& boxes, cv::Size limit) {
    const bool bounded = limit.width > 0 && limit.height > 0;
    const int w = std::max(1, frame_bgr.cols), h = std::max(1, frame_bgr.rows);
    if (bounded && (w > limit.width || h > limit.height)) {
        // Too large for the screen even at its own size: a preview whose
        // buttons are off screen, or a picture Tk cannot hold, helps no one.
        const double f = std::min(static_cast<double>(limit.width) / w, static_cast<double>(limit.height) / h);
        const cv::Size size(std::clamp(static_cast<int>(std::lround(w * f)), 1, limit.width),
                            std::clamp(static_cast<int>(std::lround(h * f)), 1, limit.height));
        cv::Mat small;
        cv::resize(frame_bgr, small, size, 0, 0, cv::INTER_AREA);
        const double fx = static_cast<double>(size.width) / w, fy = static_cast<double>(size.height) / h;
        for (const auto& b : boxes) {
            cv::Point a(static_cast<int>(b.x * fx), static_cast<int>(b.y * fy));
            cv::Point z(static_cast<int>((b.x + b.width) * fx), static_cast<int>((b.y + b.height) * fy));
            cv::rectangle(small, a, z, cv::Scalar(0, 255, 0), 1);
        }
        return small;
    }
    cv::Mat img = frame_bgr.clone();
    for (const auto& b : boxes)
        cv::rectangle(img, cv::Point(b.x, b.y), cv::Point(b.x + b.width, b.y + b.height), cv::Scalar(0, 255, 0), 1);
    int scale = preview_scale(img.cols);
    if (bounded) scale = std::max(1, std::min({scale, limit.width / w, limit.height / h}));
    if (scale == 1) return img;
    cv::Mat big;
    cv::resize(img, big, cv::Size(img.cols * scale, img.rows * scale), 0, 0, cv::INTER_NEAREST);
    return big;
}

std::vector<std::string> answer_letters(const std::string& typed, std::string* normalised) {
    const std::vector<std::string> chars = core::utf8_chars(typed);
    std::size_t a = 0, b = chars.size();
    while (a < b && is_space(chars[a])) ++a;
    while (b > a && is_space(chars[b - 1])) --b;
    std::vector<std::string> letters;
    std::string answer;
    for (std::size_t i = a; i < b; ++i) {
        const std::string& ch = chars[i];
        if (ch == " ") continue;
        letters.push_back(upper_char(ch));
        answer += letters.back();
    }
    if (normalised) *normalised = answer;
    return letters;
}

LabelerModel::LabelerModel(fs::path fails_dir, fs::path done_dir, int val_min, int sat_max,
                           LabelerServices services)
    : _fails_dir(std::move(fails_dir)),
      _done_dir(std::move(done_dir)),
      _val_min(val_min),
      _sat_max(sat_max),
      _svc(std::move(services)),
      _files(list_captures(_fails_dir)) {}

LabelerMessage LabelerModel::no_captures_message() {
    return {LabelerMessage::Kind::info, "ไม่มีรูป",
            "ไม่พบรูปในโฟลเดอร์ fails/\nเล่นให้เฟลสักรอบก่อน หรือเปิดบันทึกรูปรอบที่เฟล"};
}

std::optional<fs::path> LabelerModel::_current() const {
    if (_idx < _files.size()) return _files[_idx];
    return std::nullopt;
}

bool LabelerModel::inside(const fs::path& p, const fs::path& dir) const {
    fs::path name = p.filename();
    return p.parent_path() == dir && !name.empty() && name != "." && name != "..";
}

namespace {

// The capture stays on display, marked as unreadable, with no frame to teach
// from; the user can skip or delete it.
LabelerDisplay unreadable(const fs::path& path, std::string count_text, const std::string& why) {
    LabelerDisplay d;
    d.path = path;
    d.count_text = std::move(count_text);
    d.read_text = "อ่านรูปนี้ไม่ได้: " + why;
    d.readable = false;
    return d;
}

}  // namespace

LabelerShow LabelerModel::show() {
    if (_finished) return std::monostate{};
    for (;;) {
        // Nothing of the previous capture may survive into this one.
        _frame.release();
        _nboxes = 0;
        _frame_path.reset();

        auto path = _current();
        if (!path) return _finish();
        const std::string name = path->filename().string();
        auto counter = [&](std::size_t nboxes) {
            return "รูปที่ " + std::to_string(_idx + 1) + "/" + std::to_string(_files.size()) +
                   "   กล่องที่ตรวจเจอ: " + std::to_string(nboxes) +
                   "   ข้ามอัตโนมัติ(อ่านถูกแล้ว): " + std::to_string(_skipped) + "   (" + name + ")";
        };

        cv::Mat img;
        cv::Mat preview;
        RowRead row;
        try {
            auto read = core::read_image(*path, cv::IMREAD_COLOR);
            if (read) img = std::move(read.value());
            if (img.empty()) {
                // Gone or not an image: passed over, left in fails.
                ++_idx;
                continue;
            }
            row = _svc.read_row(img, _val_min, _sat_max);
        } catch (const std::exception& e) {
            return unreadable(*path, counter(0), e.what());
        }

        if (_skip_correct && detail::_read_matches_press(*path, row.letters, row.boxes)) {
            ++_skipped;
            ++_idx;
            continue;
        }
        try {
            preview = preview_image(img, row.boxes, _preview_limit);
        } catch (const std::exception& e) {
            // A preview that cannot be made (an absurd size) must not leave the
            // previous capture on display while this one is current.
            return unreadable(*path, counter(0), e.what());
        }

        _frame = img;
        _nboxes = row.boxes.size();
        _frame_path = *path;

        LabelerDisplay d;
        d.path = *path;
        d.preview = preview;
        d.count_text = counter(_nboxes);
        std::string read;
        for (const auto& l : row.letters) read += (!l || l->empty()) ? std::string("?") : *l;
        d.read_text = "ตอนนี้อ่านได้: " + read;
        d.prefill = (!read.empty() && read.find('?') == std::string::npos) ? read : detail::_seq_from_name(*path);
        return d;
    }
}

LabelerFinish LabelerModel::_finish() {
    _finished = true;
    auto [letters, total] = _svc.store_counts ? _svc.store_counts() : std::pair<std::size_t, std::size_t>{0, 0};
    return {{LabelerMessage::Kind::info, "เสร็จแล้ว",
             "สอนครบทุกรูปแล้ว\nตอนนี้จำได้ " + std::to_string(letters) + " ตัวอักษร รวม " + std::to_string(total) +
                 " แบบ\nรูปที่เรียนรู้แล้วย้ายไปที่ fails/labeled/"}};
}

void LabelerModel::remove_current() {
    if (_idx < _files.size()) _files.erase(_files.begin() + static_cast<std::ptrdiff_t>(_idx));
}

LabelerAction LabelerModel::learn_next(const std::string& typed) {
    auto path = _current();
    if (!path) return {};
    std::string answer;
    std::vector<std::string> letters = answer_letters(typed, &answer);

    const LabelerMessage refused{LabelerMessage::Kind::warning, "เรียนรู้ไม่ได้",
                                 "จับคู่กล่องกับตัวอักษรไม่ได้ — ลองข้ามรูปนี้"};
    if (_frame.empty() || _frame_path != path)
        return {LabelerMessage{LabelerMessage::Kind::warning, "เรียนรู้ไม่ได้",
                               "อ่านรูปนี้ไม่ได้ — ข้ามหรือลบรูปนี้"},
                std::nullopt, false};
    if (letters.size() != _nboxes)
        return {LabelerMessage{LabelerMessage::Kind::warning, "จำนวนไม่ตรง",
                               "ตรวจเจอ " + std::to_string(_nboxes) + " กล่อง แต่พิมพ์มา " +
                                   std::to_string(letters.size()) +
                                   " ตัว\nแก้ให้จำนวนตรงกันก่อน (ถ้าตัดกล่องเพี้ยน ให้ข้ามรูปนี้)"},
                std::nullopt, false};
    // An answer typed in another keyboard layout passes the count but teaches
    // nothing: the capture must stay in the queue.
    if (!has_a_to_z(letters))
        return {LabelerMessage{LabelerMessage::Kind::warning, "เรียนรู้ไม่ได้",
                               "คำตอบไม่มีตัวอักษร A-Z ให้เรียนรู้ — ตรวจว่าแป้นพิมพ์เป็นภาษาอังกฤษแล้วพิมพ์ใหม่"},
                std::nullopt, false};

    std::optional<int> n;
    try {
        n = _svc.teach(_frame, letters, _val_min, _sat_max);
    } catch (const std::exception&) {
        return {refused, std::nullopt, false};
    }
    if (!n) return {refused, std::nullopt, false};

    // The capture is only moved once what it taught is on disk: otherwise its
    // letters would be lost with the next start and the capture with them.
    if (_svc.store_saved && !_svc.store_saved())
        return {LabelerMessage{LabelerMessage::Kind::warning, "บันทึกไม่ได้",
                               "บันทึกตัวอักษรที่เรียนรู้ลงไฟล์ไม่ได้ — รูปนี้ยังไม่ถูกย้าย"},
                std::nullopt, false};

    std::error_code ec;
    if (inside(*path, _fails_dir) && inside(_done_dir / path->filename(), _done_dir)) {
        fs::create_directories(_done_dir, ec);
        // A labeled folder that is a link could lead anywhere; then the capture stays.
        if (!ec && !core::is_link(_done_dir)) move_to_free_name(*path, _done_dir, ec);
    }
    remove_current();
    return {std::nullopt, "เรียนรู้ " + std::to_string(*n) + " ตัวแล้ว: " + answer, true};
}

LabelerAction LabelerModel::skip() {
    ++_idx;
    return {std::nullopt, std::nullopt, true};
}

LabelerAction LabelerModel::delete_capture() {
    auto path = _current();
    if (!path) return {};
    std::error_code ec;
    if (inside(*path, _fails_dir)) fs::remove(*path, ec);
    remove_current();
    return {std::nullopt, std::nullopt, true};
}

LabelerAction LabelerModel::set_skip_correct(bool on) {
    _skip_correct = on;
    return {std::nullopt, std::nullopt, true};
}

}  // namespace evaluation
