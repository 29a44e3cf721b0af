#include "fishing/letters.h"

#include <algorithm>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "core/files.h"

#include "fishing/constants.h"
#include "fishing/shapes.h"

namespace fishing {

bool is_letter(std::string_view ch) {
    if (ch.size() != 1) return false;
    const char c = ch[0];
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '?';
}

std::string safe_name(std::string_view ch) {
    for (const auto& p : SAFE_NAMES)
        if (p.ch == ch) return std::string(p.stem);
    return std::string(ch);
}

const std::vector<cv::Mat>* LetterTemplates::find(std::string_view letter) const {
    for (const auto& e : entries_)
        if (e.first == letter) return &e.second;
    return nullptr;
}

void LetterTemplates::add(const std::string& letter, cv::Mat mask) {
    for (auto& e : entries_)
        if (e.first == letter) {
            e.second.push_back(std::move(mask));
            return;
        }
    entries_.emplace_back(letter, std::vector<cv::Mat>{std::move(mask)});
}

namespace {

namespace fs = std::filesystem;

std::string upper_ascii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// The letter a file name stands for, or none: "A.png", "a_x.png", "QMARK_3.PNG".
std::optional<std::string> letter_of_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    if (upper_ascii(name.substr(dot)) != ".PNG") return std::nullopt;
    const std::string_view stem = name.substr(0, dot);
    const std::string key = upper_ascii(stem.substr(0, stem.find('_')));
    if (auto ch = name_char(key)) return ch;
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
        return key;
    return std::nullopt;
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    // A dangling link counts as taken: nothing is ever written through it.
    return core::is_link(p) || (fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec);
}

}  // namespace

LetterTemplates load_templates(const fs::path& letter_dir) {
    LetterTemplates out;
    std::error_code ec;
    if (!fs::is_directory(letter_dir, ec)) return out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(letter_dir)) names.push_back(e.path().filename().string());
    // Byte order of UTF-8 names is code-point order.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        auto letter = letter_of_name(name);
        if (!letter) continue;
        const fs::path p = letter_dir / name;
        if (fs::is_directory(p, ec)) continue;
        cv::Mat grey;
        try {
            grey = cv::imread(p.string(), cv::IMREAD_GRAYSCALE);
        } catch (const cv::Exception&) {
            continue;  // undecodable: skipped like any other file that is no image
        }
        if (grey.empty()) continue;
        cv::Mat mask = (grey > 127) / 255;
        out.add(*letter, mask);
    }
    return out;
}

LetterTemplates load_templates() { return load_templates(default_paths().letter_dir); }

std::optional<fs::path> save_letter_template(const fs::path& letter_dir, std::string_view ch,
                                             const cv::Mat& mask) {
    // Only a letter becomes part of a file name.
    if (!is_letter(ch)) return std::nullopt;
    fs::create_directories(letter_dir);
    const auto n = detail::_norm(mask);
    if (!n) return std::nullopt;
    const LetterTemplates stored = load_templates(letter_dir);
    if (const auto* same = stored.find(ch)) {
        for (const auto& m : *same) {
            const auto t = detail::_norm(m);
            if (t && shape_iou(*n, *t) >= 0.85) return std::nullopt;
        }
    }
    const std::string form = safe_name(ch);
    fs::path path = letter_dir / (form + ".png");
    for (int k = 2; entry_exists(path); ++k) path = letter_dir / (form + "_" + std::to_string(k) + ".png");
    cv::Mat m8;
    mask.convertTo(m8, CV_8U);
    cv::Mat img = (m8 != 0);  // 0 and 255
    std::vector<unsigned char> png;
    try {
        if (!cv::imencode(".png", img, png)) return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    // Written whole or not at all, so a failed write leaves no file that the
    // reader would take for a learnt sample.
    auto written = core::atomic_write(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (!written) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> save_letter_template(std::string_view ch, const cv::Mat& mask) {
    return save_letter_template(default_paths().letter_dir, ch, mask);
}

}  // namespace fishing
