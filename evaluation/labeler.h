#pragma once
// The failure labeller window: the user walks the captures of failed rounds in
// the fails folder, sees the boxes the row reader finds, types the letters the
// row really showed and has them learnt; a taught capture moves to
// fails/labeled. The decisions live in LabelerModel (label_fails.h); this class
// builds the widgets and renders what the model hands back.
//
// Threads: Tk thread only. The labeller reads and teaches the process-wide
// template store, which must have been loaded before it opens.
//
// Lifetime: a labeller belongs to its window and lives exactly as long as it.
// The window's commands hold it; when the window is destroyed they go, and the
// labeller with them.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "evaluation/label_fails.h"
#include "tk/tk.h"

namespace evaluation {

// What a labeller is opened with. The defaults are the program's own: the
// folders in the program folder, settings.json, the detection and recognition
// modules, and Tk's message box.
struct LabelerOptions {
    std::filesystem::path fails_dir = FAILS_DIR();
    std::filesystem::path done_dir = DONE_DIR();
    std::filesystem::path settings_path = SETTINGS_PATH();
    LabelerServices services = default_labeler_services();
    // Shows a message box over window parent and returns when it is closed.
    std::function<void(const LabelerMessage&, const std::string& parent)> message_box = show_message_box;

    static LabelerServices default_labeler_services();
    static void show_message_box(const LabelerMessage& m, const std::string& parent);
};

class Labeler {
public:
    // Builds the labeller in the top-level window root (titled and made
    // topmost) and shows the first capture; with no capture it shows the
    // "ไม่มีรูป" box and closes root 200 ms after the box is closed.
    static std::weak_ptr<Labeler> open(const std::string& root, LabelerOptions options = {});

    ~Labeler();
    Labeler(const Labeler&) = delete;
    Labeler& operator=(const Labeler&) = delete;

    const LabelerModel& model() const { return _model; }
    const std::string& root() const { return _root; }
    // Widget paths, for tests.
    const std::string& count_lbl() const { return _count_lbl; }
    const std::string& img_lbl() const { return _img_lbl; }
    const std::string& read_lbl() const { return _read_lbl; }
    const std::string& entry() const { return _entry; }
    const std::string& status() const { return _status; }
    const std::string& skip_check() const { return _check; }
    const std::string& skip_var() const { return _skip_var; }

    // The three buttons and the check box.
    void learn_next();
    void skip();
    void delete_capture();
    void toggle_skip_correct();

private:
    Labeler(std::string root, LabelerOptions options, std::pair<int, int> thresholds);
    void _build_ui(const std::shared_ptr<Labeler>& self);
    void _show();
    void _fit_preview_to_screen();
    void apply(const LabelerAction& action);
    void render(const LabelerShow& what);
    void message(const LabelerMessage& m);
    bool alive() const;

    std::string _root;
    LabelerOptions _options;
    LabelerModel _model;
    std::string _count_lbl, _img_lbl, _read_lbl, _entry, _status, _check, _skip_var;
    // The preview on show; replaced by the next one, deleted with the labeller.
    std::unique_ptr<tk::Photo> _photo;
};

}  // namespace evaluation
