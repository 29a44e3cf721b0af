#include "app/main_app.h"

namespace app {

// The tool tabs of this build in tab order. The wave-QTE tab adds its class
// here when it lands; until then the notebook has no page.
std::vector<ToolFactory> tool_classes() { return {}; }

}  // namespace app
