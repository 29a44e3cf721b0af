#pragma once
// The client side of the self-update: the manifest on the update server, the
// version comparison, and the download, verification and staging of a new
// version, followed by the swap: on Linux the program does it in its helper
// mode (updater/swap_helper.h); on Windows a batch script run by the command
// shell does it once the program has quit (updater/swap_script.h).
//
// Everything here is https only, for the request and for every redirect, with
// the server's certificate and host name verified.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace updater {

// The JSON object of version.json, passed on unchanged from check() to
// download_and_apply().
using UpdateManifest = core::Json;

// One line of progress for the user; must be safe to call from the thread that
// runs download_and_apply().
using LogFn = std::function<void(const std::string&)>;

// The two update base URLs, the main server first and then its mirror. They
// come from the build configuration (TARNWICK_UPDATE_URL_MAIN and
// TARNWICK_UPDATE_URL_MIRROR); the defaults lie under the reserved .invalid
// domain, so an unconfigured build never reaches a real host.
extern const std::array<std::string, 2> UPDATE_URLS;

// The network time-out in seconds: it bounds the connection and every wait for
// data.
inline constexpr int _TIMEOUT = 15;

// The product name sent as User-Agent.
inline constexpr const char* USER_AGENT = "Quorvane";

// The messages of download_and_apply()'s failures, for the user.
namespace msg {
// The refusal of the packaged edition.
inline constexpr const char* PACKAGED_REFUSAL =
    "รุ่นป้องกันการแก้ไฟล์ต้องติดตั้งชุดโปรแกรมใหม่จากผู้ดูแล ไม่รองรับ source update";
// Prefix of every download failure; the transfer's own error follows.
inline constexpr const char* DOWNLOAD_FAILED = "ดาวน์โหลดไม่สำเร็จ: ";
inline constexpr const char* DIGEST_MISMATCH = "ตรวจ SHA-256 ไม่ตรง — ไฟล์อาจเสียหรือถูกแก้ ยกเลิก";
inline constexpr const char* UNSAFE_PATH = "zip มีพาธที่ไม่ปลอดภัย ยกเลิก";
inline constexpr const char* NOT_A_ZIP = "ไฟล์อัปเดตไม่ใช่ zip ที่ถูกต้อง";
// A manifest without a well-formed SHA-256 digest: nothing unverified is
// ever staged.
inline constexpr const char* DIGEST_MISSING = "ข้อมูลอัปเดตไม่มีค่า SHA-256 ที่ถูกต้อง ยกเลิก";
// A manifest field of the wrong type; the field's name follows.
inline constexpr const char* BAD_MANIFEST = "ข้อมูลอัปเดตมีรูปแบบไม่ถูกต้อง: ";
// The archive holds more members or more bytes than any real update.
inline constexpr const char* TOO_LARGE = "ไฟล์อัปเดตใหญ่เกินกำหนด ยกเลิก";
}  // namespace msg

// Progress lines, as the user sees them.
namespace msg {
inline constexpr const char* DOWNLOADING = "กำลังดาวน์โหลด ";
inline constexpr const char* DOWNLOADED = "ดาวน์โหลดแล้ว ";
inline constexpr const char* DIGEST_OK = "ตรวจ SHA-256 ผ่าน";
inline constexpr const char* READY = "เตรียมติดตั้งอัปเดตแล้ว — โปรแกรมจะปิดและเปิดใหม่อัตโนมัติ";
// A delete-list entry that is not deleted; the entry follows.
inline constexpr const char* DELETION_SKIPPED = "ไม่ลบรายการที่ไม่ปลอดภัยหรือเป็นข้อมูลผู้ใช้: ";
// A file of the user's data that the archive holds is not installed; its
// program-relative name follows.
inline constexpr const char* USER_DATA_KEPT = "เก็บข้อมูลผู้ใช้ไว้ ไม่ติดตั้งไฟล์นี้จากอัปเดต: ";
}  // namespace msg

// True in the packaged edition (the build option TARNWICK_PACKAGED_EDITION):
// there download_and_apply() refuses at once; the version check still works.
bool is_packaged_edition();

