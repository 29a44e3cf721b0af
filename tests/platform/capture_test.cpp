// Screen capture and the monitor list on a virtual display of 1920×1080.

#include <gtest/gtest.h>

#include "platform/capture.h"
#include "platform/monitors.h"
#include "test_display.h"

using platform::CaptureMethod;
using platform::Region;

namespace {

cv::Vec3b bgr(std::uint32_t rgb) {
    return cv::Vec3b(rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff);
}

constexpr std::uint32_t RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff, WHITE = 0xffffff;
constexpr std::uint32_t ORANGE = 0xff8000, CYAN = 0x00c0c0, PURPLE = 0x602080;

class CaptureTest : public ::testing::TestWithParam<CaptureMethod> {
protected:
    void SetUp() override {
        // A 200×100 window at (100, 100) in four coloured quadrants, and two
        // small windows at the screen's top-left and bottom-right corners.
        auto w = x.create_window({100, 100, 200, 100}, WHITE);
        x.create_window({0, 0, 100, 50}, RED, w);
        x.create_window({100, 0, 100, 50}, GREEN, w);
        x.create_window({0, 50, 100, 50}, BLUE, w);
        x.create_window({0, 0, 20, 20}, CYAN);
        x.create_window({1900, 1060, 20, 20}, ORANGE);
        auto g = platform::open_screen_grabber(GetParam());
        ASSERT_TRUE(g) << g.error();
        grabber = std::move(g).value();
    }

    testing_x11::TestDisplay x;
    std::unique_ptr<platform::ScreenGrabber> grabber;
};

TEST_P(CaptureTest, PaintedColoursComeBackAtTheirPlacesInBgrOrder) {
    EXPECT_EQ(platform::capture_method(*grabber), GetParam() == CaptureMethod::Auto ? CaptureMethod::SharedMemory
                                                                                    : GetParam());
    auto f = grabber->grab(Region{100, 100, 200, 100});
    ASSERT_TRUE(f) << f.error();
    const cv::Mat& m = f.value();
    ASSERT_EQ(m.type(), CV_8UC3);
    ASSERT_EQ(m.cols, 200);
    ASSERT_EQ(m.rows, 100);
    EXPECT_EQ(m.at<cv::Vec3b>(25, 50), bgr(RED));
    EXPECT_EQ(m.at<cv::Vec3b>(25, 150), bgr(GREEN));
    EXPECT_EQ(m.at<cv::Vec3b>(75, 50), bgr(BLUE));
    EXPECT_EQ(m.at<cv::Vec3b>(75, 150), bgr(WHITE));
    // Quadrant edges land on exact pixels.
    EXPECT_EQ(m.at<cv::Vec3b>(0, 0), bgr(RED));
    EXPECT_EQ(m.at<cv::Vec3b>(49, 99), bgr(RED));
    EXPECT_EQ(m.at<cv::Vec3b>(50, 100), bgr(WHITE));

    // A small region inside, then the whole screen, then a small one again:
    // the grabber's buffers follow the size.
    auto small = grabber->grab(Region{195, 145, 10, 10});
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small.value().at<cv::Vec3b>(0, 0), bgr(RED));
    EXPECT_EQ(small.value().at<cv::Vec3b>(9, 9), bgr(WHITE));
    auto whole = grabber->grab(Region{0, 0, 1920, 1080});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole.value().at<cv::Vec3b>(1070, 1910), bgr(ORANGE));
    EXPECT_EQ(whole.value().at<cv::Vec3b>(110, 110), bgr(RED));
    // The earlier frame owns its pixels.
    EXPECT_EQ(m.at<cv::Vec3b>(25, 150), bgr(GREEN));
}

