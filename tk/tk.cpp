#include "tk/tk.h"

#include <tcl.h>
#include <tk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <opencv2/imgproc.hpp>

#include "core/files.h"

namespace tk {

namespace {

Tcl_Interp* g_interp = nullptr;

// The Tk thread and the functions posted before it existed. Guarded by
// g_post_mutex, so a post racing with init or shutdown is either queued to the
// live interpreter or kept for the next one, never lost half-way.
std::mutex g_post_mutex;
Tcl_ThreadId g_tk_thread = nullptr;
bool g_shut_down = false;
std::vector<std::function<void()>>* g_pending = nullptr;

std::function<void(const std::string&)>* g_bg_handler = nullptr;

std::atomic<std::uint64_t> g_counter{0};

// Commands and photo images that die with a window.
struct Owned {
    std::vector<std::string> commands;
    std::vector<std::string> images;
};
std::unordered_map<std::string, Owned>* g_owned = nullptr;

struct TimerRec {
    Tcl_TimerToken token;
    std::function<void()> fn;
};
std::map<TimerId, TimerRec>* g_timers = nullptr;

Tcl_Interp* interp() {
    if (!g_interp) throw TclError("Tk is not started");
    return g_interp;
}

std::string result_text(Tcl_Interp* in) { return Tcl_GetStringResult(in); }

std::string next_name(const std::string& prefix) {
    return "::tw_" + prefix + std::to_string(++g_counter);
}

long long lenient_int(const std::string& s) {
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    return end == s.c_str() ? 0 : v;
}

// A command's callable is shared: the running call holds its own reference,
// so a callback that destroys its own window (and with it the command) keeps
// running on a live object.
using SharedFn = std::shared_ptr<CommandFn>;

int command_proc(ClientData cd, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
    SharedFn fn = *static_cast<SharedFn*>(cd);
    std::vector<Obj> args;
    args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) args.push_back(Obj::adopt(objv[i]));
    try {
        Obj r = (*fn)(args);
        Tcl_SetObjResult(in, static_cast<Tcl_Obj*>(r.raw()));
        return TCL_OK;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(in, Tcl_NewStringObj(e.what(), -1));
    } catch (...) {
        Tcl_SetObjResult(in, Tcl_NewStringObj("unknown C++ exception", -1));
    }
    return TCL_ERROR;
}

void command_delete(ClientData cd) { delete static_cast<SharedFn*>(cd); }

void track(const std::string& owner, const std::string* command, const std::string* image);

void on_window_destroyed(const std::string& path) {
    if (!g_owned) return;
    auto it = g_owned->find(path);
    if (it == g_owned->end()) return;
    Owned owned = std::move(it->second);
    g_owned->erase(it);
    for (const auto& c : owned.commands) Tcl_DeleteCommand(g_interp, c.c_str());
    for (const auto& img : owned.images) {
        Tcl_Obj* words[3] = {Tcl_NewStringObj("image", -1), Tcl_NewStringObj("delete", -1),
                             Tcl_NewStringObj(img.c_str(), -1)};
        for (auto* w : words) Tcl_IncrRefCount(w);
        Tcl_EvalObjv(g_interp, 3, words, TCL_EVAL_GLOBAL);
        for (auto* w : words) Tcl_DecrRefCount(w);
    }
}

void track(const std::string& owner, const std::string* command, const std::string* image) {
    bool fresh = g_owned->find(owner) == g_owned->end();
    Owned& o = (*g_owned)[owner];
    if (command) o.commands.push_back(*command);
    if (image) o.images.push_back(*image);
    if (fresh) {
        // The binding script names only our own fixed command; %W is quoted by Tk.
        call({"bind", owner, "<Destroy>", "+::tw_destroyed %W"});
    }
}

struct PostEvent {
    Tcl_Event header;
    std::function<void()>* fn;
};

// Posted functions run from the event loop proper, which services every kind
// of event. Tk's own nested waits (a new toplevel waiting for its map, a
// selection request) service window events alone: a posted function run there
// could destroy the very window Tk is waiting on, and Tk would go on with it.
constexpr int POST_FLAGS = TCL_WINDOW_EVENTS | TCL_FILE_EVENTS | TCL_TIMER_EVENTS;

int post_event_proc(Tcl_Event* ev, int flags) {
    if ((flags & POST_FLAGS) != POST_FLAGS) return 0;
    auto* pe = reinterpret_cast<PostEvent*>(ev);
    std::unique_ptr<std::function<void()>> fn(pe->fn);
    pe->fn = nullptr;
    if (fn && g_interp) {
        try {
            (*fn)();
        } catch (const std::exception& e) {
            report_background_error(e.what());
        } catch (...) {
            report_background_error("unknown C++ exception in a posted function");
        }
    }
    return 1;
}

void queue_post(std::function<void()> fn) {
    auto* ev = static_cast<PostEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(PostEvent))));
    ev->header.proc = post_event_proc;
    ev->header.nextPtr = nullptr;
    ev->fn = new std::function<void()>(std::move(fn));
    Tcl_ThreadQueueEvent(g_tk_thread, &ev->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(g_tk_thread);
}

