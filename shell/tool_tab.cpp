#include "shell/tool_tab.h"

namespace shell {

void claim_start_among(const std::vector<std::unique_ptr<ToolTab>>& tools, const ToolTab& starting,
                       const std::function<void(const std::string&)>& log) {
    for (const auto& t : tools) {
        if (t.get() == &starting)
            continue;
        if (!t->is_running())
            continue;
        t->stop();
        log("หยุด " + t->name() + " (สลับมาใช้ " + starting.name() + ")");
    }
}

}  // namespace shell
