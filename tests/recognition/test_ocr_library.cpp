// The engine kept in process: where its language data comes from, that it reads
// as the executable does, that parallel reads share nothing, that instances
// made ahead load one at a time, and that a read past its time limit ends and
// leaves a fresh engine behind.

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "helpers.h"
#include "recognition/ocr.h"
#include "recognition/ocr_library.h"

namespace {

using namespace recognition;
using rtest::TempDir;
using detail::_prep_variants;
namespace fs = std::filesystem;

fs::path data_folder(const fs::path& at, bool with_model) {
    fs::create_directories(at);
    if (with_model) std::ofstream(at / "eng.traineddata") << "x";
    return at;
}

TEST(LibraryTessdata, ChosenAsTheExecutableWouldFindIt) {
    TempDir d;
    const fs::path good = data_folder(d.path() / "good", true);
    const fs::path empty = data_folder(d.path() / "empty", false);
    TesseractSetup found;
    found.tessdata = good;
    TesseractSetup found_empty;
    found_empty.tessdata = empty;
    TesseractSetup none;
#ifndef _WIN32
    // Discovery's folder first, then an inherited one; each must hold the
    // model, and a chosen folder without it never falls through to another.
    EXPECT_EQ(detail::library_tessdata(found, empty.c_str(), d.path()), good);
    EXPECT_EQ(detail::library_tessdata(found_empty, good.c_str(), d.path()), std::nullopt);
    EXPECT_EQ(detail::library_tessdata(none, good.c_str(), d.path()), good);
    EXPECT_EQ(detail::library_tessdata(none, empty.c_str(), d.path()), std::nullopt);
    // An engine beside the program keeps the command line.
    TesseractSetup beside = found;
    beside.tess = d.path() / "tesseract" / "tesseract";
    EXPECT_EQ(detail::library_tessdata(beside, nullptr, d.path()), std::nullopt);
    beside.tess = fs::path("/usr/bin/tesseract");
    EXPECT_EQ(detail::library_tessdata(beside, nullptr, d.path()), good);
#else
    // Only the data beside the program's own engine.
    EXPECT_EQ(detail::library_tessdata(found, nullptr, d.path()), std::nullopt);
    const fs::path own = data_folder(d.path() / "tesseract" / "tessdata", true);
    EXPECT_EQ(detail::library_tessdata(none, nullptr, d.path()), own);
#endif
}

TEST(LibraryEngine, DataThatDoesNotLoadGivesNoEngine) {
    TempDir d;
    const fs::path bad = data_folder(d.path() / "bad", true);  // not a model
    EXPECT_EQ(make_library_engine(bad), nullptr);
    EXPECT_EQ(make_library_engine(d.path() / "missing"), nullptr);
}

// The real library and its data, when this build and machine have them.
std::unique_ptr<LibraryEngine> real_engine() {
    if (!ocr_library_built()) return nullptr;
    const auto data = detail::library_tessdata(discover_tesseract(), std::getenv("TESSDATA_PREFIX"), core::base_dir());
    if (!data) return nullptr;
    return make_library_engine(*data);
}

std::vector<cv::Mat> glyph_images(const std::string& text) {
    const auto row = rtest::draw_row(text, 64, 1.6, 4);
    std::vector<cv::Mat> out;
    for (const auto& b : row.boxes)
        for (cv::Mat& v : _prep_variants(row.gray, b)) out.push_back(v);
    return out;
}

TEST(LibraryEngine, ReadsLikeTheExecutable) {
    auto lib = real_engine();
    const auto& setup = discover_tesseract();
    if (!lib || !setup.tess) GTEST_SKIP() << "the engine's library or executable is not here";
    TesseractEngine exe(setup.tesseract_cmd, setup.tessdata);
    const auto images = glyph_images("AKMRWXZ");
    std::optional<OcrData> first_read;
    for (std::size_t i = 0; i < images.size(); ++i)
        for (int psm : {10, 8}) {
            // The items themselves agree, not only the letter chosen from them.
            const auto a = lib->image_to_data(images[i], detail::ocr_config(psm));
            if (i == 0 && psm == 10 && a.ok()) first_read = a.value();
            const auto b = exe.image_to_data(images[i], detail::ocr_config(psm));
            ASSERT_TRUE(a.ok()) << a.error();
            ASSERT_TRUE(b.ok()) << b.error();
            EXPECT_EQ(a.value().text, b.value().text) << "image " << i << " psm " << psm;
            const OcrRead ra = detail::best_item(a.value()), rb = detail::best_item(b.value());
            EXPECT_EQ(ra.letter, rb.letter);
            EXPECT_NEAR(ra.conf, rb.conf, 1.0);
        }
    // A read never carries into the next: the same image reads the same after
    // other images were read, to the last digit of every item.
    ASSERT_TRUE(first_read);
    for (int round = 0; round < 3; ++round) {
        const auto again = lib->image_to_data(images[0], detail::ocr_config(10));
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.value().text, first_read->text);
        EXPECT_EQ(again.value().conf, first_read->conf);
        for (std::size_t i = 1; i < images.size(); ++i) (void)lib->image_to_data(images[i], detail::ocr_config(8));
    }
    const OcrRead blank = detail::_ocr_char_conf(*lib, cv::Mat(100, 100, CV_8UC1, cv::Scalar(255)), 10);
    EXPECT_FALSE(blank.letter);
}

