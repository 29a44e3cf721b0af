// Speed of letter reading: the template path against its arithmetic limit and
// against the OCR engine, and the OCR pool's scaling with cores.

#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "core/thread_pool.h"
#include "recognition/ocr_library.h"
#include "recognition/recognition.h"

namespace {

using namespace recognition;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// CPU seconds of this thread: the ratios below hold on a busy machine too.
double thread_cpu() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr int N = 48 * 48;

fs::path temp_folder() {
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

GlyphTemplate random_template(std::mt19937& gen) {
    std::normal_distribution<float> nd;
    cv::Mat t(48, 48, CV_32FC1);
    for (int i = 0; i < N; ++i) t.ptr<float>(0)[i] = nd(gen);
    t -= cv::mean(t)[0];
    t /= cv::norm(t);
    return t;
}

// A row of capital letters drawn white on a dark plate, one tile per letter.
struct Row {
    cv::Mat gray;
    std::vector<Box> boxes;
};

Row draw_row(const std::string& text) {
    const int tile = 64, gap = 12;
    Row row;
    row.gray = cv::Mat(tile + 2 * gap, static_cast<int>(text.size()) * (tile + gap) + gap, CV_8UC1, cv::Scalar(40));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const cv::Rect r(gap + static_cast<int>(i) * (tile + gap), gap, tile, tile);
        int base = 0;
        const std::string s(1, text[i]);
        const cv::Size ts = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, 1.6, 4, &base);
        cv::putText(row.gray, s, {r.x + (tile - ts.width) / 2, r.y + (tile + ts.height) / 2}, cv::FONT_HERSHEY_SIMPLEX,
                    1.6, cv::Scalar(255), 4, cv::LINE_AA);
        row.boxes.push_back(r);
    }
    return row;
}

// Seconds of one plain 2304-term dot product at its peak (data in cache, best
// of several runs).
double plain_dot_seconds() {
    std::mt19937 gen(1);
    const GlyphTemplate a = random_template(gen), b = random_template(gen);
    double best = 1e9;
    for (int run = 0; run < 20; ++run) {
        const int reps = 20000;
        const double t0 = thread_cpu();
        double sink = 0;
        for (int i = 0; i < reps; ++i) {
            benchmark::DoNotOptimize(a.data);
            sink += detail::dot(a.ptr<float>(0), b.ptr<float>(0), N);
        }
        benchmark::DoNotOptimize(sink);
        best = std::min(best, (thread_cpu() - t0) / reps);
    }
    return best;
}

// Seconds of the plain dot products of `glyphs` glyphs, one glyph at a time,
// against 390 templates laid out one after another in one 3.6 MB block: the
// store's own work with its own memory traffic (the block does not stay in the
// nearer caches between glyphs), without its bookkeeping. Best of several runs.
double streamed_limit_seconds(int glyphs) {
    std::mt19937 gen(2);
    std::vector<float> block(390 * static_cast<std::size_t>(N));
    std::normal_distribution<float> nd;
    for (float& x : block) x = nd(gen);
    std::vector<GlyphTemplate> gs;
    for (int g = 0; g < glyphs; ++g) gs.push_back(random_template(gen));
    double best = 1e9;
    for (int run = 0; run < 20; ++run) {
        const double t0 = thread_cpu();
        double sink = 0;
        for (const auto& g : gs)
            for (int t = 0; t < 390; ++t) sink += detail::dot(g.ptr<float>(0), block.data() + t * N, N);
        benchmark::DoNotOptimize(sink);
        best = std::min(best, thread_cpu() - t0);
    }
    return best;
}

// A full store: 26 letters of 15 templates each.
void fill_store(TemplateStore& store) {
    std::mt19937 gen(7);
    TemplateMap m;
    for (char c = 'A'; c <= 'Z'; ++c) {
        std::vector<GlyphTemplate> seq;
        for (int k = 0; k < 15; ++k) seq.push_back(random_template(gen));
        m.set(std::string(1, c), seq);
    }
    store.assign(m, false);
}

