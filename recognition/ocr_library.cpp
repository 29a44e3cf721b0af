#include "recognition/ocr_library.h"

#include <cstdlib>
#include <system_error>

#include "core/files.h"

#ifdef TARNWICK_HAVE_LIBTESSERACT

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <opencv2/imgproc.hpp>

// A library built with OpenMP brings its runtime along; these resolve to it
// then, and stay null otherwise.
#if defined(__ELF__)
extern "C" void omp_set_max_active_levels(int) __attribute__((weak));
extern "C" void omp_set_num_threads(int) __attribute__((weak));
#define TARNWICK_OPENMP_HOOKS 1
#endif

#endif

namespace recognition {

namespace fs = std::filesystem;

namespace detail {

std::optional<fs::path> library_tessdata(const TesseractSetup& setup, const char* inherited_prefix,
                                         const fs::path& base) {
    std::error_code ec;
    auto holds_data = [&](const fs::path& p) { return fs::is_regular_file(p / "eng.traineddata", ec); };
#ifdef _WIN32
    (void)setup;
    (void)inherited_prefix;
    const fs::path own = base / "tesseract" / "tessdata";
    if (holds_data(own)) return own;
    return std::nullopt;
#else
    // An engine placed beside the program is the one the user chose: it is
    // run as it is, never replaced by the library.
    if (setup.tess && setup.tess->parent_path() == base / "tesseract") return std::nullopt;
    if (setup.tessdata) return holds_data(*setup.tessdata) ? setup.tessdata : std::nullopt;
    if (inherited_prefix && *inherited_prefix)
        return holds_data(inherited_prefix) ? std::optional<fs::path>(inherited_prefix) : std::nullopt;
    // The executable, when nothing says otherwise, reads its own shared data:
    // the same folders discovery looks in.
    const auto shared = find_tessdata(fs::path("/nonexistent/bin/tesseract"));
    if (shared.folder && holds_data(*shared.folder)) return shared.folder;
    return std::nullopt;
#endif
}

}  // namespace detail

#ifdef TARNWICK_HAVE_LIBTESSERACT

namespace {

std::once_flag quiet_once;

// Initialisations under way. The library keeps caches in static objects that
// the first initialisation makes and the end of the process destroys; an
// instance still initialising then would use them after their end. So once
// the first has finished, the process waits at its end for those under way,
// and starts none after.
struct Starting {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    bool ending = false;
};
Starting& starting() {
    static auto* s = new Starting;  // never destroyed: used at the very end
    return *s;
}
std::once_flag wait_at_exit_once;
void wait_for_starting() {
    Starting& st = starting();
    std::unique_lock lk(st.mu);
    st.ending = true;
    st.cv.wait(lk, [&] { return st.running == 0; });
}

// The header of the executable's TSV output, which the library's TSV text
// leaves out; with it both paths share one parser.
constexpr const char* TSV_HEADER =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

// Instances made beyond these many discarded ones still running would mean the
// engine hangs for good: reads then fail at once instead of piling up threads.
constexpr int MAX_RUNNING_DISCARDED = 8;

struct ReadConfig {
    int psm = 3;
    std::vector<std::pair<std::string, std::string>> vars;
};

std::optional<ReadConfig> parse_config(const std::string& config) {
    std::istringstream in(config);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    ReadConfig rc;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i + 1 >= words.size()) return std::nullopt;
        const std::string& v = words[++i];
        if (words[i - 1] == "--psm") {
            if (v.empty() || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            rc.psm = std::stoi(v);
            if (rc.psm > tesseract::PSM_COUNT - 1) return std::nullopt;
        } else if (words[i - 1] == "-c") {
            const auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return std::nullopt;
            rc.vars.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else {
            return std::nullopt;
        }
    }
    return rc;
}

struct Job {
    cv::Mat img;  // 8-bit, continuous, 1 or 3 channels (RGB)
    ReadConfig config;
    std::chrono::milliseconds limit{0};
    std::optional<core::Result<OcrData>> result;
    bool overran = false;  // the engine itself stopped at the deadline
};

bool cancel_requested(void* flag, int /*words*/) { return static_cast<std::atomic<bool>*>(flag)->load(); }

}  // namespace

// One engine instance and its thread. The thread owns the engine; everything
// else here is guarded by mu.
struct Instance {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;                // initialisation over
    std::optional<std::string> error;  // initialisation failed
    std::shared_ptr<Job> job;          // the read handed over, until done
    bool done = false;
    bool stop = false;
    std::atomic<bool> cancel{false};
    std::thread thread;
};

struct LibraryEngine::Impl {
    fs::path tessdata;
    mutable std::mutex mu;
    std::condition_variable given_back;  // an instance became idle, or a load ended
    std::chrono::milliseconds limit;
    std::vector<std::shared_ptr<Instance>> idle;  // loaded, waiting for a read
    int lent = 0;          // instances a read holds, those it is starting included
    int wanted = 0;        // instances prepare() asked for
    bool loading = false;  // the loader is making instances ahead (its thread runs detached)
    bool read_loads = false;  // a read is loading an instance for itself
    bool closing = false;
    int made = 0;
    int discarded = 0;
    std::shared_ptr<std::atomic<int>> running_discarded = std::make_shared<std::atomic<int>>(0);

