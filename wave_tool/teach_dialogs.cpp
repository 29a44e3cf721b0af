#include "wave_tool/teach_dialogs.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/utf8.h"
#include "detection/detect.h"
#include "recognition/colour.h"
#include "recognition/matching.h"
#include "recognition/template_store.h"
#include "shell/settings.h"
#include "shell/ui_widgets.h"
#include "tk/tk.h"

namespace wave_tool {

void LetterSet::add(const std::string& ch) {
    std::lock_guard lock(m_);
    letters_.insert(ch);
}

bool LetterSet::contains(const std::string& ch) const {
    std::lock_guard lock(m_);
    return letters_.count(ch) > 0;
}

std::set<std::string> LetterSet::snapshot() const {
    std::lock_guard lock(m_);
    return letters_;
}

namespace detail {

int _crop_zoom(int h) { return std::max(4, 150 / std::max(1, h)); }

int _preview_zoom(int w) { return std::max(1, 400 / std::max(1, w)); }

namespace {
cv::Mat stretched(const cv::Mat& pixels, int k) {
    cv::Mat out;
    cv::normalize(pixels, out, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::resize(out, out, cv::Size(), k, k, cv::INTER_NEAREST);
    return out;
}
}  // namespace

cv::Mat _tile_picture(const cv::Mat& frame, const detection::Box& box) {
    const int m = static_cast<int>(0.25 * box.height);
    const int y0 = std::max(0, box.y - m), y1 = std::min(frame.rows, box.y + box.height + m);
    const int x0 = std::max(0, box.x - m), x1 = std::min(frame.cols, box.x + box.width + m);
    if (y1 <= y0 || x1 <= x0) throw std::invalid_argument("the tile's crop holds no pixel");
    cv::Mat crop = frame(cv::Range(y0, y1), cv::Range(x0, x1)).clone();
    return stretched(crop, _crop_zoom(crop.rows));
}

cv::Mat _frame_picture(const cv::Mat& frame) {
    if (frame.empty()) throw std::invalid_argument("the frame holds no pixel");
    return stretched(frame, _preview_zoom(frame.cols));
}

std::string _clean_answer(const std::string& typed) {
    std::string out;
    for (unsigned char c : typed) {
        if (std::isspace(c)) continue;
        out += static_cast<char>(std::toupper(c));
    }
    return out;
}

AnswerCheck _check_answer(const std::string& typed, std::size_t n) {
    const std::string ans = _clean_answer(typed);
    if (core::utf8_chars(ans).size() != n)
        return {std::nullopt, "จำนวนไม่ตรง", "ต้องพิมพ์ให้ครบ " + std::to_string(n) + " ตัวอักษรครับ"};
    // The row is typed into the game, so only letters the game takes pass.
    for (char c : ans)
        if (c < 'A' || c > 'Z') return {std::nullopt, "ตัวอักษรไม่ถูกต้อง", "พิมพ์ได้เฉพาะตัวอักษร A–Z ครับ"};
    return {ans, "", ""};
}

}  // namespace detail

namespace {

using Log = std::function<void(const std::string&)>;

std::pair<int, int> thresholds(const core::Json& s) {
    auto read = [&](const char* key) {
        auto v = shell::json_to_int(s.is_object() && s.contains(key) ? s[key] : shell::DEFAULTS[key]);
        if (!v) v = shell::json_to_int(shell::DEFAULTS[key]);
        return static_cast<int>(v.value_or(0));
    };
    return {read("val_min"), read("sat_max")};
}

TeachServices resolved(const TeachHost& host) {
    TeachServices sv = host.services;
    if (!sv.find_boxes)
        sv.find_boxes = [](const cv::Mat& f, int vm, int sm) {
            return detection::detect_letters_scoped(f, vm, sm, false, false).boxes;
        };
    if (!sv.highlighted)
        sv.highlighted = [](const cv::Mat& f, const detection::Box& b) { return recognition::tile_highlighted(f, b); };
    if (!sv.snapshot) sv.snapshot = [] { return recognition::snapshot_templates(); };
    if (!sv.learn)
        sv.learn = [](const cv::Mat& f, const std::vector<std::string>& l, int vm, int sm) {
            return detection::learn_from_frame(f, l, vm, sm);
        };
    const std::string root = host.root;
    const Log log = host.log;
    core::StopToken* stop = host.stop;
    if (!sv.ask_fast) sv.ask_fast = [root, log, stop](const FastAsk& a) { return ask_fast_on_tk(root, a, log, stop); };
    if (!sv.ask_full) sv.ask_full = [root, log, stop](const FullAsk& a) { return ask_full_on_tk(root, a, log, stop); };
    return sv;
}

// Whether the dialog's run has ended: its answer then belongs to no run.
bool run_over(const TeachHost& host) { return host.stop && host.stop->stop_requested(); }

void log_line(const TeachHost& host, const std::string& line) {
    if (host.log) host.log(line);
}

std::string joined(const std::vector<std::string>& letters) {
    std::string s;
    for (const auto& l : letters) s += l;
    return s;
}

const char* const UNDO_HINT = "  (สอนผิด? กดปุ่ม '↶ ยกเลิกการสอนล่าสุด')";

void teach_full(const TeachHost& host, const TeachServices& sv, const cv::Mat& frame,
                std::vector<std::string>& letters, int vm, int sm) {
    auto answer = sv.ask_full(FullAsk{frame, letters});
    if (!answer || answer->empty() || run_over(host)) return;
    std::vector<std::string> ans = core::utf8_chars(*answer);

    // The backup is replaced only for an answer that can teach: with tiles and
    // letters that do not pair, learning would take nothing and the only
    // backup of the store would be lost for nothing.
    std::optional<int> n;
    auto boxes = sv.find_boxes(frame, vm, sm);
    if (!boxes.empty() && boxes.size() == ans.size()) {
        sv.snapshot();
        n = sv.learn(frame, ans, vm, sm);
    }
    if (n && *n != 0) {
        log_line(host, "สอนตัวอักษรสำเร็จ (" + std::to_string(*n) + " ตัว): " + joined(ans) + UNDO_HINT);
        if (host.confirmed)
            for (const auto& c : ans)
                if (recognition::is_confusable(c)) host.confirmed->add(c);
    } else {
        log_line(host, "ใช้แถวที่พิมพ์: " + joined(ans) + " (ไม่ได้สอน — หาช่องตัวอักษรได้ไม่ตรงกับจำนวนที่พิมพ์)");
    }
    // The typed row is what the game showed: it is typed even when the
    // tiles could not be taught.
    letters = ans;
}

}  // namespace

void ask_teach(const TeachHost& host, const cv::Mat& frame, std::vector<std::string>& letters, const core::Json& s) {
    if (run_over(host)) return;
    const TeachServices sv = resolved(host);
    const auto [vm, sm] = thresholds(s);
    const detection::Row boxes = sv.find_boxes(frame, vm, sm);

    std::vector<std::size_t> picks;
    if (!boxes.empty() && boxes.size() == letters.size()) {
        for (std::size_t i = 0; i < letters.size(); ++i)
            if (TEACH_LETTERS.count(letters[i]) && sv.highlighted(frame, boxes[i])) picks.push_back(i);
        if (picks.empty())
            for (std::size_t i = 0; i < letters.size(); ++i)
                if (TEACH_LETTERS.count(letters[i])) picks.push_back(i);
    }
    if (picks.empty()) {
        teach_full(host, sv, frame, letters, vm, sm);
        return;
    }

    Choices chosen = sv.ask_fast(FastAsk{frame, boxes, picks, letters});
    if (run_over(host)) return;

    if (host.confirmed)
        for (auto i : picks)
            if (TEACH_LETTERS.count(letters[i])) host.confirmed->add(letters[i]);
    if (chosen.empty()) return;

    std::vector<std::string> ans = letters;
    for (const auto& [i, ch] : chosen)
        if (i < ans.size()) ans[i] = ch;
    sv.snapshot();
    auto n = sv.learn(frame, ans, vm, sm);
    if (n && *n != 0) log_line(host, "สอนตัวคล้ายสำเร็จ: " + joined(ans) + UNDO_HINT);
    letters = ans;
    if (host.confirmed)
        for (const auto& [i, ch] : chosen)
            if (recognition::is_confusable(ch)) host.confirmed->add(ch);
}

void ask_teach_full(const TeachHost& host, const cv::Mat& frame, std::vector<std::string>& letters,
                    const core::Json& s) {
    if (run_over(host)) return;
    const TeachServices sv = resolved(host);
    const auto [vm, sm] = thresholds(s);
    teach_full(host, sv, frame, letters, vm, sm);
}

void undo_teach(const std::function<void(const std::string&)>& log) {
    if (recognition::undo_last_teach())
        log("↶ ยกเลิกการสอนล่าสุดแล้ว — คืน template กลับสภาพก่อนสอน");
    else
        log("ไม่มีการสอนให้ยกเลิก (ยังไม่เคยสอนด้วยมือในรอบนี้)");
}

// ---------------------------------------------------------------------------
// The dialogs on the Tk thread.

namespace {

// What a dialog hands back, on the heap: the worker and every Tk callback of
// the dialog hold it, so a callback that runs after the worker returned (a
// late delayed close) touches only this.
template <class Answer>
struct HandOver {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Answer answer{};
    std::string win;  // named and used on the Tk thread only