void timer_proc(ClientData cd) {
    auto id = static_cast<TimerId>(reinterpret_cast<std::uintptr_t>(cd));
    if (!g_timers) return;
    auto it = g_timers->find(id);
    if (it == g_timers->end()) return;
    std::function<void()> fn = std::move(it->second.fn);
    g_timers->erase(it);
    try {
        fn();
    } catch (const std::exception& e) {
        report_background_error(e.what());
    } catch (...) {
        report_background_error("unknown C++ exception in a timer");
    }
}

void fill_photo(const std::string& name, const cv::Mat& image) {
    Tk_PhotoHandle h = Tk_FindPhoto(interp(), name.c_str());
    if (!h) throw TclError("image \"" + name + "\" is not a photo");
    cv::Mat bgra;
    switch (image.channels()) {
        case 1: cv::cvtColor(image, bgra, cv::COLOR_GRAY2BGRA); break;
        case 3: cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA); break;
        case 4: bgra = image.isContinuous() ? image : image.clone(); break;
        default: throw TclError("photo images take 1, 3 or 4 channels");
    }
    if (bgra.depth() != CV_8U) throw TclError("photo images take 8-bit images");
    if (Tk_PhotoSetSize(g_interp, h, bgra.cols, bgra.rows) != TCL_OK) throw TclError(result_text(g_interp));
    if (bgra.empty()) return;
    Tk_PhotoImageBlock block;
    block.pixelPtr = bgra.data;
    block.width = bgra.cols;
    block.height = bgra.rows;
    block.pitch = static_cast<int>(bgra.step[0]);
    block.pixelSize = 4;
    block.offset[0] = 2;  // red
    block.offset[1] = 1;  // green
    block.offset[2] = 0;  // blue
    block.offset[3] = 3;  // alpha
    if (Tk_PhotoPutBlock(g_interp, h, &block, 0, 0, bgra.cols, bgra.rows, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
        throw TclError(result_text(g_interp));
}

}  // namespace

// ---- Obj ----

static Tcl_Obj* held(Tcl_Obj* o) {
    Tcl_IncrRefCount(o);
    return o;
}
#define P static_cast<Tcl_Obj*>(p_)