// Every image read at once, each on a thread of its own, reads as it did alone.
void expect_parallel_reads_as(LibraryEngine& lib, const std::vector<cv::Mat>& images,
                              const std::vector<OcrRead>& serial) {
    std::vector<OcrRead> parallel(images.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < images.size(); ++i)
        threads.emplace_back([&, i] { parallel[i] = detail::_ocr_char_conf(lib, images[i], 10); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(parallel[i].letter, serial[i].letter) << i;
        EXPECT_EQ(parallel[i].conf, serial[i].conf) << i;
    }
}

TEST(LibraryEngine, ParallelReadsGiveTheSerialResults) {
    auto lib = real_engine();
    if (!lib) GTEST_SKIP() << "the engine's library is not here";
    const auto images = glyph_images("BDEHNSU");
    std::vector<OcrRead> serial;
    for (const auto& img : images) serial.push_back(detail::_ocr_char_conf(*lib, img, 10));
    expect_parallel_reads_as(*lib, images, serial);
    // One instance per read running at once, kept for the next batch.
    EXPECT_LE(lib->stats().made, static_cast<int>(images.size()));
    EXPECT_EQ(lib->stats().idle, lib->stats().made);
}

TEST(LibraryEngine, InstancesMadeAheadLoadOneAtATimeWhileReadsShareTheLoadedOnes) {
    auto lib = real_engine();
    if (!lib) GTEST_SKIP() << "the engine's library is not here";
    const auto images = glyph_images("BDEHNS");
    std::vector<OcrRead> serial;
    for (const auto& img : images) serial.push_back(detail::_ocr_char_conf(*lib, img, 10));
    lib->prepare(6);
    // A load takes a tenth of a second at the least: the first one made
    // ahead is still loading, the others are not begun.
    EXPECT_LE(lib->stats().made, 2);
    expect_parallel_reads_as(*lib, images, serial);
    ASSERT_TRUE(lib->wait_loaded(std::chrono::steady_clock::now() + std::chrono::seconds(120)));
    // The reads loaded none of their own beside those made ahead.
    EXPECT_EQ(lib->stats().made, 6);
    EXPECT_EQ(lib->stats().idle, 6);
    // An engine ends cleanly while it still loads ahead.
    auto other = real_engine();
    other->prepare(4);
    other.reset();
}

TEST(LibraryEngine, ConfigurationsTheExecutableWouldNotTakeFail) {
    auto lib = real_engine();
    if (!lib) GTEST_SKIP() << "the engine's library is not here";
    const cv::Mat img = glyph_images("K")[0];
    for (const char* bad : {"--psm", "--psm x", "--psm 99", "-c", "-c =1", "--oem 1", "-c no_such_variable_here=1"})
        EXPECT_FALSE(lib->image_to_data(img, bad).ok()) << bad;
    EXPECT_FALSE(lib->image_to_data(cv::Mat(), detail::ocr_config(10)).ok());
    EXPECT_FALSE(lib->image_to_data(cv::Mat(20, 20, CV_32FC1, cv::Scalar(1)), detail::ocr_config(10)).ok());
    EXPECT_TRUE(lib->image_to_data(img, detail::ocr_config(10)).ok());
}

TEST(LibraryEngine, AReadPastItsLimitEndsAndTheEngineIsMadeAnew) {
    auto lib = real_engine();
    if (!lib) GTEST_SKIP() << "the engine's library is not here";
    // A page of text takes the engine far longer than a millisecond.
    cv::Mat page(900, 1400, CV_8UC1, cv::Scalar(255));
    for (int line = 0; line < 20; ++line)
        cv::putText(page, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG", {20, 40 + 42 * line}, cv::FONT_HERSHEY_SIMPLEX,
                    1.2, cv::Scalar(0), 2);
    const int made = lib->stats().made;
    lib->set_limit(std::chrono::milliseconds(1));
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = lib->image_to_data(page, "--psm 3");
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("took too long"), std::string::npos) << r.error();
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(lib->stats().discarded, 1);
    EXPECT_EQ(lib->stats().idle, 0);
    // The next read gets a new instance and reads as before.
    lib->set_limit(OCR_READ_LIMIT);
    const OcrRead k = detail::_ocr_char_conf(*lib, glyph_images("K")[0], 10);
    EXPECT_EQ(k.letter, Letter("K"));
    EXPECT_EQ(lib->stats().made, made + 1);
}

}  // namespace
