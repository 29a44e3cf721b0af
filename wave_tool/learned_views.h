#pragma once
// Read-only windows over the learnt letters: the overview of every letter with
// templates, and the samples of one letter. Both show the store as it is when
// they open.
//
// Threads: Tk thread only. The store is read through its own lock.

#include <string>

#include "recognition/template_store.h"

namespace wave_tool {

// Opens the overview as a topmost child of root and returns its path. A click
// on a letter's cell opens that letter's samples.
std::string show_learned(const std::string& root,
                         const recognition::TemplateStore& store = recognition::template_store());

// Opens the samples window of ch and returns its path.
std::string show_letter_samples(const std::string& root, const std::string& ch,
                                const recognition::TemplateStore& store = recognition::template_store());

}  // namespace wave_tool
