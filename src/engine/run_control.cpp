#include "engine/run_control.h"

namespace kelvara::engine {

bool beginStop(RunControl& control)
{
    if (!control.running.load())
        return false;
    control.setStopAnswer(StopAnswer::None);
    control.awaitingAnswer.store(true);
    return true;
}

void answerStop(RunControl& control, StopAnswer answer)
{
    control.setStopAnswer(answer);
    // The flag goes down before the run is released, so its next test already sees it.
    if (answer == StopAnswer::Stop)
        control.running.store(false);
    control.awaitingAnswer.store(false);
}

std::string stopQuestion(const std::string& currentTitle)
{
    return "正在下载文章\"" + currentTitle + "\"，确认要停止吗？";
}

} // namespace kelvara::engine
