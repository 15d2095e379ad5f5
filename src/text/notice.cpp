/*
 * Holds the fixed texts of every Notice and turns one into a message. noticeText looks a notice up
 * by its enum position, and noticeMessage builds the command-line form from both lines.
 */
#include "text/notice.h"

#include <array>

namespace kelvara {

namespace {

// Order follows the enum.
constexpr std::array<NoticeText, 14> kNotices{{
    {"TForm4", "请输入密码      ", "", "确 定", true},
    {"TForm5", "请选择文件存放路径          ", "", "确 定", false},
    {"TForm6", "用户名或密码错误          ", "", "确 定", true},
    {"TForm7", "请输入登录邮箱          ", "", "确 定", true},
    {"TForm9", "请连接网络后下载文章         ", "", "确 定", false},
    {"TForm13", "请输入代理地址          ", "", "确 定", true},
    {"TForm14", "请输入代理端口          ", "", "确 定", true},
    {"TForm15", "无法连接到代理          ", "", "确 定", true},
    {"TForm16", "代理工作正常          ", "", "确 定", true},
    {"TForm17", "您的硬盘存储空间小于1M          ", "请保证有足够的硬盘空间再继续下载          ",
     "确 定", false},
    {"TForm20", "您还没有开始下载文章          ", "", "关 闭", false},
    {"TForm21", "请先停止下载          ", "", "关 闭", false},
    {"OtherRun", "另一个下载正在进行          ", "请等它结束后再开始下载          ", "确 定",
     false},
    {"FolderUnusable", "文件存放路径无法写入          ", "请选择其他文件夹          ", "确 定",
     false},
}};

std::string trimRight(std::string s)
{
    // Only blanks are stripped; the lines are padded with them.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

const NoticeText& noticeText(Notice notice)
{
    // at() throws std::out_of_range for a value outside the table instead of reading past it.
    return kNotices.at(static_cast<std::size_t>(notice));
}

std::string noticeMessage(Notice notice)
{
    const NoticeText& t = noticeText(notice);
    std::string message = trimRight(t.line1);
    // An empty second line adds no line break, so one-line notices give a single line.
    if (*t.line2)
        message += "\n" + trimRight(t.line2);
    return message;
}

} // namespace kelvara
