#include "platform/hotkeys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/keys.h"
#include "platform/x11/x11_util.h"

namespace platform {
namespace {

using x11::DisplayHandle;
using x11::ErrorTrap;

// A file descriptor closed when it goes. Move-only.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The keycodes that count as one key: the key itself and its right-hand twin.
std::vector<int> keycodes_of(const KeyInfo& k) {
    std::vector<int> out{x11::keycode_for_scan(k.scan_code)};
    if (k.alt_scan_code) out.push_back(x11::keycode_for_scan(k.alt_scan_code));
    return out;
}

struct Binding {
    std::vector<int> keys;                    // any of these going down fires
    std::vector<std::vector<int>> modifiers;  // each must be held (either keycode)
    std::function<void()> callback;
};

class X11HotkeyHook final : public HotkeyHook {
public:
    X11HotkeyHook(DisplayHandle events, DisplayHandle query, int xi_opcode, Fd wake)
        : events_(std::move(events)), query_(std::move(query)), xi_opcode_(xi_opcode), wake_(std::move(wake)) {
        thread_ = std::thread([this] { run(); });
    }

    ~X11HotkeyHook() override {
        stop_ = true;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
        if (thread_.joinable()) thread_.join();
    }

    core::Result<void> add_hotkey(std::string_view combo, std::function<void()> callback) override {
        auto c = parse_combo(combo);
        if (!c) return core::fail("cannot register hotkey: " + c.error());
        if (!callback) return core::fail("cannot register hotkey \"" + std::string(combo) + "\": no callback");
        Binding b;
        b.keys = keycodes_of(c.value().key);
        for (const auto& m : c.value().modifiers) b.modifiers.push_back(keycodes_of(m));
        b.callback = std::move(callback);
        std::lock_guard lock(bindings_m_);
        bindings_.push_back(std::move(b));
        return {};
    }

    void remove_all() override {
        {
            std::lock_guard lock(bindings_m_);
            bindings_.clear();
        }
        // Wait for a callback under way, so that after remove_all() returns no
        // callback of a removed hotkey runs any more.
        if (std::this_thread::get_id() != thread_.get_id()) std::lock_guard wait(running_m_);
    }

    core::Result<bool> is_held(std::string_view key) override {
        auto k = lookup_key(key);
        if (!k) return core::fail("cannot ask whether a key is held: " + k.error());
        std::lock_guard lock(query_m_);
        if (x11::display_lost(query_.get()))
            return core::fail("cannot ask whether a key is held: the connection to the X server was lost");
        char keys[32] = {0};
        XQueryKeymap(query_.get(), keys);
        for (int kc : keycodes_of(k.value()))
            if (kc > 0 && kc < 256 && ((keys[kc / 8] >> (kc % 8)) & 1)) return true;
        return false;
    }

private:
    void run() {
        try {
            loop();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "hotkey thread stopped: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "hotkey thread stopped by an unknown error\n");
        }
    }

    void loop() {
        Display* d = events_.get();
        const int xfd = ConnectionNumber(d);
        while (!stop_) {
            while (!stop_ && !x11::display_lost(d) && XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                handle(ev);
            }
            if (stop_ || x11::display_lost(d)) return;
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                // Let Xlib notice the broken connection itself.
                XPending(d);
            }
        }
    }

    void handle(XEvent& ev) {
        Display* d = events_.get();
        if (ev.type != GenericEvent || ev.xcookie.extension != xi_opcode_) return;
        if (!XGetEventData(d, &ev.xcookie)) return;
        const int type = ev.xcookie.evtype;
        int kc = 0;
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease) kc = static_cast<XIRawEvent*>(ev.xcookie.data)->detail;
        XFreeEventData(d, &ev.xcookie);
        if (kc <= 0) return;
        if (type == XI_RawKeyRelease) {
            down_.erase(kc);
            return;
        }
        // A press of a key already down is an auto-repeat: hotkeys fire on the
        // first press only.
        if (!down_.insert(kc).second) return;
        fire(kc);
    }

    bool held(const std::vector<int>& any) const {
        for (int kc : any)
            if (down_.count(kc)) return true;
        return false;
    }

    void fire(int kc) {
        std::lock_guard running(running_m_);
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard lock(bindings_m_);
            for (const auto& b : bindings_) {
                bool match = false;
                for (int k : b.keys) match = match || k == kc;
                for (const auto& m : b.modifiers) match = match && held(m);
                if (match) todo.push_back(b.callback);
            }
        }
        for (auto& f : todo) {
            try {
                f();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "hotkey callback failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "hotkey callback failed\n");
            }
        }
    }

    DisplayHandle events_;  // read only by the hook thread once it runs
    DisplayHandle query_;   // the held-key query, under query_m_
    std::mutex query_m_;
    int xi_opcode_;
    Fd wake_;
    std::atomic<bool> stop_{false};
    std::mutex bindings_m_;
    std::vector<Binding> bindings_;
    std::mutex running_m_;
    std::set<int> down_;  // keycodes down now, as seen by the hook thread
    std::thread thread_;
};

}  // namespace

core::Result<std::unique_ptr<HotkeyHook>> open_hotkey_hook() {
    auto events = x11::open_display();
    if (!events) return core::fail("cannot start the hotkey hook: " + events.error());
    auto query = x11::open_display();
    if (!query) return core::fail("cannot start the hotkey hook: " + query.error());
    Display* d = events.value().get();
    int opcode = 0, ev = 0, err = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &ev, &err))
        return core::fail("cannot start the hotkey hook: the X server has no XInput extension");
    int major = 2, minor = 0;
    if (XIQueryVersion(d, &major, &minor) != Success || major < 2)
        return core::fail("cannot start the hotkey hook: the X server has no XInput 2");
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof mask_bits;
    mask.mask = mask_bits;
    {
        // Raw events are reports of the devices themselves: watching them
        // takes nothing away from the focused window.
        ErrorTrap trap(d);
        XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
        if (auto r = trap.check("cannot start the hotkey hook"); !r) return core::fail(r.error());
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) return core::fail("cannot start the hotkey hook: no event descriptor");
    return std::unique_ptr<HotkeyHook>(std::make_unique<X11HotkeyHook>(std::move(events).value(),
                                                                      std::move(query).value(), opcode,
                                                                      std::move(wake)));
}

}  // namespace platform