    // learns: whether the engine runs its adaptive classifier, which learns
    // from every word it reads; the network-only engine never consults it.
    static core::Result<OcrData> recognise(tesseract::TessBaseAPI& api, Job& job, std::atomic<bool>& cancel,
                                           bool learns) {
        api.SetPageSegMode(static_cast<tesseract::PageSegMode>(job.config.psm));
        for (const auto& [name, value] : job.config.vars)
            if (!api.SetVariable(name.c_str(), value.c_str())) return core::fail("unknown engine variable " + name);
        api.SetImage(job.img.data, job.img.cols, job.img.rows, job.img.channels(), static_cast<int>(job.img.step));
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &cancel_requested;
        monitor.cancel_this = &cancel;
        monitor.set_deadline_msecs(static_cast<std::int32_t>(job.limit.count()));
        const int rc = api.Recognize(&monitor);
        std::unique_ptr<char[]> tsv(rc < 0 ? nullptr : api.GetTSVText(0));
        // Nothing of one read may reach the next: each read starts as a fresh
        // process of the executable would.
        api.Clear();
        if (learns) api.ClearAdaptiveClassifier();
        if (cancel.load() || monitor.deadline_exceeded()) {
            job.overran = true;
            return core::fail("the OCR engine took too long and was ended");
        }
        if (rc < 0 || !tsv) return core::fail("the OCR engine failed");
        return parse_tsv(std::string(TSV_HEADER) + tsv.get());
    }