Obj::Obj() : p_(held(Tcl_NewObj())) {}
Obj::Obj(const char* s) : p_(held(Tcl_NewStringObj(s ? s : "", -1))) {}
Obj::Obj(const std::string& s) : p_(held(Tcl_NewStringObj(s.data(), static_cast<int>(s.size())))) {}
Obj::Obj(std::string_view s) : p_(held(Tcl_NewStringObj(s.data(), static_cast<int>(s.size())))) {}
Obj::Obj(int v) : p_(held(Tcl_NewWideIntObj(v))) {}
Obj::Obj(long v) : p_(held(Tcl_NewWideIntObj(v))) {}
Obj::Obj(long long v) : p_(held(Tcl_NewWideIntObj(v))) {}
Obj::Obj(unsigned v) : p_(held(Tcl_NewWideIntObj(v))) {}
Obj::Obj(unsigned long v) : p_(held(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)))) {}
Obj::Obj(unsigned long long v) : p_(held(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)))) {}
Obj::Obj(double v) : p_(held(Tcl_NewDoubleObj(v))) {}
Obj::Obj(bool v) : p_(held(Tcl_NewBooleanObj(v ? 1 : 0))) {}
Obj::Obj(const std::vector<Obj>& list) : p_(nullptr) {
    std::vector<Tcl_Obj*> items;
    items.reserve(list.size());
    for (const auto& o : list) items.push_back(static_cast<Tcl_Obj*>(o.raw()));
    p_ = held(Tcl_NewListObj(static_cast<int>(items.size()), items.data()));
}
Obj Obj::list(const std::vector<std::string>& items) {
    std::vector<Obj> objs(items.begin(), items.end());
    return Obj(objs);
}
Obj::Obj(const Obj& o) : p_(held(static_cast<Tcl_Obj*>(o.p_))) {}
Obj::Obj(Obj&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
Obj& Obj::operator=(const Obj& o) {
    if (this != &o) {
        Tcl_Obj* n = held(static_cast<Tcl_Obj*>(o.p_));
        if (p_) Tcl_DecrRefCount(P);
        p_ = n;
    }
    return *this;
}
Obj& Obj::operator=(Obj&& o) noexcept {
    if (this != &o) {
        if (p_) Tcl_DecrRefCount(P);
        p_ = o.p_;
        o.p_ = nullptr;
    }
    return *this;
}
Obj::~Obj() {
    if (p_) Tcl_DecrRefCount(P);
}
Obj Obj::adopt(void* tcl_obj) {
    Obj o;
    Tcl_DecrRefCount(static_cast<Tcl_Obj*>(o.p_));
    o.p_ = held(static_cast<Tcl_Obj*>(tcl_obj));
    return o;
}

std::string Obj::str() const {
    if (!p_) return {};
    int len = 0;
    const char* s = Tcl_GetStringFromObj(P, &len);
    return std::string(s, static_cast<std::size_t>(len));
}
long long Obj::to_int() const {
    Tcl_WideInt v = 0;
    if (Tcl_GetWideIntFromObj(g_interp, P, &v) != TCL_OK)
        throw TclError(g_interp ? result_text(g_interp) : "expected integer but got \"" + str() + "\"");
    return v;
}
double Obj::to_double() const {
    double v = 0;
    if (Tcl_GetDoubleFromObj(g_interp, P, &v) != TCL_OK)
        throw TclError(g_interp ? result_text(g_interp) : "expected number but got \"" + str() + "\"");
    return v;
}
bool Obj::to_bool() const {
    int v = 0;
    if (Tcl_GetBooleanFromObj(g_interp, P, &v) != TCL_OK)
        throw TclError(g_interp ? result_text(g_interp) : "expected boolean but got \"" + str() + "\"");
    return v != 0;
}
std::vector<Obj> Obj::elements() const {
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(g_interp, P, &n, &items) != TCL_OK)
        throw TclError(g_interp ? result_text(g_interp) : "not a list");
    std::vector<Obj> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(Obj::adopt(items[i]));
    return out;
}
#undef P

// ---- interpreter ----

namespace {

// A program folder that carries its own Tcl and Tk script libraries
// (lib/tcl8.6, lib/tk8.6, as the Windows build lays them out) uses those,
// whatever the registry or the user's environment say; elsewhere Tcl finds
// the system's own. Set before Tcl_Init and Tk_Init read them.
void use_libraries_beside_program(Tcl_Interp* in) {
    const std::filesystem::path lib = core::executable_path().parent_path() / "lib";
    std::error_code ec;
    const std::pair<const char*, const char*> libs[] = {{"tcl_library", "tcl" TCL_VERSION},
                                                        {"tk_library", "tk" TK_VERSION}};
    for (const auto& [var, folder] : libs) {
        const std::filesystem::path dir = lib / folder;
        if (!std::filesystem::is_directory(dir, ec)) continue;
        Tcl_SetVar2(in, var, nullptr, core::path_to_utf8(dir).c_str(), TCL_GLOBAL_ONLY);
    }
}

}  // namespace

