#include "fishing/letters.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "core/files.h"
#include "core/image_file.h"
#include "core/notice.h"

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
    const auto shape = detail::_norm(mask);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == letter) {
            entries_[i].second.push_back(std::move(mask));
            if (shape) shapes_[i].second.push_back(*shape);
            return;
        }
    entries_.emplace_back(letter, std::vector<cv::Mat>{std::move(mask)});
    shapes_.emplace_back(letter, shape ? std::vector<Shape>{*shape} : std::vector<Shape>{});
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


// The bytes of a learnt letter image are read whole before anything is
// decoded; a 512 x 512 image takes far less.
constexpr std::uint64_t LETTER_FILE_LIMIT = 4u << 20;

// The width and height in a PNG's header, or none when bytes are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
    static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    if (bytes.size() < 24 || bytes.substr(0, 8) != SIGNATURE || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

// Whether bytes begin like a JPEG, BMP, GIF, TIFF or WebP image.
bool other_image(std::string_view b) {
    using namespace std::string_view_literals;
    for (std::string_view sig : {"\xff\xd8\xff"sv, "BM"sv, "GIF8"sv, "II*\0"sv, "MM\0*"sv})
        if (b.substr(0, sig.size()) == sig) return true;
    return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

// One line for each file passed over, however often the folder is read again.
void say_skipped(const fs::path& path, const std::string& why) {
    static std::mutex m;
    static std::set<std::string> said;
    const std::string shown = path.parent_path().filename().string() + "/" + path.filename().string();
    {
        std::lock_guard lock(m);
        if (!said.insert(path.string() + '\n' + why).second) return;
    }
    core::notice("ข้ามไฟล์ตัวอักษร " + shown + " (" + why + ")");
}

// The 0/1 mask of one learnt letter file, or none when it is skipped.
std::optional<cv::Mat> read_letter_mask(const fs::path& p) {
    auto bytes = core::read_file(p, LETTER_FILE_LIMIT, core::Links::not_followed);
    if (!bytes) {
        say_skipped(p, bytes.error());
        return std::nullopt;
    }
    const auto size = png_size(bytes.value());
    if (!size) {
        // Only a PNG says its size before it is decoded. Other bytes are
        // skipped as undecodable, silently unless they are another image.
        if (other_image(bytes.value())) say_skipped(p, "not a PNG image; only PNG images are read");
        return std::nullopt;
    }
    constexpr auto MAX = static_cast<std::uint32_t>(LETTER_IMAGE_MAX_SIDE);
    if (size->first > MAX || size->second > MAX) {
        say_skipped(p, std::to_string(size->first) + "x" + std::to_string(size->second) + " pixels, more than " +
                           std::to_string(MAX) + "x" + std::to_string(MAX));
        return std::nullopt;
    }
    // Undecodable: skipped like any other file that is no image.
    auto grey = core::decode_image(bytes.value(), cv::IMREAD_GRAYSCALE);
    if (!grey) return std::nullopt;
    return cv::Mat((grey.value() > 127) / 255);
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
        if (auto mask = read_letter_mask(p)) out.add(*letter, std::move(*mask));
    }
    return out;
}

LetterTemplates load_templates() { return load_templates(default_paths().letter_dir); }

std::optional<fs::path> save_letter_template(const fs::path& letter_dir, std::string_view ch,
                                             const cv::Mat& mask) {
    // Only a letter becomes part of a file name.
    if (!is_letter(ch)) return std::nullopt;
    // A save that cannot be done is one line and no sample; the bot goes on.
    auto fail = [&](const std::string& why) -> std::optional<fs::path> {
        core::notice("เซฟตัวอักษร '" + std::string(ch) + "' ลง " + letter_dir.filename().string() + "/ ไม่ได้ (" +
                     why + ")");
        return std::nullopt;
    };
    std::error_code ec;
    fs::create_directories(letter_dir, ec);
    if (ec) return fail(ec.message());
    const auto n = detail::_norm(mask);
    if (!n) return std::nullopt;
    LetterTemplates stored;
    try {
        stored = load_templates(letter_dir);
    } catch (const fs::filesystem_error& e) {
        return fail(e.code().message());
    }
    for (const auto& [letter, shapes] : stored.shapes()) {
        if (letter != ch) continue;
        for (const auto& t : shapes)
            if (shape_iou(*n, t) >= 0.85) return std::nullopt;
    }
    const std::string form = safe_name(ch);
    fs::path path = letter_dir / (form + ".png");
    for (int k = 2;; ++k) {
        const auto there = core::entry_exists(path);
        if (!there) return fail(there.error());
        if (!there.value()) break;
        path = letter_dir / (form + "_" + std::to_string(k) + ".png");
    }
    cv::Mat m8;
    mask.convertTo(m8, CV_8U);
    // Written whole or not at all, so a failed write leaves no file that the
    // reader would take for a learnt sample.
    if (auto written = core::write_image(path, m8 != 0); !written) return fail(written.error());  // 0 and 255
    return path;
}

std::optional<std::filesystem::path> save_letter_template(std::string_view ch, const cv::Mat& mask) {
    return save_letter_template(default_paths().letter_dir, ch, mask);
}

}  // namespace fishing
