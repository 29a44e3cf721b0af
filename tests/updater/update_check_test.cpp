// The shell's update check with its boxes, tools, worker and updater replaced
// by recorders.

#include <gtest/gtest.h>

#include <map>

#include "updater/update_check.h"

namespace {

using core::Json;
namespace msg = updater::msg;

struct Harness {
    std::vector<std::string> events;
    bool answer = true;
    std::map<std::string, Json> manifests;  // by base URL; others answer none
    std::vector<std::string> checked, applied;
    core::Result<bool> apply_result = true;
    std::vector<std::function<void()>> workers, posted;

    updater::UpdateCheck make(std::vector<std::string> urls) {
        updater::UpdateCheckUi ui;
        ui.log = [this](const std::string& l) { events.push_back("log " + l); };
        ui.show_error = [this](const std::string& t, const std::string& x) { events.push_back("error " + t + " | " + x); };
        ui.show_info = [this](const std::string& t, const std::string& x) { events.push_back("info " + t + " | " + x); };
        ui.ask_yes_no = [this](const std::string& t, const std::string& x) {
            events.push_back("ask " + t + " | " + x);
            return answer;
        };
        ui.stop_running_tools = [this] { events.push_back("stop tools"); };
        ui.post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
        ui.quit = [this] { events.push_back("quit"); };
        updater::UpdateCheckServices s;
        s.check = [this](const std::string& url) -> std::optional<Json> {
            checked.push_back(url);
            auto it = manifests.find(url);
            if (it == manifests.end()) return std::nullopt;
            return it->second;
        };
        s.download_and_apply = [this](const std::string& url, const Json&, const updater::LogFn& log) {
            applied.push_back(url);
            log("progress");
            return apply_result;
        };
        s.start_worker = [this](std::function<void()> f) { workers.push_back(std::move(f)); };
        return updater::UpdateCheck(std::move(urls), "2.2.36", ui, s);
    }

