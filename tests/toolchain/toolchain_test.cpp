// The cross-built program's foundations under Windows: it needs no MinGW
// runtime DLL, it reaches files through wide-character paths (a Thai folder),
// its threads work, and each library it links does one real round trip.
#include <winsock2.h>  // before windows.h, as curl's headers include it
#include <windows.h>

#include <curl/curl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <tcl.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The DLL names in this program's own import table.
std::vector<std::string> imported_dlls() {
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        std::string n(reinterpret_cast<const char*>(base + d->Name));
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(n);
    }
    return names;
}

// A scratch folder under the temporary folder, removed at the end.
struct Scratch {
    fs::path dir;
    explicit Scratch(const fs::path& name)
        : dir(fs::temp_directory_path() / (name.native() + L"-" + std::to_wstring(GetCurrentProcessId()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

TEST(Toolchain, NeedsNoMinGWRuntimeDll) {
    const auto dlls = imported_dlls();
    ASSERT_FALSE(dlls.empty());
    for (const auto& n : dlls) {
        EXPECT_EQ(n.find("libstdc++"), std::string::npos) << n;
        EXPECT_EQ(n.find("libgcc"), std::string::npos) << n;
        EXPECT_EQ(n.find("winpthread"), std::string::npos) << n;
    }
    EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end());
    static_assert(sizeof(long) == 4 && sizeof(void*) == 8, "64-bit Windows data model");
}

TEST(Toolchain, ThaiFolderThroughWidePaths) {
    const fs::path thai(u8"ทดสอบ โฟลเดอร์");
    Scratch s(thai);
    const fs::path file = s.dir / u8"ไฟล์.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << "line\r\n";
    }
    // The wide name reaches Windows itself: the Win32 call finds the file by it.
    const DWORD attrs = GetFileAttributesW(file.c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attrs & FILE_ATTRIBUTE_DIRECTORY);

    std::vector<std::u8string> names;
    for (const auto& e : fs::directory_iterator(s.dir)) names.push_back(e.path().filename().u8string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], u8"ไฟล์.txt");
    EXPECT_EQ(fs::file_size(file), 6u);  // binary mode: no newline translation
    EXPECT_EQ(s.dir.filename().u8string().substr(0, thai.u8string().size()), thai.u8string());
}

TEST(Toolchain, ThreadsAndConditionVariables) {
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    std::atomic<int> sum{0};
    std::vector<std::thread> threads;
    for (int i = 1; i <= 8; ++i) {
        threads.emplace_back([&, i] {
            sum += i;
            std::lock_guard lock(m);
            ++ready;
            cv.notify_one();
        });
    }
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ready == 8; });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sum.load(), 36);
}

TEST(Libraries, OpenCvPngRoundTrip) {
    cv::Mat img(48, 64, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", img, png));
    const cv::Mat back = cv::imdecode(png, cv::IMREAD_COLOR);
    ASSERT_EQ(back.size(), img.size());
    EXPECT_EQ(cv::norm(img, back, cv::NORM_INF), 0.0);
}

TEST(Libraries, OpenCvVideoThroughFfmpeg) {
    Scratch s(L"tarnwick-video");
    const std::string path = (s.dir / "clip.mkv").string();
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 5; ++i) frames.emplace_back(64, 96, CV_8UC3, cv::Scalar(40 * i, 255 - 40 * i, 7 * i));
    {
        cv::VideoWriter w(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 30, frames[0].size());
        ASSERT_TRUE(w.isOpened());
        for (const auto& f : frames) w.write(f);
    }
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    ASSERT_TRUE(cap.isOpened());
    cv::Mat f;
    int n = 0;
    while (cap.read(f)) {
        ASSERT_LT(n, 5);
        EXPECT_LE(cv::norm(f, frames[n], cv::NORM_INF), 2.0) << "frame " << n;  // lossless up to YUV rounding
        ++n;
    }
    EXPECT_EQ(n, 5);
}

TEST(Libraries, CurlUsesSchannel) {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(v->ssl_version, nullptr);
    EXPECT_NE(std::string(v->ssl_version).find("Schannel"), std::string::npos) << v->ssl_version;
    EXPECT_TRUE(v->features & CURL_VERSION_SSL);
    bool https = false;
    for (const char* const* p = v->protocols; *p; ++p) https = https || std::strcmp(*p, "https") == 0;
    EXPECT_TRUE(https);
}

TEST(Libraries, ZipJsonFreetypeTcl) {
    // libzip takes UTF-8 file names on Windows: an archive in a Thai folder.
    Scratch s(fs::path(u8"ทดสอบ-zip"));
    const std::u8string name = (s.dir / "a.zip").u8string();
    const std::string archive(name.begin(), name.end());
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr) << err;
    const std::string body = nlohmann::json{{"ชื่อ", "ทดสอบ"}, {"n", 3}}.dump();
    zip_source_t* src = zip_source_buffer(z, body.data(), body.size(), 0);
    ASSERT_GE(zip_file_add(z, "settings.json", src, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(z), 0);
    z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr) << err;
    zip_file_t* f = zip_fopen(z, "settings.json", 0);
    ASSERT_NE(f, nullptr);
    std::string read(body.size(), '\0');
    EXPECT_EQ(zip_fread(f, read.data(), read.size()), static_cast<zip_int64_t>(body.size()));
    zip_fclose(f);
    zip_close(z);
    EXPECT_EQ(nlohmann::json::parse(read).at("ชื่อ"), "ทดสอบ");

    FT_Library ft = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(ft, &major, &minor, &patch);
    EXPECT_EQ(major, 2);
    FT_Done_FreeType(ft);

    // Tcl counts characters of UTF-8 text, Thai included.
    Tcl_Interp* interp = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Eval(interp, "string length \"ทดสอบ\""), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "5");
    Tcl_DeleteInterp(interp);
}