    static void run(const std::shared_ptr<Instance>& in, const fs::path& tessdata,
                    const std::shared_ptr<std::atomic<int>>& running_discarded) {
        std::optional<tesseract::TessBaseAPI> api;
        std::optional<std::string> error;
        bool learns = true;
        try {
#ifdef TARNWICK_OPENMP_HOOKS
            // Reads run side by side on a pool already; the engine's own
            // parallel loops would only oversubscribe the processors, as the
            // executable's OMP_THREAD_LIMIT=1 keeps them from doing.
            if (omp_set_max_active_levels) omp_set_max_active_levels(0);
            if (omp_set_num_threads) omp_set_num_threads(1);
#endif
            std::call_once(quiet_once, [] {
                // The executable's diagnostics went to /dev/null; here they
                // would land on the program's standard error. The switches
                // are process-wide: set once, before any instance exists.
                setMsgSeverity(L_SEVERITY_NONE);
                tesseract::TessBaseAPI first;
#ifdef _WIN32
                first.SetVariable("debug_file", "NUL");
#else
                first.SetVariable("debug_file", "/dev/null");
#endif
            });
            Starting& st = starting();
            bool go = false;
            {
                std::lock_guard lk(st.mu);
                go = !st.ending;
                if (go) ++st.running;
            }
            if (!go) {
                error = "the program is ending";
            } else {
                api.emplace();
                // The language data is handed over as bytes read through the
                // wide path: the library opens files by narrow names, which on
                // Windows are in the ANSI code page and cannot hold every
                // folder name (Thai letters).
                const auto data = core::read_file(tessdata / "eng.traineddata");
                const bool loaded =
                    data && data.value().size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
                    api->Init(data.value().data(), static_cast<int>(data.value().size()), "eng",
                              tesseract::OEM_DEFAULT, nullptr, 0, nullptr, nullptr, false, nullptr) == 0;
                int mode = -1;
                if (loaded && api->GetIntVariable("tessedit_ocr_engine_mode", &mode))
                    learns = mode != tesseract::OEM_LSTM_ONLY;
                if (loaded) std::call_once(wait_at_exit_once, [] { std::atexit(wait_for_starting); });
                {
                    std::lock_guard lk(st.mu);
                    --st.running;
                }
                st.cv.notify_all();
                if (!loaded)
                    error = "the OCR engine cannot load its language data from " + core::path_to_utf8(tessdata);
            }
        } catch (const std::exception& e) {
            error = std::string("the OCR engine cannot start: ") + e.what();
        }
        {
            std::lock_guard lk(in->mu);
            in->ready = true;
            in->error = error;
        }
        in->cv.notify_all();
        while (!error) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lk(in->mu);
                in->cv.wait(lk, [&] { return in->stop || (in->job && !in->done); });
                if (!in->job || in->done) break;
                job = in->job;
            }
            std::optional<core::Result<OcrData>> r;
            try {
                r.emplace(recognise(*api, *job, in->cancel, learns));
            } catch (const std::exception& e) {
                r.emplace(core::fail(std::string("the OCR engine failed: ") + e.what()));
            }
            {
                std::lock_guard lk(in->mu);
                job->result = std::move(r);
                in->done = true;
            }
            in->cv.notify_all();
            if (in->cancel.load()) break;
        }
        try {
            api.reset();
        } catch (const std::exception&) {
        }
        if (in->cancel.load()) running_discarded->fetch_sub(1);
    }

    // A new instance with its thread; initialisation runs on that thread.
    std::shared_ptr<Instance> start() {
        auto in = std::make_shared<Instance>();
        in->thread = std::thread([in, data = tessdata, rd = running_discarded] { run(in, data, rd); });
        std::lock_guard lk(mu);
        ++made;
        return in;
    }

    static void finish(const std::shared_ptr<Instance>& in) {
        {
            std::lock_guard lk(in->mu);
            in->stop = true;
        }
        in->cv.notify_all();
        if (in->thread.joinable()) in->thread.join();
    }

    // Waits for initialisation until deadline: its error, or none when the
    // instance is ready; an instance still starting at the deadline is
    // discarded as an overrunning read would be.
    std::optional<std::string> wait_ready(const std::shared_ptr<Instance>& in,
                                          std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lk(in->mu);
        if (in->cv.wait_until(lk, deadline, [&] { return in->ready; })) return in->error;
        discard(in, lk);
        return "the OCR engine took too long to start and was ended";
    }

    // Makes instances ahead, one after another, until wanted are there or
    // one fails to load. Loads side by side are no faster than in turn: each
    // one is a burst of allocations and parsing, and under Wine fourteen at
    // once took 6.5 to 7.5 s each where one alone takes 0.15 s. In turn, the
    // first reads find instances loaded within a fraction of a second.
    void load_ahead() {
        try {
            for (;;) {
                {
                    std::lock_guard lk(mu);
                    if (closing || static_cast<int>(idle.size()) + lent >= wanted) break;
                }
                auto in = start();
                const auto err = wait_ready(in, std::chrono::steady_clock::now() + current_limit());
                if (err) {
                    if (in->thread.joinable()) finish(in);
                    break;
                }
                {
                    std::lock_guard lk(mu);
                    idle.push_back(std::move(in));
                }
                given_back.notify_all();
            }
        } catch (...) {
            // No instance made ahead: the reads make their own.
        }
        {
            std::lock_guard lk(mu);
            loading = false;
        }
        given_back.notify_all();
    }

    std::chrono::milliseconds current_limit() const {
        std::lock_guard lk(mu);
        return limit;
    }

    // A read's instance goes back: idle again when given, gone otherwise.
    void end_loan(std::shared_ptr<Instance> in) {
        {
            std::lock_guard lk(mu);
            --lent;
            if (in) idle.push_back(std::move(in));
        }
        given_back.notify_all();
    }

    // Tells an instance to cancel and leaves it to end on its own thread;
    // nothing waits for it any more. Called with the instance's lock held.
    void discard(const std::shared_ptr<Instance>& in, std::unique_lock<std::mutex>& lk) {
        running_discarded->fetch_add(1);
        in->cancel.store(true);
        in->stop = true;
        lk.unlock();
        in->cv.notify_all();
        in->thread.detach();
        std::lock_guard elk(mu);
        ++discarded;
    }
};