TEST_P(CaptureTest, PartlyOffScreenGivesTheFullSizeWithBlackOutside) {
    auto f = grabber->grab(Region{1890, 1050, 40, 40});
    ASSERT_TRUE(f) << f.error();
    const cv::Mat& m = f.value();
    ASSERT_EQ(m.size(), cv::Size(40, 40));
    EXPECT_EQ(m.at<cv::Vec3b>(15, 15), bgr(ORANGE));   // screen (1905, 1065)
    EXPECT_EQ(m.at<cv::Vec3b>(29, 29), bgr(ORANGE));   // screen (1919, 1079), the last pixel
    EXPECT_EQ(m.at<cv::Vec3b>(30, 30), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(m.at<cv::Vec3b>(15, 35), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(m.at<cv::Vec3b>(35, 15), cv::Vec3b(0, 0, 0));

    auto g = grabber->grab(Region{-10, -10, 30, 30});
    ASSERT_TRUE(g) << g.error();
    ASSERT_EQ(g.value().size(), cv::Size(30, 30));
    EXPECT_EQ(g.value().at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(g.value().at<cv::Vec3b>(5, 20), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(g.value().at<cv::Vec3b>(10, 10), bgr(CYAN));  // screen (0, 0)
    EXPECT_EQ(g.value().at<cv::Vec3b>(29, 29), bgr(CYAN));
}

TEST_P(CaptureTest, EmptyOrOutsideRegionsAreErrors) {
    const Region bad[] = {
        {0, 0, 0, 10},     {0, 0, 10, 0},       {0, 0, -5, 10},           {0, 0, 10, -1},
        {1920, 0, 10, 10}, {0, 1080, 10, 10},   {-50, -50, 10, 10},       {-10, 500, 10, 10},
        {2147483600, 0, 100, 10},  // would wrap round in 32-bit arithmetic
        {0, 0, 2147483647, 2147483647}, {-40000, 0, 50000, 10},  // larger than any screen
    };
    for (const Region& r : bad) {
        auto f = grabber->grab(r);
        EXPECT_FALSE(f) << r.left << "," << r.top << " " << r.width << "x" << r.height;
        EXPECT_NE(f.error(), "");
    }
    // The grabber still works after the errors.
    EXPECT_TRUE(grabber->grab(Region{0, 0, 5, 5}));
}

INSTANTIATE_TEST_SUITE_P(Methods, CaptureTest,
                         ::testing::Values(CaptureMethod::Auto, CaptureMethod::SharedMemory,
                                           CaptureMethod::PlainRequest),
                         [](const auto& info) {
                             switch (info.param) {
                                 case CaptureMethod::Auto: return std::string("Auto");
                                 case CaptureMethod::SharedMemory: return std::string("SharedMemory");
                                 default: return std::string("PlainRequest");
                             }
                         });

TEST(Monitors, EntryZeroIsTheDesktopThenThePrimaryMonitor) {
    auto mons = platform::list_monitors();
    ASSERT_TRUE(mons) << mons.error();
    ASSERT_EQ(mons.value().size(), 2u);
    EXPECT_EQ(mons.value()[0], (platform::Monitor{0, 0, 1920, 1080, false}));
    EXPECT_EQ(mons.value()[1], (platform::Monitor{0, 0, 1920, 1080, true}));

    auto g = platform::open_screen_grabber();
    ASSERT_TRUE(g) << g.error();
    auto via_grabber = g.value()->monitors();
    ASSERT_TRUE(via_grabber);
    EXPECT_EQ(via_grabber.value(), mons.value());
    // A monitor entry is a capture region of its own.
    auto f = g.value()->grab(mons.value()[1]);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f.value().size(), cv::Size(1920, 1080));
}

TEST(Monitors, PrimaryFlagAndGeometryComeFromTheDisplay) {
    // Two monitors side by side, the right one primary.
    testing_x11::TestDisplay x;
    x.add_monitor("LEFT", {0, 0, 960, 1080}, false);
    x.add_monitor("RIGHT", {960, 0, 960, 1080}, true);
    auto mons = platform::list_monitors();
    ASSERT_TRUE(mons) << mons.error();
    const auto& m = mons.value();
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m[0], (platform::Monitor{0, 0, 1920, 1080, false}));
    int primaries = 0;
    bool left = false, right = false;
    for (std::size_t i = 1; i < m.size(); ++i) {
        primaries += m[i].is_primary;
        left = left || m[i] == platform::Monitor{0, 0, 960, 1080, false};
        right = right || m[i] == platform::Monitor{960, 0, 960, 1080, true};
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_TRUE(left);
    EXPECT_TRUE(right);
}

}  // namespace
