#include "updater/update_check.h"

#include <atomic>
#include <exception>
#include <thread>

namespace updater {

struct UpdateCheck::State {
    std::vector<std::string> urls;
    std::string app_version;
    UpdateCheckUi ui;
    UpdateCheckServices services;
    std::atomic<bool> busy{false};
};

namespace {

void run_worker(const std::shared_ptr<UpdateCheck::State>& st, const std::string& url,
                const UpdateManifest& manifest) {
    std::string error;
    try {
        auto done = st->services.download_and_apply(url, manifest, st->ui.log);
        // The program may only end once the swap has really been started.
        if (done.ok() && done.value()) {
            st->ui.post(st->ui.quit);
            return;
        }
        error = done.ok() ? std::string("การติดตั้งอัปเดตไม่ได้เริ่ม") : done.error();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    try {
        st->ui.log(std::string(msg::UPDATE_FAILED_PREFIX) + error);
        auto ui = st->ui;
        st->ui.post([ui, error] { ui.show_error(msg::UPDATE_FAILED_TITLE, error); });
    } catch (...) {
        // Nothing more can be reported; the worker must not end the program.
    }
    st->busy = false;
}

}  // namespace

UpdateCheck::UpdateCheck(std::vector<std::string> base_urls, std::string app_version,
                         UpdateCheckUi ui, UpdateCheckServices services)
    : state_(std::make_shared<State>()) {
    state_->urls = std::move(base_urls);
    state_->app_version = std::move(app_version);
    state_->ui = std::move(ui);
    if (!services.check)
        services.check = [](const std::string& url) { return updater::check(url); };
    if (!services.download_and_apply)
        services.download_and_apply = [](const std::string& url, const UpdateManifest& m,
                                         const LogFn& log) {
            return updater::download_and_apply(url, m, log);
        };
    if (!services.start_worker)
        services.start_worker = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
    state_->services = std::move(services);
}

bool UpdateCheck::busy() const { return state_->busy.load(); }

void UpdateCheck::check_update() {
    auto st = state_;
    const UpdateCheckUi& ui = st->ui;
    if (st->busy.exchange(true)) {
        ui.log(msg::ALREADY_RUNNING);
        return;
    }
    bool handed_over = false;
    try {
        ui.log(msg::CHECKING);
        std::optional<std::string> url;
        std::optional<UpdateManifest> manifest;
        for (const auto& base : st->urls) {
            manifest = st->services.check(base);
            if (manifest) {
                url = base;
                break;
            }
        }
        if (!manifest) {
            ui.show_error(msg::CHECK_FAILED_TITLE, msg::CHECK_FAILED_TEXT);
        } else {
            core::Json remote = manifest->contains("version") ? (*manifest)["version"] : core::Json("?");
            const std::string& app = st->app_version;
            if (!is_newer(remote, app)) {
                ui.show_info(msg::UP_TO_DATE_TITLE, "ใช้เวอร์ชันล่าสุดอยู่แล้ว (v" + app + ")");
                ui.log("เวอร์ชันปัจจุบัน v" + app + " เป็นล่าสุด");
            } else {
                std::string notes = manifest->contains("notes") ? detail::text_form((*manifest)["notes"]) : "";
                std::string text = "พบเวอร์ชันใหม่ v" + detail::text_form(remote) + " (ตอนนี้ v" + app +
                                   ")\n" + notes + "\n\nดาวน์โหลดและติดตั้งเลยไหม?" +
                                   "\nโปรแกรมจะปิดและเปิดใหม่อัตโนมัติ" +
                                   "\n\n⚠ ติดตั้งจากลิงก์ที่เชื่อใจเท่านั้น";
                if (ui.ask_yes_no(msg::NEW_VERSION_TITLE, text)) {
                    ui.stop_running_tools();
                    ui.log(msg::STARTING_DOWNLOAD);
                    st->services.start_worker(
                        [st, u = *url, m = *manifest] { run_worker(st, u, m); });
                    handed_over = true;
                }
            }
        }
    } catch (const std::exception& e) {
        // A failing box or tool ends this check only, never the program.
        ui.log(std::string(msg::CHECK_FAILED_TITLE) + ": " + e.what());
    } catch (...) {
        ui.log(msg::CHECK_FAILED_TITLE);
    }
    if (!handed_over) st->busy = false;
}

}  // namespace updater
