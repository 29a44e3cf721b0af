#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/json.h"
#include "core/numeric.h"

namespace {

TEST(Numeric, RoundHalfEvenAndTruncation) {
    struct Case {
        double in, rounded;
        std::int64_t truncated;
    };
    const Case cases[] = {{0.5, 0.0, 0},  {1.5, 2.0, 1},   {2.5, 2.0, 2},   {-0.5, -0.0, 0},
                          {-1.5, -2.0, -1}, {2.9, 3.0, 2}, {-2.9, -3.0, -2}, {3.49999, 3.0, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(core::round_half_even(c.in), c.rounded) << c.in;
        EXPECT_EQ(core::trunc_int(c.in), c.truncated) << c.in;
    }
    EXPECT_TRUE(std::signbit(core::round_half_even(-0.5)));
    EXPECT_EQ(core::round_int(2.5), 2);
    EXPECT_EQ(core::round_to(0.125, 2), 0.12);
    EXPECT_EQ(core::round_to(2.675, 2), 2.67);  // 2.675 is stored just below the half
}

TEST(Numeric, FlooredModulo) {
    EXPECT_EQ(core::floor_mod(-1e-20, 360.0), 0.0);
    EXPECT_GE(core::floor_mod(-1e-20, 360.0), 0.0);
    EXPECT_LT(core::floor_mod(-1e-20, 360.0), 360.0);
    EXPECT_DOUBLE_EQ(core::floor_mod(-30.0, 360.0), 330.0);
    EXPECT_DOUBLE_EQ(core::floor_mod(725.0, 360.0), 5.0);
    EXPECT_EQ(core::floor_mod(std::int64_t{-7}, std::int64_t{3}), 2);
    EXPECT_EQ(core::floor_div(-7, 2), -4);
}

TEST(Numeric, OrderStatistics) {
    std::vector<double> odd{3, 1, 2};
    std::vector<double> even{4, 1, 3, 2};
    EXPECT_EQ(core::median(odd), 2.0);
    EXPECT_EQ(core::median(even), 2.5);
    std::vector<double> v{10, 20, 30, 40, 50};
    EXPECT_EQ(core::percentile(v, 0), 10.0);
    EXPECT_EQ(core::percentile(v, 50), 30.0);
    EXPECT_DOUBLE_EQ(core::percentile(v, 90), 46.0);
    EXPECT_EQ(core::percentile(v, 100), 50.0);
    std::vector<double> two{1, 2};
    EXPECT_DOUBLE_EQ(core::percentile(two, 25), 1.25);
    EXPECT_DOUBLE_EQ(core::pstdev(std::vector<double>{2, 4, 4, 4, 5, 5, 7, 9}), 2.0);
    EXPECT_EQ(core::median(std::vector<double>{}), 0.0);
}

TEST(Numeric, FloatText) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] = {{0.08, "0.08"}, {0.2, "0.2"},     {2.5, "2.5"},       {7.0, "7.0"},
                          {0.1 + 0.2, "0.30000000000000004"}, {1e-05, "1e-05"}, {0.0001, "0.0001"},
                          {1e16, "1e+16"}, {123456789012345.0, "123456789012345.0"},
                          {-1.5, "-1.5"}, {0.0, "0.0"},      {1.5e-7, "1.5e-07"}};
    for (const auto& c : cases) EXPECT_EQ(core::float_text(c.in), c.out) << c.in;
}

TEST(Json, LayoutAndBom) {
    core::Json j = core::Json::parse(R"({"a": 1, "b": 2.0, "c": [], "d": {}, "e": ["x", null], "t": "ไทย"})");
    core::JsonStyle st;
    st.indent = 2;
    st.newline = "\r\n";
    EXPECT_EQ(core::dump_json(j, st),
              "{\r\n  \"a\": 1,\r\n  \"b\": 2.0,\r\n  \"c\": [],\r\n  \"d\": {},\r\n  \"e\": [\r\n    \"x\",\r\n"
              "    null\r\n  ],\r\n  \"t\": \"ไทย\"\r\n}");
    EXPECT_EQ(core::dump_json(core::Json::parse(R"({"a":[1,2]})")), R"({"a": [1, 2]})");
    core::JsonStyle compact;
    compact.item_sep = ",";
    compact.key_sep = ":";
    compact.ensure_ascii = true;
    EXPECT_EQ(core::dump_json(core::Json::parse(R"({"t":"é"})"), compact), R"({"t":"\u00e9"})");
    EXPECT_FALSE(core::parse_json("\xEF\xBB\xBF{}").ok());
    EXPECT_TRUE(core::parse_json("{}").ok());
    EXPECT_FALSE(core::parse_json("{").ok());
    for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_TRUE(core::json_falsy(core::Json::parse(falsy))) << falsy;
    for (const char* truthy : {"true", "1", "\"0\"", "[0]"})
        EXPECT_FALSE(core::json_falsy(core::Json::parse(truthy))) << truthy;
}

}  // namespace
