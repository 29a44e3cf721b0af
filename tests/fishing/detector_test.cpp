#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fishing/detector.h"
#include "helpers.h"

namespace {

using fishing::Detector;
using ftest::TempDir;

struct SizeCase {
    int w, h, box;
    double r_in, r_out;
    int letter_r, cx, cy;
    double pad;
};

TEST(Detector, SizesFollowTheScreenHeight) {
    const SizeCase cases[] = {
        {1920, 1080, 120, 57.0, 76.0, 35, 959, 858, 3.0},
        {2560, 1440, 160, 76.0, 76.0 * 4 / 3, 46, 1279, 1144, 4.0},
        {1280, 720, 80, 38.0, 76.0 * 2 / 3, 23, 639, 572, 2.0},
        {1920, 1200, 133, 57.0 * 1200 / 1080, 76.0 * 1200 / 1080, 38, 959, 953, 3.0 * 1200 / 1080},
        {3840, 2160, 240, 114.0, 152.0, 70, 1919, 1716, 6.0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Detector d(c.w, c.h, ftest::paths_without_fonts(dir.path()));
        EXPECT_EQ(d.box, c.box);
        EXPECT_DOUBLE_EQ(d.r_in, c.r_in);
        EXPECT_DOUBLE_EQ(d.r_out, c.r_out);
        EXPECT_EQ(d.letter_r, c.letter_r);
        EXPECT_EQ(d.cx, c.cx);
        EXPECT_EQ(d.cy, c.cy);
        EXPECT_EQ(d.rad.rows, 2 * c.box);
        EXPECT_EQ(d.ang.cols, 2 * c.box);
        // The zone ring starts one pad outside the inner radius.
        const int in = static_cast<int>(std::ceil(c.r_in + c.pad));
        EXPECT_EQ(d.zone_annulus.at<unsigned char>(c.box, c.box + in), 255);
        EXPECT_EQ(d.zone_annulus.at<unsigned char>(c.box, c.box + in - 1), 0);
        for (double v : d.lat) EXPECT_DOUBLE_EQ(v, 0.12);
    }
}

TEST(Detector, GridsAtTenEightyLines) {
    TempDir dir;
    Detector d(1920, 1080, ftest::paths_without_fonts(dir.path()));
    const int b = d.box;
    auto ang = [&](int dx, int dy) { return d.ang.at<double>(b + dy, b + dx); };
    EXPECT_DOUBLE_EQ(ang(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(ang(0, 1), 90.0);
    EXPECT_DOUBLE_EQ(ang(-1, 0), 180.0);
    EXPECT_DOUBLE_EQ(ang(0, -1), 270.0);
    EXPECT_DOUBLE_EQ(ang(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(d.rad.at<double>(b, b), 0.0);
    EXPECT_DOUBLE_EQ(d.rad.at<double>(b + 4, b + 3), 5.0);
    auto ring = [&](int dx) { return d.annulus.at<unsigned char>(b, b + dx) != 0; };
    auto zone = [&](int dx) { return d.zone_annulus.at<unsigned char>(b, b + dx) != 0; };
    EXPECT_TRUE(ring(57));
    EXPECT_TRUE(ring(76));
    EXPECT_FALSE(ring(56));
    EXPECT_FALSE(ring(77));
    EXPECT_TRUE(zone(60));
    EXPECT_FALSE(zone(59));
    EXPECT_TRUE(zone(76));
    EXPECT_FALSE(zone(77));
    // An angle just below 360 stays below 360.
    EXPECT_LT(ang(100, -1), 360.0);
    EXPECT_GT(ang(100, -1), 359.0);
}

TEST(Detector, SecondGridBuildFollowsANewBox) {
    TempDir dir;
    Detector d(1920, 1080, ftest::paths_without_fonts(dir.path()));
    d.set_center(500, 400);
    EXPECT_EQ(d.rad.rows, 240);
    d.box = 150;
    d._build_grids();
    EXPECT_EQ(d.rad.rows, 300);
    EXPECT_EQ(d.annulus.cols, 300);
    EXPECT_EQ(d.annulus.at<unsigned char>(150, 150 + 57), 255);
    EXPECT_EQ(d.cx, 500);
    EXPECT_EQ(d.cy, 400);
}

TEST(Detector, FitGeometryFromDiscRadius) {
    TempDir dir;
    Detector d(2560, 1440, ftest::paths_without_fonts(dir.path()));
    d._fit_geometry(24.0);
    EXPECT_EQ(d.box, 120);
    EXPECT_DOUBLE_EQ(d.r_in, 57.0);
    EXPECT_DOUBLE_EQ(d.r_out, 76.0);
    EXPECT_EQ(d.letter_r, 35);
    EXPECT_EQ(d.rad.rows, 240);
    // The same half side leaves every size alone, even for another radius.
    d._fit_geometry(24.1);
    EXPECT_DOUBLE_EQ(d.r_in, 57.0);
    // Clamped to 12..90; the half side never below 40 nor the letter square below 12.
    d._fit_geometry(3.0);
    EXPECT_EQ(d.box, 60);
    EXPECT_DOUBLE_EQ(d.r_in, 28.5);
    EXPECT_EQ(d.letter_r, 17);
    d._fit_geometry(1000.0);
    EXPECT_EQ(d.box, 450);
}

TEST(Detector, LatencyFollowsTheRound) {
    TempDir dir;
    Detector d(1920, 1080, ftest::paths_without_fonts(dir.path()));
    for (int k = 0; k < fishing::N_ROUNDS; ++k) d.lat[static_cast<std::size_t>(k)] = 0.1 + 0.01 * k;
    EXPECT_DOUBLE_EQ(d.latency(), 0.1);
    d.round_no = 5;
    EXPECT_DOUBLE_EQ(d.latency(), 0.15);
    d.round_no = 9;
    EXPECT_DOUBLE_EQ(d.latency(), 0.15);
    d.fixed_latency = 0.3;
    EXPECT_DOUBLE_EQ(d.latency(), 0.3);
}

TEST(Detector, LatencyFile) {
    struct Case {
        const char* text;
        std::array<double, 6> lat;
    };
    const Case cases[] = {
        {"0.15", {0.15, 0.15, 0.15, 0.15, 0.15, 0.15}},
        {"0.1 0.2", {0.1, 0.2, 0.2, 0.2, 0.2, 0.2}},
        {"0.05 0.5", {0.08, 0.4, 0.4, 0.4, 0.4, 0.4}},
        {"0.11 0.12 0.13 0.14 0.15 0.16 0.17", {0.11, 0.12, 0.13, 0.14, 0.15, 0.16}},
        {"0.1\n0.2\t0.3\r\n 0.25 \n", {0.1, 0.2, 0.3, 0.25, 0.25, 0.25}},
        {"nan inf -inf 2e-1 +.3 1E0", {0.08, 0.4, 0.08, 0.2, 0.3, 0.4}},
        {"0.1 word", {0.12, 0.12, 0.12, 0.12, 0.12, 0.12}},
        {"0.1 0.2x", {0.12, 0.12, 0.12, 0.12, 0.12, 0.12}},
        {"", {0.12, 0.12, 0.12, 0.12, 0.12, 0.12}},
        {" \n\t ", {0.12, 0.12, 0.12, 0.12, 0.12, 0.12}},
        {"0.120 0.160 0.120 0.120 0.120 0.120", {0.12, 0.16, 0.12, 0.12, 0.12, 0.12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        auto paths = ftest::paths_without_fonts(dir.path());
        std::ofstream(paths.cal_file) << c.text;
        Detector d(1920, 1080, paths);
        for (std::size_t k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(d.lat[k], c.lat[k]) << k;
    }
}

TEST(Detector, LatencyFileThatIsAFolderOrGarbage) {
    TempDir dir;
    auto paths = ftest::paths_without_fonts(dir.path());
    std::filesystem::create_directories(paths.cal_file);
    Detector a(1920, 1080, paths);
    for (double v : a.lat) EXPECT_DOUBLE_EQ(v, 0.12);
    std::filesystem::remove(paths.cal_file);
    {
        std::ofstream out(paths.cal_file, std::ios::binary);
        std::string junk(1 << 20, '\xff');
        for (int i = 0; i < 100; ++i) out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    Detector b(1920, 1080, paths);
    for (double v : b.lat) EXPECT_DOUBLE_EQ(v, 0.12);
    EXPECT_EQ(std::filesystem::file_size(paths.cal_file), 100u << 20);
}

// A latency.txt that cannot be read is never lost and never written through:
// a regular file is copied aside once and then replaced by the next save; a
// link is replaced itself (what it leads to stays as it was) unless what it
// leads to could be neither read nor copied, and such a file or a FIFO is
// kept as it is.
TEST(Detector, UnreadableOrLinkedLatencyFileIsSetAsideNeverWrittenThrough) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* outside;  // content of a file beside the folder's data, or null
        enum { file, link, dangling_link, fifo } kind;
        const char* content;  // latency.txt's own content (kind file)
        double first;         // lat[0] once read
        const char* broken;   // latency.txt.broken afterwards, or null for none
        bool replaced;        // the save put a regular file with the new delays in place
    };
    const Case cases[] = {
        {"garbage", nullptr, Case::file, "0.1 word", 0.12, "0.1 word", true},
        {"link to a foreign file", "root:x:0:0", Case::link, nullptr, 0.12, nullptr, false},
        {"link to good delays", "0.150", Case::link, nullptr, 0.15, nullptr, true},
        {"link that leads nowhere", nullptr, Case::dangling_link, nullptr, 0.12, nullptr, true},
        {"FIFO", nullptr, Case::fifo, nullptr, 0.12, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto paths = ftest::paths_without_fonts(dir.path());
        const fs::path outside = dir.path() / "elsewhere.conf";
        if (c.outside) std::ofstream(outside) << c.outside;
        switch (c.kind) {
            case Case::file: std::ofstream(paths.cal_file) << c.content; break;
            case Case::link:
            case Case::dangling_link:
                if (!test_support::make_file_link(outside, paths.cal_file)) {
                    std::printf("no symbolic links on this system: case \"%s\" not run\n", c.what);
                    continue;
                }
                break;
            case Case::fifo:
                if (!test_support::make_fifo(paths.cal_file)) {
                    std::printf("no FIFOs on this system: case \"%s\" not run\n", c.what);
                    continue;
                }
                break;
        }
        Detector d(1920, 1080, paths);
        EXPECT_DOUBLE_EQ(d.lat[0], c.first);
        fs::path broken = paths.cal_file;
        broken += ".broken";
        ASSERT_EQ(fs::exists(broken), c.broken != nullptr);
        if (c.broken) {
            EXPECT_EQ(ftest::read_text(broken), c.broken);
        }
        d.add_lat_sample(0, 0.2);
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(paths.cal_file)), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(ftest::read_text(paths.cal_file).substr(0, 6), "0.200 ");
        }
        if (c.outside) {
            EXPECT_EQ(ftest::read_text(outside), c.outside) << "written through the link";
        }
        if (c.kind == Case::dangling_link) {
            EXPECT_FALSE(fs::exists(outside)) << "created through the link";
        }
    }
}

TEST(Detector, ConstructionCreatesNothing) {
    TempDir dir;
    auto paths = ftest::paths_without_fonts(dir.path());
    Detector d(1920, 1080, paths);
    EXPECT_FALSE(std::filesystem::exists(paths.letter_dir));
    EXPECT_FALSE(std::filesystem::exists(paths.debug_dir));
    EXPECT_FALSE(std::filesystem::exists(paths.cal_file));
}

TEST(Constants, NameMapsAndCentres) {
    EXPECT_EQ(fishing::name_char("QMARK"), "?");
    EXPECT_EQ(fishing::name_char("A"), std::nullopt);
    EXPECT_EQ(fishing::SAFE_NAMES.size(), 1u);
    EXPECT_EQ(static_cast<int>(1920 * fishing::CX_FRAC), 959);
    EXPECT_EQ(static_cast<int>(1080 * fishing::CY_FRAC), 858);
    EXPECT_EQ(static_cast<int>(2560 * fishing::CX_FRAC), 1279);
    EXPECT_EQ(static_cast<int>(1440 * fishing::CY_FRAC), 1144);
}

}  // namespace

namespace {

TEST(Detector, LoadsLettersAndFontsAtConstruction) {
    TempDir dir;
    auto paths = fishing::DataPaths::under(dir.path(), dir.path() / "fonts");
    ftest::link_fonts(paths.font_dir, {"arial.ttf"});
    ASSERT_TRUE(fishing::save_letter_template(paths.letter_dir, "Q", cv::Mat::ones(9, 9, CV_8U)));
    Detector d(1920, 1080, paths);
    ASSERT_NE(d.templates.find("Q"), nullptr);
    EXPECT_EQ(d.font_tpls.size(), 37u);
    EXPECT_EQ(d.round_full_tpls.size(), 12u);
    EXPECT_EQ(d.round_digit_tpls.size(), 6u);
    EXPECT_TRUE(d.round_votes.empty());
    EXPECT_EQ(d.round_no, 0);
    // A font that is there but damaged ends the construction with its error.
    std::ofstream(paths.font_dir / "bahnschrift.ttf") << "garbage";
    EXPECT_THROW(Detector(1920, 1080, paths), std::runtime_error);
}

}  // namespace