LibraryEngine::LibraryEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

LibraryEngine::~LibraryEngine() {
    {
        // The loader stops before its next instance; the one it is loading
        // is waited for, as a read would wait for it.
        std::unique_lock lk(impl_->mu);
        impl_->closing = true;
        impl_->given_back.wait(lk, [&] { return !impl_->loading; });
    }
    std::vector<std::shared_ptr<Instance>> idle;
    {
        std::lock_guard lk(impl_->mu);
        idle.swap(impl_->idle);
    }
    for (auto& in : idle) Impl::finish(in);
}

LibraryEngineStats LibraryEngine::stats() const {
    std::lock_guard lk(impl_->mu);
    return {impl_->made, impl_->discarded, static_cast<int>(impl_->idle.size())};
}

void LibraryEngine::set_limit(std::chrono::milliseconds limit) {
    std::lock_guard lk(impl_->mu);
    impl_->limit = limit;
}

void LibraryEngine::prepare(int n) {
    std::lock_guard lk(impl_->mu);
    impl_->wanted = std::max(impl_->wanted, n);
    if (impl_->loading || impl_->closing || static_cast<int>(impl_->idle.size()) + impl_->lent >= n) return;
    impl_->loading = true;
    // Detached, holding the engine's state: the process-wide engine is never
    // destroyed, and a finished thread nobody joins would be left behind. An
    // engine that is destroyed waits for the loader's end instead.
    try {
        std::thread([impl = impl_] { impl->load_ahead(); }).detach();
    } catch (...) {
        impl_->loading = false;
        throw;
    }
}

bool LibraryEngine::wait_loaded(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lk(impl_->mu);
    return impl_->given_back.wait_until(lk, deadline, [&] { return !impl_->loading; });
}

