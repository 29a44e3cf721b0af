#include "app/main_app.h"
#include "wave_tool/vesk_tool.h"

namespace app {

// The tool tabs of this build in tab order.
std::vector<ToolFactory> tool_classes() {
    return {wave_tool::make_vesk_tool};
}

}  // namespace app
