/*
 * Renders one essay or diary as a single HTML page whose style is inlined from kStyle, so the page
 * needs no stylesheet file.
 */
#include "engine/note_page.h"

#include "engine/backup_paths.h"
#include "text/helpers.h"

namespace kelvara::engine {

namespace {

// pre-wrap keeps the note's own line breaks, overflow-wrap breaks long unbroken runs, and img
// max-width keeps pictures inside the 760px column.
constexpr const char* kStyle =
    "body{margin:0;background:#eef3f9;color:#1d2b3a;font:15px/1.7 \"Noto Sans CJK SC\","
    "\"Microsoft YaHei\",sans-serif}"
    "main{max-width:760px;margin:24px auto;background:#fff;border:1px solid #d3e0ef;"
    "border-radius:8px;padding:20px 28px}"
    "h1{font-size:18px;margin:0 0 4px;color:#1f5fa8}"
    ".date{color:#6d86a0;margin:0 0 16px}"
    ".text{white-space:pre-wrap;overflow-wrap:anywhere}"
    "img{display:block;max-width:100%;margin:16px 0;border-radius:4px}"
    "nav{max-width:760px;margin:16px auto 0;padding:0 4px}"
    "a{color:#1f5fa8}";

} // namespace

std::string notePage(store::NoteKind kind, const std::string& date, const std::string& text,
                     const std::vector<std::string>& pictureLinks,
                     const std::optional<std::string>& indexLink)
{
    // Any kind other than Essay is headed as a diary.
    const std::string name = kind == store::NoteKind::Essay ? "随笔" : "日记";
    std::string page(text::kUtf8Bom);
    page += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    // Each value from outside goes through htmlEscape (date, text and links), so markup in a note
    // is shown as text; the name at the heading is one of two fixed literals.
    page += htmlEscape(name + " " + date);
    page += "</title>\n<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n";
    // The link back to the backup index appears only when one is given.
    if (indexLink)
        page += "<nav><a href=\"" + htmlEscape(*indexLink) + "\">备份索引</a></nav>\n";
    page += "<main>\n<h1>" + name + "</h1>\n<p class=\"date\">" + htmlEscape(date) + "</p>\n";
    page += "<div class=\"text\">" + htmlEscape(text) + "</div>\n";
    // Pictures follow the text in the order given, each with an empty alt.
    for (const std::string& link : pictureLinks)
        page += "<img src=\"" + htmlEscape(link) + "\" alt=\"\">\n";
    page += "</main>\n</body>\n</html>\n";
    return page;
}

} // namespace kelvara::engine