core::Result<OcrData> LibraryEngine::image_to_data(const cv::Mat& img, const std::string& config) {
    if (img.empty()) return core::fail("empty image");
    if (img.depth() != CV_8U || (img.channels() != 1 && img.channels() != 3))
        return core::fail("the OCR engine takes 8-bit grey or colour images");
    auto cfg = parse_config(config);
    if (!cfg) return core::fail("unknown OCR configuration: " + config);
    auto job = std::make_shared<Job>();
    if (img.channels() == 3)
        cv::cvtColor(img, job->img, cv::COLOR_BGR2RGB);
    else
        job->img = img.clone();
    job->config = std::move(*cfg);

    std::shared_ptr<Instance> in;
    std::chrono::steady_clock::time_point deadline;
    {
        std::unique_lock lk(impl_->mu);
        job->limit = impl_->limit;
        deadline = std::chrono::steady_clock::now() + job->limit;
        // While an instance is loading, a read waits for the first one idle,
        // loaded or given back by another read, instead of loading one more
        // beside it: a read takes milliseconds, loads side by side seconds.
        if (!impl_->given_back.wait_until(lk, deadline, [&] {
                return !impl_->idle.empty() || (!impl_->loading && !impl_->read_loads);
            }))
            return core::fail("the OCR engine took too long to start");
        if (!impl_->idle.empty()) {
            in = std::move(impl_->idle.back());
            impl_->idle.pop_back();
        } else if (impl_->running_discarded->load() >= MAX_RUNNING_DISCARDED) {
            return core::fail("the OCR engine hangs: too many ended reads are still running");
        } else {
            impl_->read_loads = true;
        }
        ++impl_->lent;
    }
    if (!in) {
        // A thread that cannot be started leaves the engine as it found it:
        // the other reads are not left waiting on a load that never began.
        auto loaded = [&] {
            {
                std::lock_guard lk(impl_->mu);
                impl_->read_loads = false;
            }
            impl_->given_back.notify_all();
        };
        try {
            in = impl_->start();
        } catch (...) {
            loaded();
            impl_->end_loan(nullptr);
            throw;
        }
        auto err = impl_->wait_ready(in, deadline);
        loaded();
        if (err) {
            if (in->thread.joinable()) Impl::finish(in);
            impl_->end_loan(nullptr);
            return core::fail(*err);
        }
    }
    {
        std::unique_lock lk(in->mu);
        in->job = job;
        in->done = false;
        in->cv.notify_all();
        if (!in->cv.wait_until(lk, deadline, [&] { return in->done; })) {
            impl_->discard(in, lk);
            impl_->end_loan(nullptr);
            return core::fail("the OCR engine took too long and was ended");
        }
        in->job.reset();
    }
    auto result = std::move(*job->result);
    if (job->overran) {
        // An engine that ran into its deadline is made anew, as one that had
        // to be left behind is.
        Impl::finish(in);
        {
            std::lock_guard lk(impl_->mu);
            ++impl_->discarded;
        }
        impl_->end_loan(nullptr);
        return result;
    }
    impl_->end_loan(std::move(in));
    return result;
}

bool ocr_library_built() { return true; }

std::unique_ptr<LibraryEngine> make_library_engine(const fs::path& tessdata, std::chrono::milliseconds limit) {
    auto impl = std::make_shared<LibraryEngine::Impl>();
    impl->tessdata = tessdata;
    impl->limit = limit;
    auto first = impl->start();
    if (impl->wait_ready(first, std::chrono::steady_clock::now() + limit)) {
        if (first->thread.joinable()) LibraryEngine::Impl::finish(first);
        return nullptr;
    }
    impl->idle.push_back(std::move(first));
    return std::unique_ptr<LibraryEngine>(new LibraryEngine(std::move(impl)));
}

#else  // no library in this build

struct LibraryEngine::Impl {};
LibraryEngine::LibraryEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
LibraryEngine::~LibraryEngine() = default;
core::Result<OcrData> LibraryEngine::image_to_data(const cv::Mat&, const std::string&) {
    return core::fail("the OCR engine's library is not part of this build");
}
LibraryEngineStats LibraryEngine::stats() const { return {}; }
void LibraryEngine::set_limit(std::chrono::milliseconds) {}
void LibraryEngine::prepare(int) {}
bool LibraryEngine::wait_loaded(std::chrono::steady_clock::time_point) const { return true; }
bool ocr_library_built() { return false; }
std::unique_ptr<LibraryEngine> make_library_engine(const fs::path&, std::chrono::milliseconds) { return nullptr; }

#endif

}  // namespace recognition
