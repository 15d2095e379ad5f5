/*
 * Builds the SHA256SUMS text from recorded files, one line for each file inside the save root.
 */
#include "engine/manifest.h"

#include "engine/backup_paths.h"

namespace kelvara::engine {

std::string manifestText(const std::vector<store::RecordedFile>& files, const std::string& saveRoot)
{
    std::string text;
    text.reserve(files.size() * 120);
    for (const store::RecordedFile& file : files) {
        // A file that pathInside does not place under the save root gives no line.
        const auto name = pathInside(saveRoot, file.path);
        if (!name)
            continue;
        std::string escaped;
        bool escapes = false;
        for (const char c : *name) {
            if (c == '\\' || c == '\n' || c == '\r') {
                escapes = true;
                escaped += '\\';
                escaped += c == '\\' ? '\\' : c == '\n' ? 'n' : 'r';
            } else {
                escaped += c;
            }
        }
        // For a name made of a, a line feed and b, the line begins with a backslash before the
        // digest, and the name becomes a, backslash, n, b.
        if (escapes)
            text += '\\';
        text += file.sha256;
        text += "  ";
        text += escaped;
        text += '\n';
    }
    return text;
}

} // namespace kelvara::engine
