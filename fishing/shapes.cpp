#include "fishing/shapes.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "fishing/constants.h"
#include "platform/fonts.h"

namespace fishing {

double shape_iou(const Shape& a, const Shape& b) {
    const auto inter = (a.bits & b.bits).count();
    const auto uni = (a.bits | b.bits).count();
    return static_cast<double>(inter) / static_cast<double>(uni == 0 ? 1 : uni);
}

double ink_aspect(const cv::Mat& mask) {
    const cv::Rect bb = cv::boundingRect(mask != 0);
    return bb.height > 0 ? static_cast<double>(bb.width) / bb.height : 1.0;
}

namespace detail {

std::optional<Shape> _norm(const cv::Mat& mask) {
    CV_Assert(mask.dims == 2 && mask.channels() == 1);
    cv::Mat m8;
    if (mask.depth() == CV_8U)
        m8 = mask;
    else
        mask.convertTo(m8, CV_8U);  // 0/1 of another depth
    cv::Mat nz = m8 != 0;
    cv::Rect bb = cv::boundingRect(nz);
    if (bb.area() == 0) return std::nullopt;
    cv::Mat small;
    cv::resize(nz(bb), small, cv::Size(SHAPE_SIDE, SHAPE_SIDE), 0, 0, cv::INTER_AREA);
    Shape s;
    for (int r = 0; r < SHAPE_SIDE; ++r) {
        const auto* row = small.ptr<unsigned char>(r);
        for (int c = 0; c < SHAPE_SIDE; ++c)
            if (row[c] > 100) s.set(r, c);
    }
    return s;
}

}  // namespace detail

std::pair<std::optional<std::string>, double> ocr_letter(const cv::Mat& mask,
                                                         const std::vector<ShapeTemplate>& font_tpls) {
    auto n = detail::_norm(mask);
    if (!n) return {std::nullopt, 0.0};
    std::optional<std::string> best;
    double score = 0.0;
    for (const auto& t : font_tpls) {
        double iou = shape_iou(*n, t.shape);
        if (iou > score) {
            best = t.ch;
            score = iou;
        }
    }
    return {best, score};
}

namespace {

// One FreeType library and face, opened for one build and closed with it.
class Face {
public:
    Face(const std::filesystem::path& file, int px) {
        // Read here and handed over as bytes: FreeType's own file opening
        // takes a narrow name, which on Windows cannot hold every folder name.
        auto bytes = core::read_file(file);
        if (!bytes) throw std::runtime_error("cannot load the font: " + bytes.error());
        data_ = std::move(bytes).value();
        if (FT_Init_FreeType(&lib_) != 0) throw std::runtime_error("FreeType cannot start");
        if (int e = FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(data_.data()),
                                       static_cast<FT_Long>(data_.size()), 0, &face_);
            e != 0) {
            face_ = nullptr;
            FT_Done_FreeType(lib_);
            throw std::runtime_error("cannot load the font " + file.string() + " (FreeType error " +
                                     std::to_string(e) + ")");
        }
        if (int e = FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px)); e != 0) {
            FT_Done_Face(face_);
            FT_Done_FreeType(lib_);
            throw std::runtime_error("cannot size the font " + file.string() + " (FreeType error " +
                                     std::to_string(e) + ")");
        }
        file_ = file.string();
    }
    ~Face() {
        if (face_) FT_Done_Face(face_);
        FT_Done_FreeType(lib_);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // text drawn in 255 on a black canvas, its advance's middle and the middle
    // between ascender and descender on anchor; pixels overlapping take the larger value.
    cv::Mat draw(const std::string& text, cv::Size canvas, cv::Point anchor) {
        cv::Mat img = cv::Mat::zeros(canvas, CV_8U);
        long advance = 0;  // 26.6
        for (unsigned char c : text) {
            load(c);
            advance += face_->glyph->advance.x;
        }
        const long asc = face_->size->metrics.ascender;
        const long desc = face_->size->metrics.descender;  // negative below the baseline
        // Positions in 26.6, rounded to whole pixels once at the start.
        long pen_x = static_cast<long>(anchor.x) * 64 - advance / 2;
        const long base_y = static_cast<long>(anchor.y) * 64 + (asc + desc) / 2;
        for (unsigned char c : text) {
            load(c);
            const FT_GlyphSlot g = face_->glyph;
            const FT_Bitmap& bm = g->bitmap;
            const int x0 = static_cast<int>((pen_x + 32) >> 6) + g->bitmap_left;
            const int y0 = static_cast<int>((base_y + 32) >> 6) - g->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r) {
                const int y = y0 + static_cast<int>(r);
                if (y < 0 || y >= img.rows) continue;
                const unsigned char* src = bm.buffer + static_cast<long>(r) * bm.pitch;
                auto* dst = img.ptr<unsigned char>(y);
                for (unsigned col = 0; col < bm.width; ++col) {
                    const int x = x0 + static_cast<int>(col);
                    if (x < 0 || x >= img.cols) continue;
                    if (src[col] > dst[x]) dst[x] = src[col];
                }
            }
            pen_x += g->advance.x;
        }
        return img;
    }

