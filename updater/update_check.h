#pragma once
// The shell's update check, apart from any toolkit: it asks the update base
// URLs in turn for the manifest, tells the user whether a newer version
// exists, and on the user's yes stops the running tools and runs the
// download-and-apply step on a worker, quitting the program only when that
// step has started the swap. The shell supplies its boxes, log and quit as
// callbacks.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "updater/updater.h"

namespace updater {

// What the check needs of the shell. Every callback but log is called on the
// UI thread (the thread that calls check_update, or through post).
struct UpdateCheckUi {
    std::function<void(const std::string& line)> log;  // safe from any thread
    std::function<void(const std::string& title, const std::string& text)> show_error;
    std::function<void(const std::string& title, const std::string& text)> show_info;
    std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
    // For each tool in tab order: stop() it when is_running().
    std::function<void()> stop_running_tools;
    // Runs a function on the UI thread later; safe from any thread.
    std::function<void(std::function<void()>)> post;
    std::function<void()> quit;
};

// The updater's side; empty members mean the real functions and a detached
// worker thread. Tests replace them.
struct UpdateCheckServices {
    std::function<std::optional<UpdateManifest>(const std::string& base_url)> check;
    std::function<core::Result<bool>(const std::string& base_url, const UpdateManifest& manifest,
                                     const LogFn& log)>
        download_and_apply;
    std::function<void(std::function<void()>)> start_worker;
};

// The user's texts of the check.
namespace msg {
inline constexpr const char* CHECKING = "กำลังตรวจอัปเดต ...";
inline constexpr const char* CHECK_FAILED_TITLE = "ตรวจอัปเดตไม่สำเร็จ";
inline constexpr const char* CHECK_FAILED_TEXT = "เชื่อมต่อ server ไม่ได้ หรือลิงก์ไม่ถูกต้อง";
inline constexpr const char* UP_TO_DATE_TITLE = "อัปเดตแล้ว";
inline constexpr const char* NEW_VERSION_TITLE = "มีอัปเดตใหม่";
inline constexpr const char* STARTING_DOWNLOAD = "เริ่มดาวน์โหลดอัปเดต — ใช้เวลาสักครู่ ดูความคืบหน้าใน log";
inline constexpr const char* UPDATE_FAILED_TITLE = "อัปเดตไม่สำเร็จ";
inline constexpr const char* UPDATE_FAILED_PREFIX = "อัปเดตไม่สำเร็จ: ";
// A second check while one is still asking or installing.
inline constexpr const char* ALREADY_RUNNING = "กำลังตรวจหรือติดตั้งอัปเดตอยู่แล้ว";
}  // namespace msg

class UpdateCheck {
public:
    UpdateCheck(std::vector<std::string> base_urls, std::string app_version, UpdateCheckUi ui,
                UpdateCheckServices services = {});

    // The update button's command; runs on the UI thread and returns after the
    // last box, or right after the worker has started. The network part of the
    // check runs here, synchronously, one URL after the other.
    void check_update();

    // True from the start of a check until it ends, or, once the worker runs,
    // until the worker has failed (after a success the program quits).
    bool busy() const;

    // Shared with the worker, which may outlive this object.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace updater