void init(const std::string& argv0) {
    if (g_interp) return;
    Tcl_FindExecutable(argv0.c_str());
    Tcl_Interp* in = Tcl_CreateInterp();
    use_libraries_beside_program(in);
    if (Tcl_Init(in) != TCL_OK) {
        std::string msg = result_text(in);
        Tcl_DeleteInterp(in);
        throw TclError(msg);
    }
    if (Tk_Init(in) != TCL_OK) {
        std::string msg = result_text(in);
        Tcl_DeleteInterp(in);
        throw TclError(msg);
    }
    g_interp = in;
    if (!g_owned) g_owned = new std::unordered_map<std::string, Owned>();
    if (!g_timers) g_timers = new std::map<TimerId, TimerRec>();

    Tcl_CreateObjCommand(
        in, "::tw_destroyed",
        [](ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) -> int {
            if (objc >= 2) on_window_destroyed(Tcl_GetString(objv[1]));
            return TCL_OK;
        },
        nullptr, nullptr);
    // Errors from callbacks go to our handler, never to Tk's error dialog.
    Tcl_CreateObjCommand(
        in, "::tw_bgerror",
        [](ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) -> int {
            report_background_error(objc >= 2 ? Tcl_GetString(objv[1]) : "background error");
            return TCL_OK;
        },
        nullptr, nullptr);
    call({"interp", "bgerror", "", "::tw_bgerror"});

    std::vector<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lk(g_post_mutex);
        g_tk_thread = Tcl_GetCurrentThread();
        g_shut_down = false;
        if (g_pending) {
            pending = std::move(*g_pending);
            g_pending->clear();
        }
        for (auto& fn : pending) queue_post(std::move(fn));
    }
}

bool initialized() { return g_interp != nullptr; }

void shutdown() {
    {
        std::lock_guard<std::mutex> lk(g_post_mutex);
        g_tk_thread = nullptr;
        g_shut_down = true;
    }
    if (!g_interp) return;
    if (g_timers) {
        for (auto& [id, rec] : *g_timers) Tcl_DeleteTimerHandler(rec.token);
        g_timers->clear();
    }
    if (g_owned) g_owned->clear();
    Tcl_Eval(g_interp, "catch {destroy .}");
    Tcl_DeleteInterp(g_interp);
    g_interp = nullptr;
}

Obj call(const std::vector<Obj>& words) {
    Tcl_Interp* in = interp();
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const auto& w : words) objv.push_back(static_cast<Tcl_Obj*>(w.raw()));
    // The words are held by `words` for the duration of the call.
    int rc = Tcl_EvalObjv(in, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    if (rc != TCL_OK && rc != TCL_RETURN) throw TclError(result_text(in));
    return Obj::adopt(Tcl_GetObjResult(in));
}

