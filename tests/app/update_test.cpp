// The update button wired to the updater's check, with stand-ins for the
// network and recorded message boxes.

#include "app/update_wiring.h"
#include "tests/app/app_fixture.h"

namespace apptest {
namespace {

class Update : public AppTest {
  protected:
    // The shell's own wiring with the boxes recorded and answered.
    void install(std::optional<core::Json> manifest, bool answer_yes, bool applied = true) {
        auto ui = app::shell_update_ui(*app);
        ui.show_error = [this](const std::string& t, const std::string& m) {
            boxes.push_back("error " + t + ": " + m);
        };
        ui.show_info = [this](const std::string& t, const std::string& m) {
            boxes.push_back("info " + t + ": " + m);
        };
        ui.ask_yes_no = [this, answer_yes](const std::string& t, const std::string&) {
            boxes.push_back("ask " + t);
            journal.add("asked");
            return answer_yes;
        };
        updater::UpdateCheckServices services;
        services.check = [this, manifest](const std::string& url) {
            asked.push_back(url);
            return manifest;
        };
        services.download_and_apply = [this, applied](const std::string& url, const updater::UpdateManifest&,
                                                      const updater::LogFn& log) -> core::Result<bool> {
            log("worker line");
            downloaded_from = url;
            if (!applied)
                return core::fail("รุ่นป้องกันการแก้ไฟล์ต้องติดตั้งชุดโปรแกรมใหม่จากผู้ดูแล ไม่รองรับ source update");
            return true;
        };
        services.start_worker = [](std::function<void()> fn) { std::thread(std::move(fn)).join(); };
        app::install_update_check(*app, std::move(ui), std::move(services));
    }

    std::vector<std::string> boxes, asked;
    std::string downloaded_from;
};

TEST_F(Update, NoServerAnswers) {
    start();
    install(std::nullopt, false);
    call({app->widgets().update_button, "invoke"});
    pump(150);
    EXPECT_EQ(asked.size(), 2u) << "both update addresses are asked";
    EXPECT_EQ(boxes, (std::vector<std::string>{"error ตรวจอัปเดตไม่สำเร็จ: เชื่อมต่อ server ไม่ได้ หรือลิงก์ไม่ถูกต้อง"}));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"กำลังตรวจอัปเดต ..."}));
}

TEST_F(Update, SameVersionIsUpToDate) {
    start();
    install(core::Json{{"version", "2.2.36"}}, false);
    call({app->widgets().update_button, "invoke"});
    pump(150);
    EXPECT_EQ(boxes, (std::vector<std::string>{"info อัปเดตแล้ว: ใช้เวอร์ชันล่าสุดอยู่แล้ว (v2.2.36)"}));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"กำลังตรวจอัปเดต ...", "เวอร์ชันปัจจุบัน v2.2.36 เป็นล่าสุด"}));
}

TEST_F(Update, YesStopsTheRunningToolsThenQuitsOnceTheSwapHasStarted) {
    start({"หนึ่ง", "สอง"});
    tools[1]->running = true;
    install(core::Json{{"version", "2.10.0"}, {"notes", "ใหม่"}}, true);
    call({app->widgets().update_button, "invoke"});
    EXPECT_EQ(journal.events, (std::vector<std::string>{"asked", "stop สอง"}));
    EXPECT_EQ(downloaded_from, asked.front());
    pump(150);
    EXPECT_TRUE(root_gone());
    EXPECT_EQ(journal.events.back(), "shutdown สอง");
}

TEST_F(Update, AFailedInstallIsShownAndTheProgramStaysOpen) {
    start({"หนึ่ง"});
    install(core::Json{{"version", "9"}}, true, false);
    call({app->widgets().update_button, "invoke"});
    pump(150);
    EXPECT_FALSE(root_gone());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 4u) << log_text();
    EXPECT_EQ(lines[1], "เริ่มดาวน์โหลดอัปเดต — ใช้เวลาสักครู่ ดูความคืบหน้าใน log");
    EXPECT_EQ(lines[2], "worker line");
    EXPECT_EQ(lines[3], "อัปเดตไม่สำเร็จ: รุ่นป้องกันการแก้ไฟล์ต้องติดตั้งชุดโปรแกรมใหม่จากผู้ดูแล ไม่รองรับ source update");
    EXPECT_EQ(boxes.back(),
              "error อัปเดตไม่สำเร็จ: รุ่นป้องกันการแก้ไฟล์ต้องติดตั้งชุดโปรแกรมใหม่จากผู้ดูแล ไม่รองรับ source update");
}

// The real boxes are Tk's own dialogs on the main window, each with its icon.
TEST_F(Update, TheShellsBoxesAreTkDialogs) {
    start();
    auto ui = app::shell_update_ui(*app);
    struct Seen {
        std::string title, text, icon;
    };
    auto answer = [&](Seen& seen, const char* button) {
        tk::after(300, [&seen, button, this] {
            seen.title = call({"wm", "title", ".__tk__messagebox"});
            seen.text = call({".__tk__messagebox.msg", "cget", "-text"});
            seen.icon = call({".__tk__messagebox.bitmap", "cget", "-image"});
            call({std::string(".__tk__messagebox.") + button, "invoke"});
        });
    };
    Seen ask, error, info;
    answer(ask, "yes");
    EXPECT_TRUE(ui.ask_yes_no("มีอัปเดตใหม่", "พบเวอร์ชันใหม่ v9"));
    EXPECT_EQ(ask.title, "มีอัปเดตใหม่");
    EXPECT_EQ(ask.text, "พบเวอร์ชันใหม่ v9");
    EXPECT_EQ(ask.icon, "::tk::icons::question");
    answer(error, "ok");
    ui.show_error("อัปเดตไม่สำเร็จ", "x");
    EXPECT_EQ(error.title, "อัปเดตไม่สำเร็จ");
    EXPECT_EQ(error.icon, "::tk::icons::error");
    answer(info, "ok");
    ui.show_info("อัปเดตแล้ว", "y");
    EXPECT_EQ(info.text, "y");
    EXPECT_EQ(info.icon, "::tk::icons::information");
}

}  // namespace
}  // namespace apptest