    // Sets the flag; a second call changes nothing.
    void release() {
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
    }
    // The answer once the dialog closed; the empty answer once stop was
    // requested first. Then nothing the dialog does later counts.
    Answer wait(core::StopToken* stop, bool& stopped) {
        std::unique_lock lock(m);
        stopped = false;
        while (!cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) {
            if (stop && stop->stop_requested()) {
                done = true;
                stopped = true;
                return Answer{};
            }
        }
        return answer;
    }
};

tk::Obj font(const std::string& family, int size, bool bold = false) {
    std::vector<tk::Obj> f{family, size};
    if (bold) f.emplace_back("bold");
    return tk::Obj(f);
}

std::string command(const std::string& owner, std::function<void()> fn) {
    return tk::create_command(
        [fn = std::move(fn)](const std::vector<tk::Obj>&) -> tk::Obj {
            fn();
            return {};
        },
        owner, "teach");
}

// Destroys the window, then releases the worker.
template <class Answer>
void close(const std::shared_ptr<HandOver<Answer>>& st) {
    if (tk::initialized() && tk::window_exists(st->win)) tk::call({"destroy", st->win});
    st->release();
}

// Runs build on the Tk thread and waits for the dialog's answer. A build that
// fails takes its half-made window down and answers with the empty answer.
template <class Answer>
Answer hand_over(const std::string& root, const Log& log, core::StopToken* stop,
                 std::function<void(const std::shared_ptr<HandOver<Answer>>&)> build) {
    auto st = std::make_shared<HandOver<Answer>>();
    // Window names are made on the Tk thread: the worker calls nothing of Tk.
    tk::post([st, root, build = std::move(build), log] {
        try {
            st->win = tk::unique_path(root.empty() ? "." : root, "teach");
            build(st);
        } catch (const std::exception& e) {
            {
                std::lock_guard lock(st->m);
                st->answer = Answer{};
            }
            if (log) log("เปิดหน้าต่างสอนไม่ได้ (ข้ามการสอน): " + std::string(e.what()));
            close(st);
        }
    });
    bool stopped = false;
    Answer answer = st->wait(stop, stopped);
    // The run went first: its dialog goes with it, so none stays open over a
    // later run.
    if (stopped) tk::post([st] { close(st); });
    return answer;
}

void new_toplevel(const std::string& win, const char* title, const char* geometry) {
    tk::call({"toplevel", win});
    tk::call({"wm", "attributes", win, "-topmost", 1});
    tk::call({"wm", "title", win, title});
    tk::call({"wm", "geometry", win, geometry});
}

// The worker waits until the window is gone however it goes (a close of the
// whole program included), so none is left blocked on a dialog that no
// longer exists.
template <class Answer>
void release_on_destroy(const std::shared_ptr<HandOver<Answer>>& st) {
    // Not owned by the window: the window's own clean-up runs first on its
    // destruction and would take the command away before it ran. It deletes
    // itself instead.
    auto name = std::make_shared<std::string>();
    *name = tk::create_command(
        [st, name](const std::vector<tk::Obj>& args) -> tk::Obj {
            if (!args.empty() && args[0].str() == st->win) {
                st->release();
                tk::delete_command(*name);
            }
            return {};
        },
        "teachgone");
    tk::call({"bind", st->win, "<Destroy>", "+" + *name + " %W"});
}

}  // namespace

Choices ask_fast_on_tk(const std::string& root, const FastAsk& ask, const Log& log, core::StopToken* stop) {
    return hand_over<Choices>(root, log, stop, [ask](const std::shared_ptr<HandOver<Choices>>& st) {
        const std::string win = st->win;
        new_toplevel(win, FAST_DIALOG_TITLE, "+140+140");
        release_on_destroy(st);
        const std::string closer = command(win, [st] { close(st); });
        tk::call({"wm", "protocol", win, "WM_DELETE_WINDOW", closer});

        tk::call({"ttk::label", win + ".hdr", "-padding", 6, "-text",
                  "ตรวจตัวคล้าย — กดเลือกตัวที่ตรงกับภาพ (ถ้าบอทอ่านถูกแล้วกดตัวเดิมยืนยันได้)"});
        tk::call({"pack", win + ".hdr"});

        const std::size_t wanted = ask.picks.size();
        const std::string mono = shell::mono_font_family();
        for (std::size_t n = 0; n < ask.picks.size(); ++n) {
            const std::size_t i = ask.picks[n];
            const std::string line = win + ".row" + std::to_string(n);
            tk::call({"ttk::frame", line, "-padding", 6});
            tk::call({"pack", line, "-fill", "x"});

            const std::string photo = tk::photo_for_window(detail::_tile_picture(ask.frame, ask.boxes.at(i)), win);
            tk::call({"label", line + ".img", "-image", photo});
            tk::call({"pack", line + ".img", "-side", "left", "-padx", 6});

            const std::string btns = line + ".btns";
            tk::call({"ttk::frame", btns});
            tk::call({"pack", btns, "-side", "left"});
            const std::string status = line + ".status";
            const std::string read = ask.letters.at(i);
            int k = 0;
            for (const auto& ch : recognition::confusable_candidates(read)) {
                const std::string b = btns + ".b" + std::to_string(k++);
                auto choose = [st, i, ch, status, wanted] {
                    std::size_t count;
                    {
                        std::lock_guard lock(st->m);
                        if (st->done) return;
                        st->answer[i] = ch;
                        count = st->answer.size();
                    }
                    tk::call({status, "configure", "-text", "เลือก: " + ch, "-foreground", shell::color("accent")});
                    if (count == wanted) tk::after(120, [st] { close(st); });
                };
                tk::call({"button", b, "-text", ch, "-width", 3, "-font", font(mono, 15, true), "-command",
                          command(win, choose)});
                tk::call({"pack", b, "-side", "left", "-padx", 3});
            }
            tk::call({"ttk::label", status, "-text", "(บอทอ่านว่า " + read + ")", "-foreground", "#e6bc72"});
            tk::call({"pack", status, "-side", "left", "-padx", 8});
        }

        tk::call({"ttk::button", win + ".skip", "-text", "ข้าม (ไม่สอน)", "-command", closer});
        tk::call({"pack", win + ".skip", "-pady", 6});
    });
}

std::optional<std::string> ask_full_on_tk(const std::string& root, const FullAsk& ask, const Log& log,
                                          core::StopToken* stop) {
    using Answer = std::optional<std::string>;
    return hand_over<Answer>(root, log, stop, [ask](const std::shared_ptr<HandOver<Answer>>& st) {
        const std::string win = st->win;
        new_toplevel(win, FULL_DIALOG_TITLE, "+100+100");
        release_on_destroy(st);
        tk::call({"wm", "protocol", win, "WM_DELETE_WINDOW", command(win, [st] { close(st); })});

        const std::string photo = tk::photo_for_window(detail::_frame_picture(ask.frame), win);
        tk::call({"label", win + ".img", "-image", photo});
        tk::call({"pack", win + ".img", "-padx", 10, "-pady", 10});
        tk::call({"ttk::label", win + ".hint", "-text", "พิมพ์ตัวอักษรให้ถูกต้องทั้งแถว"});
        tk::call({"pack", win + ".hint", "-pady", 5});

        const std::string entry = win + ".entry";
        std::string row;
        for (const auto& l : ask.letters) row += l;
        tk::call({"entry", entry, "-font", font(shell::mono_font_family(), 14), "-justify", "center"});
        tk::call({entry, "insert", 0, row});
        tk::call({"pack", entry, "-padx", 10, "-pady", 5, "-fill", "x"});
        tk::call({"focus", entry});

        const std::size_t n = ask.letters.size();
        auto on_ok = [st, entry, n] {
            if (!tk::window_exists(entry)) return;
            auto check = detail::_check_answer(tk::call({entry, "get"}).str(), n);
            if (!check.row) {
                tk::call({"tk_messageBox", "-parent", st->win, "-icon", "warning", "-type", "ok", "-title",
                          check.title, "-message", check.message});
                return;
            }
            {
                std::lock_guard lock(st->m);
                if (st->done) return;
                st->answer = check.row;
            }
            close(st);
        };
        tk::bind(entry, "<Return>", [on_ok](const tk::Event&) {
            on_ok();
            return true;
        });
        tk::call({"ttk::button", win + ".ok", "-text", "เรียนรู้ (Enter)", "-command", command(win, on_ok)});
        tk::call({"pack", win + ".ok", "-pady", 5});
    });
}

}  // namespace wave_tool