Obj eval(const std::string& script) {
    Tcl_Interp* in = interp();
    int rc = Tcl_EvalEx(in, script.c_str(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
    if (rc != TCL_OK && rc != TCL_RETURN) throw TclError(result_text(in));
    return Obj::adopt(Tcl_GetObjResult(in));
}

std::string create_command(CommandFn fn, const std::string& prefix) {
    std::string name = next_name(prefix);
    Tcl_CreateObjCommand(interp(), name.c_str(), command_proc,
                         new SharedFn(std::make_shared<CommandFn>(std::move(fn))), command_delete);
    return name;
}

std::string create_command(CommandFn fn, const std::string& owner, const std::string& prefix) {
    std::string name = create_command(std::move(fn), prefix);
    if (!owner.empty()) track(owner, &name, nullptr);
    return name;
}

void delete_command(const std::string& name) {
    if (g_interp) Tcl_DeleteCommand(g_interp, name.c_str());
}

Command::Command(CommandFn fn, const std::string& prefix) : name_(create_command(std::move(fn), prefix)) {}
Command::Command(Command&& o) noexcept : name_(std::move(o.name_)) { o.name_.clear(); }
Command& Command::operator=(Command&& o) noexcept {
    if (this != &o) {
        if (!name_.empty()) delete_command(name_);
        name_ = std::move(o.name_);
        o.name_.clear();
    }
    return *this;
}
Command::~Command() {
    if (!name_.empty()) delete_command(name_);
}

void set_var(const std::string& name, const Obj& value) {
    Tcl_Interp* in = interp();
    if (!Tcl_SetVar2Ex(in, name.c_str(), nullptr, static_cast<Tcl_Obj*>(value.raw()),
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
        throw TclError(result_text(in));
}

Obj get_var(const std::string& name) {
    Tcl_Interp* in = interp();
    Tcl_Obj* o = Tcl_GetVar2Ex(in, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!o) throw TclError(result_text(in));
    return Obj::adopt(o);
}

bool var_exists(const std::string& name) {
    return Tcl_GetVar2Ex(interp(), name.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr;
}

void unset_var(const std::string& name) { Tcl_UnsetVar2(interp(), name.c_str(), nullptr, TCL_GLOBAL_ONLY); }

void bind(const std::string& tag, const std::string& sequence, BindFn fn, const std::string& owner) {
    std::string own = owner.empty() && !tag.empty() && tag[0] == '.' ? tag : owner;
    std::string name = create_command(
        [fn = std::move(fn)](const std::vector<Obj>& a) -> Obj {
            auto s = [&](std::size_t i) { return i < a.size() ? a[i].str() : std::string(); };
            auto n = [&](std::size_t i) { return static_cast<int>(lenient_int(s(i))); };
            Event e;
            e.widget = s(0);
            e.x = n(1);
            e.y = n(2);
            e.x_root = n(3);
            e.y_root = n(4);
            e.width = n(5);
            e.height = n(6);
            e.delta = n(7);
            e.button = n(8);
            e.keysym = s(9);
            e.chars = s(10);
            e.state = n(11);
            return Obj(fn(e) ? 1 : 0);
        },
        own, "bind");
    // Only our own command name and Tk's %-fields (which Tk quotes) are in the script.
    std::string script = "+if {[" + name + " %W %x %y %X %Y %w %h %D %b %K %A %s]} break";
    call({"bind", tag, sequence, script});
}

TimerId after(int ms, std::function<void()> fn) {
    interp();
    TimerId id = ++g_counter;
    Tcl_TimerToken tok = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_proc,
                                                reinterpret_cast<ClientData>(static_cast<std::uintptr_t>(id)));
    g_timers->emplace(id, TimerRec{tok, std::move(fn)});
    return id;
}

void cancel(TimerId id) {
    if (!g_timers || id == 0) return;
    auto it = g_timers->find(id);
    if (it == g_timers->end()) return;
    Tcl_DeleteTimerHandler(it->second.token);
    g_timers->erase(it);
}

void Timer::start(int ms, std::function<void()> fn) {
    cancel();
    id_ = after(ms, std::move(fn));
}
void Timer::cancel() {
    if (id_) tk::cancel(id_);
    id_ = 0;
}
bool Timer::pending() const { return id_ && g_timers && g_timers->count(id_); }

Photo::Photo() : name_(call({"image", "create", "photo"}).str()) {}
Photo::Photo(const cv::Mat& image) : Photo() { put(image); }
Photo::~Photo() {
    if (!name_.empty() && g_interp) {
        try {
            call({"image", "delete", name_});
        } catch (...) {
        }
    }
}
Photo::Photo(Photo&& o) noexcept : name_(std::move(o.name_)) { o.name_.clear(); }
Photo& Photo::operator=(Photo&& o) noexcept {
    if (this != &o) {
        this->~Photo();
        name_ = std::move(o.name_);
        o.name_.clear();
    }
    return *this;
}
void Photo::put(const cv::Mat& image) { fill_photo(name_, image); }

std::string photo_for_window(const cv::Mat& image, const std::string& owner) {
    std::string name = call({"image", "create", "photo"}).str();
    fill_photo(name, image);
    track(owner, nullptr, &name);
    return name;
}

void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lk(g_post_mutex);
    if (g_tk_thread) {
        queue_post(std::move(fn));
        return;
    }
    if (g_shut_down) return;
    if (!g_pending) g_pending = new std::vector<std::function<void()>>();
    g_pending->push_back(std::move(fn));
}

void set_background_error_handler(std::function<void(const std::string&)> fn) {
    delete g_bg_handler;
    g_bg_handler = fn ? new std::function<void(const std::string&)>(std::move(fn)) : nullptr;
}

void report_background_error(const std::string& message) {
    if (g_bg_handler) {
        try {
            (*g_bg_handler)(message);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "tarnwick: %s\n", message.c_str());
}

void main_loop() { Tk_MainLoop(); }

void update() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
}

void pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string unique_path(const std::string& parent, const std::string& stem) {
    std::string base = parent == "." ? std::string(".") : parent + ".";
    return base + "tw" + stem + std::to_string(++g_counter);
}

bool window_exists(const std::string& path) { return call({"winfo", "exists", path}).to_bool(); }

unsigned long window_frame_id(const std::string& toplevel) {
    call({"update", "idletasks"});
    std::string id = call({"wm", "frame", toplevel}).str();
    return std::strtoul(id.c_str(), nullptr, 0);
}

}  // namespace tk
