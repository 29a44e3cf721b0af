#include "recognition/ocr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "core/numeric.h"
#include "recognition/constants.h"
#include "recognition/glyph.h"
#include "recognition/ocr_library.h"

namespace recognition {

namespace {

std::mutex engine_mu;
// Never destroyed: an engine kept in process must not be taken apart after
// its library's own static objects have ended, at the end of the process.
std::shared_ptr<OcrEngine>& engine_slot = *new std::shared_ptr<OcrEngine>;

// Decodes UTF-8; a malformed byte becomes U+FFFD.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc >> 6) != 0x2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? static_cast<std::size_t>(len) : 1;
    }
    return out;
}

std::string encode_utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return s;
}

// Letters of any script count; outside ASCII the UTF-8 locale decides, and
// without one only ASCII letters are recognised.
const std::ctype<wchar_t>* wide_ctype() {
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale loc("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(loc);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

bool is_letter(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    const auto* f = wide_ctype();
    return f && f->is(std::ctype_base::alpha, static_cast<wchar_t>(cp));
}

char32_t to_upper(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    const auto* f = wide_ctype();
    return f ? static_cast<char32_t>(f->toupper(static_cast<wchar_t>(cp))) : cp;
}

// A confidence in text form as a number; none when it is no number.
std::optional<double> parse_number(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::shared_ptr<OcrEngine> ocr_engine() {
    std::lock_guard lk(engine_mu);
    if (!engine_slot) {
        const auto& setup = discover_tesseract();
        // The engine in process where its library and language data are at
        // hand; the executable otherwise.
        if (const auto data = detail::library_tessdata(setup, std::getenv("TESSDATA_PREFIX"), core::base_dir()))
            if (auto lib = make_library_engine(*data)) engine_slot = std::move(lib);
        if (!engine_slot) engine_slot = std::make_shared<TesseractEngine>(setup.tesseract_cmd, setup.tessdata);
    }
    return engine_slot;
}

void set_ocr_engine(std::shared_ptr<OcrEngine> engine) {
    std::lock_guard lk(engine_mu);
    engine_slot = std::move(engine);
}

namespace detail {

std::vector<cv::Mat> _prep_variants(const cv::Mat& gray, const Box& box, double margin) {
    // The image is cut around the glyph itself, not around the box: the box
    // of a tile's slot, padded, reaches the tile's border and the plate's edge,
    // and the engine would read those strokes beside the letter (as an L, or
    // as the bar of a T over an I). A box without a glyph keeps its own crop.
    if (box.width > OCR_MAX_CROP || box.height > OCR_MAX_CROP) return {};
    const auto glyph = glyph_rect(gray, box, margin);
    const Box around = glyph ? *glyph : box;
    const std::int64_t m = core::trunc_int(static_cast<double>(around.height) * margin);
    const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t{around.x} - m);
    const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t{around.y} - m);
    const std::int64_t x1 = std::min<std::int64_t>(gray.cols, std::int64_t{around.x} + around.width + m);
    const std::int64_t y1 = std::min<std::int64_t>(gray.rows, std::int64_t{around.y} + around.height + m);
    if (x1 <= x0 || y1 <= y0) return {};
    if (x1 - x0 > OCR_MAX_CROP || y1 - y0 > OCR_MAX_CROP) return {};
    const cv::Rect crop_rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                             static_cast<int>(y1 - y0));
    const cv::Mat crop = gray(crop_rect);
    // Small crops are enlarged to about 120 pixels: the engine reads poorly
    // below that.
    const double scale = std::max(4.0, 120.0 / std::max(1, crop.rows));
    cv::Mat big;
    cv::resize(crop, big, cv::Size(), scale, scale, cv::INTER_CUBIC);
    cv::Mat plain, blurred, smooth;
    cv::threshold(big, plain, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::GaussianBlur(big, blurred, cv::Size(3, 3), 0);
    cv::threshold(blurred, smooth, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);

    // Around a found glyph the margin is background: it decides the polarity,
    // and whatever else reaches into it (a piece of border, a neighbour's
    // stroke) is cleared.
    cv::Mat band;
    if (glyph) {
        band = cv::Mat(big.size(), CV_8UC1, cv::Scalar(255));
        const cv::Rect g = *glyph - crop_rect.tl();
        const int gx0 = static_cast<int>(std::floor(g.x * scale)), gy0 = static_cast<int>(std::floor(g.y * scale));
        const int gx1 = static_cast<int>(std::ceil((g.x + g.width) * scale));
        const int gy1 = static_cast<int>(std::ceil((g.y + g.height) * scale));
        const cv::Rect inner = cv::Rect(gx0, gy0, gx1 - gx0, gy1 - gy0) & cv::Rect(0, 0, big.cols, big.rows);
        band(inner).setTo(0);
        if (cv::countNonZero(band) == 0) band.release();
    }
    std::vector<cv::Mat> out;
    for (cv::Mat* img : {&plain, &smooth}) {
        // The engine wants a dark glyph on white.
        const double bg = band.empty() ? cv::mean(*img)[0] : cv::mean(*img, band)[0];
        if (bg < 127.0) cv::bitwise_not(*img, *img);
        int side = 0;
        if (!band.empty()) {
            img->setTo(255, band);
            // A thin letter cut close is a tall bar the engine takes for other
            // letters; white beside it, up to a square, keeps it an I, J or L.
            side = std::max(0, img->rows - img->cols);
        }
        cv::Mat bordered;
        cv::copyMakeBorder(*img, bordered, 16, 16, 16 + side / 2, 16 + side - side / 2, cv::BORDER_CONSTANT,
                           cv::Scalar(255));
        out.push_back(bordered);
    }
    return out;
}

cv::Mat _smaller(const cv::Mat& variant, int part) {
    // The white frame stays as wide as the engine's images have it.
    const int b = std::min({16, variant.rows / 2, variant.cols / 2});
    const cv::Mat inner = variant(cv::Rect(b, b, variant.cols - 2 * b, variant.rows - 2 * b));
    cv::Mat small;
    cv::resize(inner, small, cv::Size(std::max(1, inner.cols / part), std::max(1, inner.rows / part)), 0, 0,
               cv::INTER_AREA);
    cv::threshold(small, small, 127, 255, cv::THRESH_BINARY);
    cv::Mat out;
    cv::copyMakeBorder(small, out, b, b, b, b, cv::BORDER_CONSTANT, cv::Scalar(255));
    return out;
}

std::string ocr_config(int psm) {
    return "--psm " + std::to_string(psm) + " -c tessedit_char_whitelist=" + std::string(OCR_WHITELIST);
}

OcrRead best_item(const OcrData& data) {
    std::optional<Letter> best;
    double best_conf = -1.0;
    const std::size_t n = std::min(data.text.size(), data.conf.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::u32string cps = decode_utf8(data.text[i]);
        auto first = std::find_if(cps.begin(), cps.end(), is_letter);
        if (first == cps.end()) continue;
        const double conf = parse_number(data.conf[i]).value_or(0.0);
        if (conf > best_conf) {
            best_conf = conf;
            best = encode_utf8(to_upper(*first));
        }
    }
    if (!best) return {};
    return OcrRead{best, std::max(best_conf, 0.0)};
}

OcrRead _ocr_char_conf(OcrEngine& engine, const cv::Mat& img, int psm) {
    try {
        auto r = engine.image_to_data(img, ocr_config(psm));
        if (!r) return {};
        return best_item(r.value());
    } catch (const std::exception&) {
        return {};
    }
}

OcrRead _ocr_char_conf(const cv::Mat& img, int psm) { return _ocr_char_conf(*ocr_engine(), img, psm); }

std::optional<double> _dark_letter_aspect(const cv::Mat& binarized) {
    cv::Mat inv;
    cv::bitwise_not(binarized, inv);
    const auto r = largest_outer_rect(inv);
    if (!r || r->height == 0) return std::nullopt;
    return static_cast<double>(r->width) / static_cast<double>(r->height);
}

}  // namespace detail
}  // namespace recognition