void BM_PlainDot(benchmark::State& state) {
    std::mt19937 gen(1);
    const GlyphTemplate a = random_template(gen), b = random_template(gen);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data);
        benchmark::DoNotOptimize(detail::dot(a.ptr<float>(0), b.ptr<float>(0), N));
    }
    state.counters["madd_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * N,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainDot);

// One glyph normalised and matched against the full store; x_of_limit is the
// time over the same 390 dot products streamed from one block of memory.
void BM_NormaliseAndMatchFullStore(benchmark::State& state) {
    const fs::path dir = temp_folder();
    TemplateStore store(dir);
    fill_store(store);
    const Row row = draw_row("K");
    const double limit = streamed_limit_seconds(1);
    const double l1 = 390.0 * plain_dot_seconds();
    const double t0 = thread_cpu();
    for (auto _ : state) {
        const auto norm = detail::_norm_template(detail::_tight_glyph(row.gray, row.boxes[0]));
        benchmark::DoNotOptimize(store.match(*norm));
    }
    const double per = (thread_cpu() - t0) / static_cast<double>(state.iterations());
    state.counters["x_of_limit"] = per / limit;
    state.counters["x_of_l1_pair"] = per / l1;
    fs::remove_all(dir);
}
BENCHMARK(BM_NormaliseAndMatchFullStore);

void BM_MatchOnlyFullStore(benchmark::State& state) {
    const fs::path dir = temp_folder();
    TemplateStore store(dir);
    fill_store(store);
    const Row row = draw_row("K");
    const auto norm = detail::_norm_template(detail::_tight_glyph(row.gray, row.boxes[0]));
    const double limit = streamed_limit_seconds(1);
    const double t0 = thread_cpu();
    for (auto _ : state) benchmark::DoNotOptimize(store.match(*norm));
    const double per = (thread_cpu() - t0) / static_cast<double>(state.iterations());
    state.counters["x_of_limit"] = per / limit;
    fs::remove_all(dir);
}
BENCHMARK(BM_MatchOnlyFullStore);

// Twelve glyphs against the full store: one at a time (Arg 0) and in one pass
// (Arg 1). x_of_limit is the time over the one-glyph-at-a-time limit of the
// same work (twelve streams of the 390 templates); one pass is below 1.
void BM_Match12FullStore(benchmark::State& state) {
    const fs::path dir = temp_folder();
    TemplateStore store(dir);
    fill_store(store);
    std::mt19937 gen(9);
    std::vector<GlyphTemplate> norms;
    for (int i = 0; i < 12; ++i) norms.push_back(random_template(gen));
    const double limit = streamed_limit_seconds(12);
    const bool many = state.range(0) == 1;
    const double t0 = thread_cpu();
    for (auto _ : state) {
        if (many) {
            benchmark::DoNotOptimize(store.match_many(norms));
        } else {
            for (const auto& n : norms) benchmark::DoNotOptimize(store.match(n));
        }
    }
    const double per = (thread_cpu() - t0) / static_cast<double>(state.iterations());
    state.counters["x_of_limit"] = per / limit;
    fs::remove_all(dir);
}
BENCHMARK(BM_Match12FullStore)->ArgName("one_pass")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Letters without look-alike partners, so templates settle all of them.
const std::string ROW12 = "KAWXMNSYZKAW";

// An engine that refuses every read: the template path must never need it.
class NoEngine final : public OcrEngine {
public:
    core::Result<OcrData> image_to_data(const cv::Mat&, const std::string&) override {
        return core::fail("not expected");
    }
};

void warm_store(TemplateStore& store, const Row& row) {
    TemplateMap m;
    for (std::size_t i = 0; i < 9; ++i)
        m.set(std::string(1, ROW12[i]), {*detail::_norm_template(detail::_tight_glyph(row.gray, row.boxes[i]))});
    store.assign(m, false);
}

double template_row_seconds(TemplateStore& store, const Row& row) {
    NoEngine none;
    double best = 1e9;
    for (int run = 0; run < 50; ++run) {
        const double t0 = thread_cpu();
        benchmark::DoNotOptimize(detail::ocr_all(store, none, row.gray, row.boxes, 1));
        best = std::min(best, thread_cpu() - t0);
    }
    return best;
}

// The template path for a 12-glyph row with a warm store.
void BM_TemplateRow12(benchmark::State& state) {
    const fs::path dir = temp_folder();
    TemplateStore store(dir);
    const Row row = draw_row(ROW12);
    warm_store(store, row);
    NoEngine none;
    for (auto _ : state) {
        const auto r = detail::ocr_all(store, none, row.gray, row.boxes, 1);
        for (std::size_t i = 0; i < r.size(); ++i)
            if (r[i] != Letter(1, ROW12[i])) state.SkipWithError("a glyph was not settled by templates");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_TemplateRow12)->Unit(benchmark::kMicrosecond);

// The same row read by the real engine from an empty store (every glyph goes to
// OCR); x_template is its time over the template path's (target >= 1000).
void BM_TesseractRow12(benchmark::State& state) {
    const auto& setup = discover_tesseract();
    if (!setup.tess) {
        state.SkipWithError("the OCR engine is not installed");
        return;
    }
    TesseractEngine engine(setup.tesseract_cmd, setup.tessdata);
    const fs::path dir = temp_folder();
    TemplateStore store(dir);
    const Row row = draw_row(ROW12);
    warm_store(store, row);
    const double tmpl = template_row_seconds(store, row);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.assign(TemplateMap{}, false);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(detail::ocr_all(store, engine, row.gray, row.boxes, core::default_worker_count()));
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["x_template"] = total / static_cast<double>(state.iterations()) / tmpl;
    fs::remove_all(dir);
}
BENCHMARK(BM_TesseractRow12)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One OCR round of the batch reader (first reads of a 12-glyph row) on a pool
// of the given size; speedup is over the same reads one after another, and
// target is 0.7 x min(cores, reads).
void BM_OcrRound(benchmark::State& state) {
    const auto& setup = discover_tesseract();
    if (!setup.tess) {
        state.SkipWithError("the OCR engine is not installed");
        return;
    }
    TesseractEngine engine(setup.tesseract_cmd, setup.tessdata);
    const Row row = draw_row(ROW12);
    std::vector<cv::Mat> images;
    for (const auto& b : row.boxes) images.push_back(detail::_prep_variants(row.gray, b)[0]);
    const int workers = static_cast<int>(state.range(0)) == 0 ? core::default_worker_count()
                                                             : static_cast<int>(state.range(0));
    auto round = [&](int w) {
        core::ThreadPool pool(w);
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(pool.map(images, [&](const cv::Mat& img) { return detail::_ocr_char_conf(engine, img, 10); }));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const double serial = round(1);
    double total = 0;
    for (auto _ : state) total += round(workers);
    const double per = total / static_cast<double>(state.iterations());
    state.counters["workers"] = workers;
    state.counters["speedup"] = serial / per;
    state.counters["target"] = 0.7 * std::min<double>(workers, static_cast<double>(images.size()));
}
BENCHMARK(BM_OcrRound)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The engine of a benchmark: the executable (Arg 0) or the library kept in
// process (Arg 1); none, with the benchmark skipped, when it is not here.
std::shared_ptr<OcrEngine> engine_of(benchmark::State& state, int kind) {
    const auto& setup = discover_tesseract();
    if (kind == 0) {
        if (setup.tess) return std::make_shared<TesseractEngine>(setup.tesseract_cmd, setup.tessdata);
        state.SkipWithError("the OCR engine is not installed");
        return nullptr;
    }
    const auto data = detail::library_tessdata(setup, std::getenv("TESSDATA_PREFIX"), core::base_dir());
    if (auto lib = data ? make_library_engine(*data) : nullptr) {
        lib->prepare(core::default_worker_count());
        // Measured on loaded engines, as the program's reads find them once
        // its start-up loading is over: reads timed beside loading ones would
        // share the processors with them.
        if (!lib->wait_loaded(std::chrono::steady_clock::now() + std::chrono::seconds(60))) {
            state.SkipWithError("the OCR engine's instances did not load");
            return nullptr;
        }
        return lib;
    }
    state.SkipWithError("the OCR engine's library is not here");
    return nullptr;
}

// The first reads of a 12-glyph row on a pool of every processor, by the
// executable and by the engine in process (its instances made beforehand, as
// the program makes them at start).
void BM_OcrPool12(benchmark::State& state) {
    auto engine = engine_of(state, static_cast<int>(state.range(0)));
    if (!engine) return;
    const Row row = draw_row(ROW12);
    std::vector<cv::Mat> images;
    for (const auto& b : row.boxes) images.push_back(detail::_prep_variants(row.gray, b)[0]);
    core::ThreadPool pool(core::default_worker_count());
    // A first round makes every instance the pool needs.
    benchmark::DoNotOptimize(pool.map(images, [&](const cv::Mat& img) { return detail::_ocr_char_conf(*engine, img, 10); }));
    // Where a round's time goes: until the last read starts on its worker,
    // and in the slowest read (a row waits for all twelve).
    double last_start = 0, slowest = 0;
    std::mutex mu;
    for (auto _ : state) {
        const auto round = Clock::now();
        double started = 0, longest = 0;
        benchmark::DoNotOptimize(pool.map(images, [&](const cv::Mat& img) {
            const auto t0 = Clock::now();
            auto r = detail::_ocr_char_conf(*engine, img, 10);
            const auto t1 = Clock::now();
            std::lock_guard lk(mu);
            started = std::max(started, std::chrono::duration<double, std::milli>(t0 - round).count());
            longest = std::max(longest, std::chrono::duration<double, std::milli>(t1 - t0).count());
            return r;
        }));
        last_start += started;
        slowest += longest;
    }
    const double rounds = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["last_start_ms"] = last_start / rounds;
    state.counters["slowest_read_ms"] = slowest / rounds;
    state.counters["workers"] = pool.size();
}
BENCHMARK(BM_OcrPool12)->ArgName("in_process")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One read on one thread.
void BM_OcrOneRead(benchmark::State& state) {
    auto engine = engine_of(state, static_cast<int>(state.range(0)));
    if (!engine) return;
    const Row row = draw_row("K");
    const cv::Mat img = detail::_prep_variants(row.gray, row.boxes[0])[0];
    benchmark::DoNotOptimize(detail::_ocr_char_conf(*engine, img, 10));
    for (auto _ : state) benchmark::DoNotOptimize(detail::_ocr_char_conf(*engine, img, 10));
}
BENCHMARK(BM_OcrOneRead)->ArgName("in_process")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
