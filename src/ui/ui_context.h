#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "engine/run_control.h"
#include "service/config.h"
#include "ui/ui_hooks.h"

namespace kelvara::ui {

class NoticeBoard;

// What every window of the program shares: where the program lives, the service, the
// desktop hooks, the run flag and stop answer, and the notice dialogs.
struct UiContext {
    std::filesystem::path home;
    std::filesystem::path configFile; // kelvara.ini: read at start, "同时下载" kept in it
    service::Config config;
    UiHooks hooks;
    engine::RunControl control;
    NoticeBoard* notices = nullptr; // filled once the dialogs exist
    // Free bytes where a run writes; empty: the file system's own answer. Called on the
    // run's thread.
    std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)> freeSpace;
};

// UTF-8 inside the core, QString in the windows.
inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace kelvara::ui
