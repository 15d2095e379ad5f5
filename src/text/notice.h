#pragma once

#include <string>

namespace kelvara {

// The fixed notices that refuse a command or report a result. Their texts are the
// system's own and are shown by the windows and printed by the command line.
enum class Notice {
    TForm4,  // empty password
    TForm5,  // no save directory
    TForm6,  // login refused or failed
    TForm7,  // empty login name
    TForm9,  // user row unreadable at run start
    TForm13, // proxy host missing
    TForm14, // proxy port missing
    TForm15, // proxy test failed
    TForm16, // proxy works
    TForm17, // disk space below 1 MiB
    TForm20, // stop pressed with no run
    TForm21, // command refused during a run
    // Refusals the program adds:
    OtherRun,       // another program backs up the same account in the same archive
    FolderUnusable, // the save folder cannot be created or written
};

struct NoticeText {
    const char* name;   // "TForm4"
    const char* line1;  // first message line, trailing blanks included
    const char* line2;  // second line or ""
    const char* button; // "确 定" or "关 闭"
    bool loginSide;     // owned by the login window, else by the main window
};

const NoticeText& noticeText(Notice notice);

// Both lines without their trailing blanks, joined by a line break: for the command line.
std::string noticeMessage(Notice notice);

} // namespace kelvara