private:
    void load(unsigned char c) {
        if (int e = FT_Load_Char(face_, c, FT_LOAD_RENDER); e != 0)
            throw std::runtime_error("cannot draw '" + std::string(1, static_cast<char>(c)) +
                                     "' with the font " + file_ + " (FreeType error " +
                                     std::to_string(e) + ")");
        if (face_->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && face_->glyph->bitmap.rows > 0)
            throw std::runtime_error("the font " + file_ + " gives no grey glyphs");
    }

    std::string data_;  // the font file; the face reads from it while it lives
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    std::string file_;
};

// The shape of the pixels of a drawn text above 100, or none.
std::optional<Shape> ink_shape(const cv::Mat& drawn) {
    cv::Mat ink = drawn > 100;
    return detail::_norm(ink);
}

}  // namespace

cv::Mat draw_text(const std::filesystem::path& font_file, int px, const std::string& text,
                  cv::Size canvas, cv::Point anchor) {
    Face face(font_file, px);
    return face.draw(text, canvas, anchor);
}

std::vector<ShapeTemplate> build_font_templates(const std::filesystem::path& font_dir,
                                                const std::vector<std::filesystem::path>& extra_fonts) {
    std::vector<ShapeTemplate> out;
    auto add_font = [&](const std::filesystem::path& file) {
        Face face(file, LETTER_FONT_PX);
        for (char c : LETTER_CHARS) {
            std::string ch(1, c);
            const cv::Mat drawn = face.draw(ch, cv::Size(80, 80), cv::Point(40, 40));
            if (auto s = ink_shape(drawn)) out.push_back({ch, *s, ink_aspect(drawn > 100)});
        }
    };
    for (std::string_view name : LETTER_FONTS)
        if (auto file = platform::find_font(font_dir, name)) add_font(*file);
    for (const auto& file : extra_fonts) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) add_font(file);
    }
    return out;
}

std::vector<ShapeTemplate> build_font_templates() {
    const platform::FontSetting fonts = platform::font_setting();
    return build_font_templates(fonts.folder, fonts.extra_files);
}

RoundTemplates build_round_templates(const std::filesystem::path& font_dir) {
    RoundTemplates out;
    for (std::string_view name : ROUND_FONTS) {
        auto file = platform::find_font(font_dir, name);
        if (!file) continue;
        Face face(*file, ROUND_FONT_PX);
        for (char d : std::string_view("012345")) {
            const std::string digit(1, d);
            for (const char* den : {"4", "6"}) {
                if (auto s = ink_shape(face.draw(digit + "/" + den, cv::Size(160, 70), cv::Point(80, 35))))
                    out.full.push_back({digit, *s});
            }
            if (auto s = ink_shape(face.draw(digit, cv::Size(80, 80), cv::Point(40, 40))))
                out.digit.push_back({digit, *s});
        }
    }
    return out;
}

RoundTemplates build_round_templates() { return build_round_templates(platform::font_folder()); }

}  // namespace fishing