// How the network is used. The defaults are the program's; tests point the
// trust store at their own authority and shorten the limits.
struct NetOptions {
    // PEM file of trusted authorities; empty = the system's trust store.
    std::string ca_file;
    // Connection time-out and the longest wait for data, in seconds.
    long timeout_secs = _TIMEOUT;
    // Whole-transfer limits, in seconds.
    long manifest_total_secs = 60;
    long archive_total_secs = 30 * 60;
    // Size caps on what the server may send.
    std::int64_t max_manifest_bytes = 1 << 20;
    std::int64_t max_archive_bytes = std::int64_t{512} << 20;
};

// Fetches base_url + "/version.json" and returns it when it is a JSON object
// holding "version"; none for every failure (an empty or non-https base, no
// connection, a time-out, a final status outside 200-299, invalid UTF-8, text
// that is not JSON, any other value). Never throws; blocks for the request.
std::optional<UpdateManifest> check(const std::string& base_url, const NetOptions& net = {});

// True exactly when remote's version tuple is greater than local's. Parts
// compare as whole integers of any length.
bool is_newer(const core::Json& remote, const core::Json& local);

// What download_and_apply() does beyond the manifest. The defaults are the
// running program's own; tests direct them at temporary folders and a stand-in
// helper executable.
struct ApplyOptions {
    NetOptions net;
    // Where the temporary update folder (and on Windows the swap script) is
    // made; empty = the system's temporary folder (TMPDIR or /tmp; the
    // user's temporary folder on Windows).
    std::filesystem::path temp_root;
    // The folder whose files are replaced; empty = the executable's folder.
    std::filesystem::path program_dir;
    // The executable started in helper mode to do the swap (Linux); empty =
    // this program (core::executable_path()).
    std::filesystem::path helper_exe;
    // The program started after the swap; empty = core::executable_path().
    std::filesystem::path start_exe;
    // The process whose end the helper waits for (Linux); 0 = this process.
    long wait_pid = 0;
    // Caps on the archive's contents.
    std::int64_t max_members = 10000;
    std::int64_t max_unpacked_bytes = std::int64_t{2} << 30;
    // Told the process id of the helper (on Windows: of the command shell
    // that runs the swap script) once it runs; tests reap it with this.
    std::function<void(long)> helper_started;
};

// Downloads the archive the manifest names from under base_url, checks its
// SHA-256 against the manifest's, stages its members in a fresh temporary
// folder and starts the swap (the helper, or on Windows the swap script). The
// value true means the swap has been started: the caller must now end the
// program at once; the helper waits for it to end, the script two seconds,
// before either replaces any file. Every failure is an error with a Thai message
// for the user. In the packaged edition it fails at once with
// PACKAGED_REFUSAL, before any log line, file or network access.
core::Result<bool> download_and_apply(const std::string& base_url, const UpdateManifest& manifest,
                                      const LogFn& log, const ApplyOptions& options = {});

namespace detail {

// A version part: sign and decimal digits without leading zeros ("" is zero),
// so that parts of any length compare exactly.
struct VersionPart {
    bool negative = false;
    std::string digits;
    bool operator==(const VersionPart&) const = default;
};

// The text form of a manifest value: a text as it stands, a number in its
// shortest decimal form (so the number 1.10 reads as "1.1"), and words for
// null, true and false.
std::string text_form(const core::Json& v);

// Trims white space at both ends and every "/" at the end.
std::string _norm(std::string_view url);

// Splits the text form of v at every "." and reads each part as an integer
// (white space around it and one sign allowed); anything else counts as 0.
std::vector<VersionPart> _version_tuple(const core::Json& v);

// -1, 0 or 1 as a is less than, equal to or greater than b.
int compare_version_tuples(const std::vector<VersionPart>& a, const std::vector<VersionPart>& b);

// The program folder: the folder of the running executable, whatever
// TARNWICK_HOME says about the data files.
std::filesystem::path _base_dir();

// SHA-256 of a file as 64 lower-case hexadecimal digits.
core::Result<std::string> _sha256(const std::filesystem::path& path);

// A deletion entry turned into a plain relative path with "/" separators, or
// none when it is not safe to delete. The entry is trimmed, "\\" counts as a
// separator and separators at its start are dropped; it is refused when it is
// not text, empty, starts with a drive or two separators (a share), holds a
// ".." part, ":", a double quote, "%" or a control character, has a part that
// Windows reads otherwise (windows_unsafe_part: device names, trailing dots and
// blanks), or names the user's data (is_user_data, in any case).
std::optional<std::string> _safe_rel(const core::Json& name);

// True for a program-relative path that holds the user's data.
bool is_user_data(std::string_view rel);

}  // namespace detail

}  // namespace updater