    void run_worker_and_posts() {
        auto w = std::move(workers);
        workers.clear();
        for (auto& f : w) f();
        auto p = std::move(posted);
        posted.clear();
        for (auto& f : p) f();
    }
};

const std::string QUESTION_TAIL =
    "\n\nดาวน์โหลดและติดตั้งเลยไหม?\nโปรแกรมจะปิดและเปิดใหม่อัตโนมัติ\n\n⚠ ติดตั้งจากลิงก์ที่เชื่อใจเท่านั้น";

TEST(UpdateCheck, NoServerAnswers) {
    Harness h;
    auto check = h.make({"A", "B"});
    check.check_update();
    EXPECT_EQ(h.checked, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(h.events, (std::vector<std::string>{"log กำลังตรวจอัปเดต ...",
                                                  "error ตรวจอัปเดตไม่สำเร็จ | เชื่อมต่อ server ไม่ได้ หรือลิงก์ไม่ถูกต้อง"}));
    EXPECT_FALSE(check.busy());
}

TEST(UpdateCheck, UpToDateOlderOrUnknownVersions) {
    for (Json v : {Json("2.2.36"), Json("2.2.9"), Json("?"), Json(nullptr)}) {
        Harness h;
        h.manifests["A"] = v.is_null() ? Json{{"notes", "x"}} : Json{{"version", v}};
        auto check = h.make({"A", "B"});
        check.check_update();
        EXPECT_EQ(h.checked, std::vector<std::string>{"A"});
        EXPECT_EQ(h.events, (std::vector<std::string>{"log กำลังตรวจอัปเดต ...",
                                                      "info อัปเดตแล้ว | ใช้เวอร์ชันล่าสุดอยู่แล้ว (v2.2.36)",
                                                      "log เวอร์ชันปัจจุบัน v2.2.36 เป็นล่าสุด"}))
            << v.dump();
    }
}

TEST(UpdateCheck, QuestionTextWithAndWithoutNotes) {
    Harness h;
    h.answer = false;
    h.manifests["B"] = Json{{"version", "2.10.0"}};
    auto check = h.make({"A", "B"});
    check.check_update();
    EXPECT_EQ(h.events, (std::vector<std::string>{
                            "log กำลังตรวจอัปเดต ...",
                            "ask มีอัปเดตใหม่ | พบเวอร์ชันใหม่ v2.10.0 (ตอนนี้ v2.2.36)\n" + QUESTION_TAIL}));
    EXPECT_TRUE(h.workers.empty());
    EXPECT_FALSE(check.busy());

    Harness n;
    n.answer = false;
    n.manifests["A"] = Json{{"version", "2.2.36.1"}, {"notes", "แก้บั๊ก"}};
    auto c2 = n.make({"A"});
    c2.check_update();
    EXPECT_EQ(n.events.back(), "ask มีอัปเดตใหม่ | พบเวอร์ชันใหม่ v2.2.36.1 (ตอนนี้ v2.2.36)\nแก้บั๊ก" + QUESTION_TAIL);
}

TEST(UpdateCheck, YesStopsToolsThenQuitsOnlyAfterASuccessfulApply) {
    Harness h;
    h.manifests["B"] = Json{{"version", "3"}};
    auto check = h.make({"A", "B"});
    check.check_update();
    ASSERT_EQ(h.workers.size(), 1u);
    EXPECT_EQ(h.events[2], "stop tools");
    EXPECT_EQ(h.events[3], std::string("log ") + msg::STARTING_DOWNLOAD);
    EXPECT_TRUE(check.busy());

    // A second press while the first update runs does nothing.
    check.check_update();
    EXPECT_EQ(h.events.back(), std::string("log ") + msg::ALREADY_RUNNING);
    EXPECT_EQ(h.checked.size(), 2u);
    EXPECT_EQ(h.workers.size(), 1u);

    h.run_worker_and_posts();
    EXPECT_EQ(h.applied, std::vector<std::string>{"B"});
    EXPECT_EQ(h.events.back(), "quit");
}

TEST(UpdateCheck, FailedApplyIsReportedAndTheProgramStays) {
    for (core::Result<bool> result : {core::Result<bool>(core::fail("ดาวน์โหลดไม่สำเร็จ: HTTP 404")),
                                      core::Result<bool>(false)}) {
        Harness h;
        h.manifests["A"] = Json{{"version", "3"}};
        h.apply_result = result;
        auto check = h.make({"A"});
        check.check_update();
        h.run_worker_and_posts();
        std::string text = result.ok() ? "การติดตั้งอัปเดตไม่ได้เริ่ม" : result.error();
        ASSERT_GE(h.events.size(), 3u);
        EXPECT_EQ(h.events[h.events.size() - 3], "log progress");
        EXPECT_EQ(h.events[h.events.size() - 2], "log อัปเดตไม่สำเร็จ: " + text);
        EXPECT_EQ(h.events.back(), "error อัปเดตไม่สำเร็จ | " + text);
        EXPECT_FALSE(check.busy());
        // A new check may start once the failed one has ended.
        check.check_update();
        EXPECT_EQ(h.workers.size(), 1u);
    }
}

TEST(UpdateCheck, AFailingBoxEndsOnlyTheCheck) {
    std::vector<std::string> lines;
    updater::UpdateCheckUi ui;
    ui.log = [&](const std::string& l) { lines.push_back(l); };
    ui.ask_yes_no = [](const std::string&, const std::string&) -> bool {
        throw std::runtime_error("no display");
    };
    updater::UpdateCheckServices s;
    s.check = [](const std::string&) { return std::optional<Json>(Json{{"version", "3"}}); };
    updater::UpdateCheck check({"A"}, "2.2.36", ui, s);
    check.check_update();
    EXPECT_EQ(lines.back(), "ตรวจอัปเดตไม่สำเร็จ: no display");
    EXPECT_FALSE(check.busy());
}

}  // namespace
